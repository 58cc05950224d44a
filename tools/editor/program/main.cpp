// wrenfold: the script editor. "-RegServer" and "-UnregServer" (also after
// "/", in any case) register or remove its COM class and end; "-Embedding"
// is the start by the bus for an edit.
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <memory>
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
#include "tools/editor/wrenfold_instance.h"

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
    const bool embedding = choice == platform::ComServerSwitch::Embedding;
    QStringList files;
    for (const std::string& argument : arguments) {
        // A switch is "-word" or "/word"; an absolute path is a file.
        const bool isSwitch = !argument.empty() &&
                              (argument[0] == '-' ||
                               (argument[0] == '/' && argument.find('/', 1) == std::string::npos));
        if (!argument.empty() && !isSwitch) {
            files << QString::fromStdString(argument);
        }
    }
    // A later start hands its files to the running editor and ends.
    std::unique_ptr<CWrenfoldInstance> instance;
    if (!embedding) {
        if (const std::string folder = CWrenfoldInstance::DefaultFolder(); !folder.empty()) {
            instance = std::make_unique<CWrenfoldInstance>(folder);
            if (instance->Begin(files) == CWrenfoldInstance::Start::HandedOver) {
                return 0;
            }
        }
    }
    QApplication application(argc, argv);
    // The server outlives the application's windows: a view that ends still
    // answers its edit.
    CWrenfoldEditServer server;
    CWrenfoldApp app;
    app.SetEmbedding(embedding);
    if (instance) {
        instance->Serve(app);
    }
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
        for (const QString& file : files) {
            opened = app.OpenDocument(file) != nullptr || opened;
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
