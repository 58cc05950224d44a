// wrenfold: the script editor. "-RegServer" and "-UnregServer" (also after
// "/", in any case) register or remove its COM class and end; "-Embedding"
// is the start by the bus for an edit.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/bus_connection.h"
#include "platform/com_class_registry.h"
#include "platform/com_local_server.h"
#include "script/wrenfold_com.h"
#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_edit_server.h"

namespace {

int Register(platform::ComServerSwitch choice) {
    const std::string program = GetProgramFilePath();
    const platform::ComRegistrationPlace place = platform::DefaultComRegistrationPlace(false);
    const platform::Status done =
        choice == platform::ComServerSwitch::RegServer
            ? platform::RegisterComLocalServer(WrenfoldClassInfo(program), {program, "-Embedding"},
                                               place)
            : platform::UnregisterComLocalServer(WrenfoldClassInfo(program), place);
    if (!done) {
        std::fprintf(stderr, "wrenfold: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const platform::ComServerSwitch choice = platform::FindComServerSwitch(arguments);
    if (choice == platform::ComServerSwitch::RegServer ||
        choice == platform::ComServerSwitch::UnregServer) {
        return Register(choice);
    }
    QApplication application(argc, argv);
    // The server outlives the application's windows: a view that ends still
    // answers its edit.
    CWrenfoldEditServer server;
    CWrenfoldApp app;
    const bool embedding = choice == platform::ComServerSwitch::Embedding;
    app.SetEmbedding(embedding);
    server.SetApp(&app);
    if (const platform::Status opened =
            server.Open(platform::ChooseBus("", false), GetProgramFilePath());
        !opened) {
        std::fprintf(stderr, "wrenfold: the edit service is not offered: %s\n",
                     opened.error().c_str());
        if (embedding) {
            return 1;
        }
    }
    QObject::connect(&app, &CWrenfoldApp::EndRequested, &application, [&] {
        if (!app.IsEmbedding() || server.GetObjectCount() == 0) {
            QApplication::quit();
        }
    });
    if (!embedding) {
        bool opened = false;
        for (const std::string& argument : arguments) {
            if (!argument.empty() && argument[0] != '-' && argument[0] != '/') {
                opened = app.OpenDocument(QString::fromStdString(argument)) != nullptr || opened;
            }
        }
        if (!opened) {
            app.NewDocument();
        }
    }
    app.Frame().show();
    const int status = QApplication::exec();
    app.CloseAllDocuments();
    server.Pump();
    server.SetApp(nullptr);
    return status;
}
