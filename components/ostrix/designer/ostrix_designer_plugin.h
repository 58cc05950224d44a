// The control in Qt Designer: a toolbox entry that makes COstrixCtrl in
// design mode (no event subscription on a form), and a task-menu entry that
// edits the property Command in the control's property page.
#pragma once

#include <QObject>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class COstrixCtrl;

class COstrixDesignerPlugin : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    explicit COstrixDesignerPlugin(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QString name() const override { return "COstrixCtrl"; }
    [[nodiscard]] QString group() const override { return "Moltrane"; }
    [[nodiscard]] QString toolTip() const override { return "Valdrin Moltrane ActiveX"; }
    [[nodiscard]] QString whatsThis() const override;
    [[nodiscard]] QString includeFile() const override { return "components/ostrix/ostrix_ctrl.h"; }
    [[nodiscard]] QIcon icon() const override;
    [[nodiscard]] bool isContainer() const override { return false; }
    [[nodiscard]] QString domXml() const override;
    QWidget* createWidget(QWidget* parent) override;
    [[nodiscard]] bool isInitialized() const override { return m_initialized; }
    void initialize(QDesignerFormEditorInterface* core) override;

private:
    bool m_initialized = false;
};

// "Eigenschaften..." on a control of a form.
class COstrixTaskMenu : public QObject, public QDesignerTaskMenuExtension {
    Q_OBJECT
    Q_INTERFACES(QDesignerTaskMenuExtension)

public:
    COstrixTaskMenu(COstrixCtrl* control, QObject* parent);

    [[nodiscard]] QAction* preferredEditAction() const override { return m_edit; }
    [[nodiscard]] QList<QAction*> taskActions() const override { return {m_edit}; }

private:
    void EditCommand();

    COstrixCtrl* m_control;
    QAction* m_edit;
};

class COstrixTaskMenuFactory : public QExtensionFactory {
    Q_OBJECT

public:
    explicit COstrixTaskMenuFactory(QExtensionManager* parent) : QExtensionFactory(parent) {}

protected:
    QObject* createExtension(QObject* object, const QString& iid, QObject* parent) const override;
};
