// CControlPos on a real dialog, and the text exchange that leaves an
// unchanged text alone.
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "widgets/control_pos.h"

namespace {

class ControlPosTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog.resize(300, 200);
        ok = new QPushButton("OK", &dialog);
        ok->setObjectName("c1");
        ok->setGeometry(210, 160, 80, 24);
        list = new QListWidget(&dialog);
        list->setObjectName("c1018");
        list->setGeometry(10, 10, 190, 180);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The parent has to be set first, since AddControl returns false without one. The number 1
        // stands for the button named c1; the list goes in by pointer.
        layout.SetParent(&dialog);
        ASSERT_TRUE(layout.AddControl(1, CControlPos::MoveX | CControlPos::MoveY));
        ASSERT_TRUE(layout.AddControl(list, CControlPos::StretchX | CControlPos::StretchY));
    }

    void ResizeTo(int width, int height) {
        dialog.resize(width, height);
        // Waits in the event loop until the dialog has the new size, so the geometry checks do not
        // run ahead of the resize.
        QTRY_COMPARE(dialog.size(), QSize(width, height));
    }

    QDialog dialog;
    QPushButton* ok = nullptr;
    QListWidget* list = nullptr;
    // Declared after the dialog and so destroyed before it, while the controls still exist.
    CControlPos layout;
};

TEST_F(ControlPosTest, SmallerThanInitialThenWider) {
    // 250 by 150 is below the initial 300 by 200, so both controls keep their starting geometry.
    ResizeTo(250, 150);
    EXPECT_EQ(ok->geometry(), QRect(210, 160, 80, 24));
    EXPECT_EQ(list->geometry(), QRect(10, 10, 190, 180));
    // Growth counts from the initial 300, not from the 250 just before: 340 - 300 = 40 moves the
    // button to x 250 and widens the list to 230.
    ResizeTo(340, 200);
    EXPECT_EQ(ok->geometry(), QRect(250, 160, 80, 24));
    EXPECT_EQ(list->geometry(), QRect(10, 10, 230, 180));
    ResizeTo(340, 230);
    EXPECT_EQ(ok->geometry(), QRect(250, 190, 80, 24));
    EXPECT_EQ(list->geometry(), QRect(10, 10, 230, 210));
}

TEST_F(ControlPosTest, FollowsBelowInitialSizeWhenAsked) {
    layout.SetFollowBelowInitialSize(true);
    // The differences are now negative, -40 and -20: the button goes to 170, 140 and the list
    // shrinks to 150 by 160.
    ResizeTo(260, 180);
    EXPECT_EQ(ok->geometry(), QRect(170, 140, 80, 24));
    EXPECT_EQ(list->geometry(), QRect(10, 10, 150, 160));
    EXPECT_TRUE(layout.RemoveControl(1));
    EXPECT_FALSE(layout.RemoveControl(1));
    ResizeTo(300, 200);
    // The removed button stays where it was when the dialog grows back; only the list follows.
    EXPECT_EQ(ok->geometry(), QRect(170, 140, 80, 24));
    EXPECT_EQ(list->geometry(), QRect(10, 10, 190, 180));
}

TEST(ControlPosWithoutParent, AddsNothing) {
    CControlPos layout;
    QWidget control;
    EXPECT_FALSE(layout.AddControl(&control, CControlPos::MoveX));
    EXPECT_FALSE(layout.AddControl(nullptr, CControlPos::MoveX));
    layout.MoveControls();
}

TEST(DataExchangeTest, UnchangedTextKeepsCaretAndSelection) {
    QDialog dialog;
    auto* edit = new QLineEdit("Zyklus 1", &dialog);
    edit->setObjectName("c1114");
    edit->setSelection(2, 3);
    QString text = "Zyklus 1";
    // Setting the text again would drop the selection, so its survival shows that an equal text is
    // not written.
    DDX_WindowText(DataExchange::Load, &dialog, 1114, text);
    EXPECT_EQ(edit->selectionStart(), 2);
    EXPECT_EQ(edit->selectedText(), "klu");
    text = "Zyklus 2";
    DDX_WindowText(DataExchange::Load, &dialog, 1114, text);
    EXPECT_EQ(edit->text(), "Zyklus 2");
    EXPECT_FALSE(edit->hasSelectedText());
    edit->setText("neu");
    DDX_WindowText(DataExchange::Save, &dialog, 1114, text);
    EXPECT_EQ(text, "neu");
}

} // namespace
