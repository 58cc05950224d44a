// A modal dialog's steps for the window program's tests: each dialog that
// shows gets the next step the test gave; one without a step is cancelled
// and counted.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

// Answers every modal dialog that shows with the next step the test gave.
class DialogDriver {
public:
    using Step = std::function<void(QDialog&)>;
    DialogDriver() {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Marked, not remembered: the next dialog may take the same address.
            if (dialog == nullptr || !dialog->isVisible() || dialog->property("driven").toBool()) {
                return;
            }
            dialog->setProperty("driven", true);
            ++shown;
            if (m_steps.empty()) {
                ++unexpected;
                dialog->reject();
                return;
            }
            Step step = std::move(m_steps.front());
            m_steps.erase(m_steps.begin());
            step(*dialog);
        });
        m_poll.start();
    }
    void Then(Step step) { m_steps.push_back(std::move(step)); }
    int shown = 0;
    int unexpected = 0;

private:
    QTimer m_poll;
    std::vector<Step> m_steps;
};

// The prompt's answer: typed and confirmed, or cancelled (none).
inline DialogDriver::Step Type(std::optional<std::string> text) {
    return [text](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("e1095"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        if (!text) {
            dialog.findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->click();
            return;
        }
        QTest::keyClicks(edit, QString::fromStdString(*text));
        dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    };
}

inline DialogDriver::Step SetPassword(const char* password, const char* repetition, bool shutdown) {
    return [=](QDialog& dialog) {
        for (const auto& [name, text] :
             {std::pair{"e1092", password}, std::pair{"e1093", repetition}}) {
            auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, QString::fromLatin1(text));
        }
        dialog.findChild<QCheckBox*>(QStringLiteral("c1097"))->setChecked(shutdown);
        dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    };
}

} // namespace window_test
