// The designer's plug-in for the control.
#include "components/ostrix/designer/ostrix_designer_plugin.h"

#include <QAction>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QExtensionManager>

#include "components/ostrix/ostrix_ctrl.h"
#include "components/ostrix/ostrix_dialogs.h"

QString COstrixDesignerPlugin::whatsThis() const {
    return "A push button that sends its command to the Moltrane server and reports the "
           "server's notifications.";
}

QIcon COstrixDesignerPlugin::icon() const {
    return OstrixIcon();
}

// The class attribute has to equal what name() returns, since Designer matches the two when it
// creates the widget.
QString COstrixDesignerPlugin::domXml() const {
    return "<ui language=\"c++\">\n"
           " <widget class=\"COstrixCtrl\" name=\"ostrix\"/>\n"
           "</ui>\n";
}

QWidget* COstrixDesignerPlugin::createWidget(QWidget* parent) {
    COstrixCtrl::Options options;
    // The mode must be set before construction, because the control's constructor already makes
    // its server object and decides there whether to subscribe.
    options.mode = COstrixCtrl::Mode::Design;
    return new COstrixCtrl(parent, options);
}

void COstrixDesignerPlugin::initialize(QDesignerFormEditorInterface* core) {
    // A second call must not register a second factory, which would offer the menu entry twice.
    if (m_initialized) {
        return;
    }
    if (core != nullptr && core->extensionManager() != nullptr) {
        QExtensionManager* manager = core->extensionManager();
        // The manager becomes the factory's parent and deletes it.
        manager->registerExtensions(new COstrixTaskMenuFactory(manager),
                                    Q_TYPEID(QDesignerTaskMenuExtension));
    }
    m_initialized = true;
}

COstrixTaskMenu::COstrixTaskMenu(COstrixCtrl* control, QObject* parent)
    : QObject(parent), m_control(control),
      m_edit(new QAction(QString::fromUtf8(kOstrixPropertiesVerb), this)) {
    connect(m_edit, &QAction::triggered, this, &COstrixTaskMenu::EditCommand);
}

// The page edits its own copy of the command, so a cancelled dialog leaves the control as it was.
void COstrixTaskMenu::EditCommand() {
    COstrixPropPage page(m_control->GetCommand(), m_control);
    if (page.exec() != QDialog::Accepted) {
        return;
    }
    // Through the form's cursor, so that the form knows it changed and can undo it.
    if (QDesignerFormWindowInterface* form =
            QDesignerFormWindowInterface::findFormWindow(m_control)) {
        form->cursor()->setProperty("Command", page.GetCommand());
    } else {
        // A control outside a form window has no cursor to go through, so it is set directly.
        m_control->SetCommand(page.GetCommand());
    }
}

QObject* COstrixTaskMenuFactory::createExtension(QObject* object, const QString& iid,
                                                 QObject* parent) const {
    auto* control = qobject_cast<COstrixCtrl*>(object);
    // The manager may ask for other objects and other extensions; null tells it that this factory
    // has none to give.
    if (control == nullptr || iid != Q_TYPEID(QDesignerTaskMenuExtension)) {
        return nullptr;
    }
    return new COstrixTaskMenu(control, parent);
}
