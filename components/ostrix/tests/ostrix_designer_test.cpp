// The designer's plug-in, loaded as the designer loads it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "components/ostrix/ostrix_ctrl.h"
#include "components/ostrix/ostrix_dialogs.h"
#include "platform/tests/support/scoped_environment.h"

namespace {

// A designer's core with the extension manager that the designer gives it.
class TestCore : public QDesignerFormEditorInterface {
public:
    // The core is the manager's parent and frees it. qt_extension finds the task menu through this
    // manager, so it must be set before the plug-in is initialized.
    TestCore() { setExtensionManager(new QExtensionManager(this)); }
};

TEST(OstrixDesigner, TheLoadedPluginMakesTheControlForAFormAndEditsItsCommand) {
    // No server for the form's control to find.
    ScopedEnvironmentVariable bus("MOLTRANE_BUS", "unix:path=/nonexistent/bus");
    // The loader's destructor does not unload the library, so objects made by the plug-in keep
    // their code.
    QPluginLoader loader(OSTRIX_DESIGNER_PLUGIN);
    QObject* instance = loader.instance();
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(instance);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->name(), "COstrixCtrl");
    EXPECT_TRUE(plugin->domXml().contains("class=\"COstrixCtrl\""));
    EXPECT_FALSE(plugin->icon().isNull());

    std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    // qobject_cast compares meta-objects, so it succeeds only if the plug-in and this test share
    // one COstrixCtrl class; a second copy linked into the plug-in would give null.
    auto* control = qobject_cast<COstrixCtrl*>(widget.get());
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->IsUserMode());
    EXPECT_FALSE(control->IsSubscribed());

    TestCore core;
    // Comes before the lookup of the task menu, because the plug-in learns of the core and its
    // extension manager only here.
    plugin->initialize(&core);
    EXPECT_TRUE(plugin->isInitialized());
    auto* menu = qt_extension<QDesignerTaskMenuExtension*>(core.extensionManager(), control);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->taskActions().size(), 1);
    QAction* edit = menu->preferredEditAction();
    EXPECT_EQ(edit->text(), "&Eigenschaften...");
    // Queued before the trigger, which blocks while the page is open; the timer then fires in the
    // page's own loop.
    QTimer::singleShot(0, [] {
        auto* page = qobject_cast<COstrixPropPage*>(QApplication::activeModalWidget());
        ASSERT_NE(page, nullptr);
        page->findChild<QLineEdit*>("c201")->setText("[check()]");
        QTest::mouseClick(page->findChild<QPushButton*>("c1"), Qt::LeftButton);
    });
    edit->trigger();
    EXPECT_EQ(control->GetCommand(), "[check()]");
    // A command edited through the task menu must mark the control modified, just as a direct
    // SetCommand does.
    EXPECT_TRUE(control->IsModified());
}

} // namespace
