// The dialogs under test: a private copy of Pivdex with the dialog library
// beside it, shown for real through PivdexConfig on a host window, and a
// driver that acts on each modal window as it comes up (the modal loops run
// while the driver's queued calls click through them).
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "iomanager/dialog_host.h"
#include "iomanager/tests/support/pivdex_copy.h"

namespace pivdex_dialogs_test {

inline std::filesystem::path BuiltDialogLibrary() {
    return PIVDEX_DIALOGS_FILE;
}

// Steps, each for the modal window of a given object name or class, run in
// order on the windows as they become the active modal one.
class ModalDriver {
public:
    using Action = std::function<void(QWidget&)>;

    ModalDriver() { Poll(); }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;
    ~ModalDriver() { *m_alive = false; }

    ModalDriver& On(const char* window, Action action) {
        m_steps.push_back(Step{window, std::move(action)});
        return *this;
    }
    [[nodiscard]] bool Done() const { return m_steps.empty(); }
    [[nodiscard]] int Unexpected() const { return m_unexpected; }

private:
    struct Step {
        QString window;
        Action action;
    };
    static constexpr int kPollMs = 5;
    static constexpr int kMaxPolls = 2000;

    void Schedule() {
        QTimer::singleShot(kPollMs, [this, alive = m_alive] {
            if (*alive) {
                Poll();
            }
        });
    }

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            if (m_steps.empty() || ++m_polls > kMaxPolls) {
                // Nothing (more) is expected: end the window so no test hangs.
                ++m_unexpected;
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    dialog->reject();
                }
            } else if (modal->objectName() == m_steps.front().window ||
                       modal->inherits(m_steps.front().window.toLatin1().constData())) {
                Step step = std::move(m_steps.front());
                m_steps.pop_front();
                m_polls = 0;
                Schedule(); // before acting: the action may run a modal loop
                try {
                    step.action(*modal);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "step on " << step.window.toStdString() << ": "
                                  << error.what();
                }
                return;
            }
        }
        Schedule();
    }

    std::deque<Step> m_steps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_polls = 0;
    int m_unexpected = 0;
};

template <typename Widget> Widget& Child(QWidget& window, const char* id) {
    auto* child = window.findChild<Widget*>(id);
    if (child == nullptr) {
        throw std::runtime_error(std::string("no control ") + id);
    }
    return *child;
}

inline void Click(QWidget& window, const char* id) {
    Child<QAbstractButton>(window, id).click();
}

inline QStringList Column(QWidget& settings, int column) {
    QStringList texts;
    auto& list = Child<QTreeWidget>(settings, "c1001");
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        texts << list.topLevelItem(row)->text(column);
    }
    return texts;
}

// Records a message box's text and answers it with `button`.
inline ModalDriver::Action Answer(QString& text, QMessageBox::StandardButton button) {
    return [&text, button](QWidget& window) {
        auto& box = static_cast<QMessageBox&>(window);
        text = box.text();
        box.button(button)->click();
    };
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

class DialogFixture : public ::testing::Test {
protected:
    DialogFixture() {
        copy.AddFile(PIVDEX_DIALOG_LIBRARY_FILE, BuiltDialogLibrary());
        host.setObjectName("HostWindow");
        host.resize(200, 100);
        host.show();
    }

    // Services of these names, each a simulator, configured in this order.
    void Configure(const std::vector<std::string>& names) {
        std::string configuration = "[Pivdex]\n";
        for (std::size_t index = 0; index < names.size(); ++index) {
            copy.AddSimulator(names[index]);
            configuration += "Service" + std::to_string(index + 1) + "=" + names[index] + "\n";
        }
        copy.WriteConfiguration(configuration);
    }

    void Load() { pivdex = &copy.Load(); }

    // PivdexConfig on the host window; the driver must have ended every window.
    void RunConfig(ModalDriver& driver) {
        pivdex->Config(&host);
        EXPECT_TRUE(driver.Done()) << "steps left undone";
        EXPECT_EQ(driver.Unexpected(), 0) << "a window came up that no step expected";
    }

    [[nodiscard]] std::string Configuration() const { return ReadFile(copy.Folder() / "QORV.CFG"); }

    pivdex_test::PivdexCopy copy;
    const pivdex_test::PivdexExports* pivdex = nullptr;
    QWidget host;
};

// The file dialog of "&Hinzufuegen...": choose `path`.
inline ModalDriver::Action Choose(const std::filesystem::path& path) {
    return [path](QWidget& window) {
        auto& chooser = static_cast<QFileDialog&>(window);
        chooser.selectFile(QString::fromStdString(path.string()));
        static_cast<QDialog&>(chooser).accept(); // QFileDialog::accept checks the choice
    };
}

} // namespace pivdex_dialogs_test
