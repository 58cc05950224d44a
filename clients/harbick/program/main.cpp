// The group tool's program: the application object, the window, the start.
#include <QApplication>

#include "clients/harbick/harbick_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CHarbickApp app;
    if (!app.InitInstance(argc > 0 ? argv[0] : "harbick")) {
        return 1;
    }
    return QApplication::exec();
}
