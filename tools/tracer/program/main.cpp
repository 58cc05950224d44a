// maltrow, the trace viewer: serves the trace pipe and shows every record.
#include <QApplication>

#include "base/files.h"
#include "tools/tracer/maltrow_frame.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CMaltrowFrame frame(MaltrowSettings::Load(GetDataConfigPath()));
    frame.resize(800, 600);
    frame.show();
    frame.StartPipe();
    (void)frame.StartBus();
    const int result = application.exec();
    frame.StopPipe();
    // The buffer as it was at the end.
    (void)frame.Document().Serialize(GetDataDirectory("log") + "/Maltrow.TXT");
    return result;
}
