// The main of the threaded pipe tests: they show no window, so they also
// run where no X server is, as under the thread-sanitizer runner, on the
// offscreen platform then.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
