// maltrow, the trace viewer: serves the trace pipe and shows every record.
// Its command line's letters choose the categories for this run.
#include <QApplication>

#include "base/files.h"
#include "tools/tracer/maltrow_app.h"
#include "tools/tracer/maltrow_frame.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CMaltrowApp app(GetDataConfigPath());
    app.ImportUserTraceNames(RemoveFileExtension(GetProgramFilePath()) + ".cfg");
    app.LoadSettings();
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    if (const auto mask = CMaltrowApp::MaskFromCommandLine(line)) {
        app.mask = *mask;
    }
    app.LoadUserTraceNames();
    CMaltrowFrame frame(app);
    if (app.startRect.bottom == 0) {
        frame.resize(800, 600);
    }
    frame.show();
    frame.StartPipe();
    (void)frame.StartBus();
    const int result = application.exec();
    frame.StopPipe();
    // The buffer as it was at the end.
    (void)frame.Document().Serialize(GetDataDirectory("log") + "/Maltrow.TXT");
    frame.App().SaveWindowRect();
    return result;
}
