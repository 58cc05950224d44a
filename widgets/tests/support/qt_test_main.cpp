// The main of every Qt test program: one application object for the whole
// run, on a fixed font and the fixed style, so that measured and drawn
// pixels do not depend on the desktop the tests run on.
#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont("DejaVu Sans", 9));
    return RUN_ALL_TESTS();
}
