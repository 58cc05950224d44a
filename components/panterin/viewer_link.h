// The trace viewer's start from the dialogs: a running viewer (its name on
// the session bus) is raised; otherwise the viewer program is started
// without a shell, with the category letters as its one argument, and an
// XML list of user-trace names goes to it once it owns its name. Every bus
// call is asynchronous and answered in the caller's event loop; the wait for
// a new viewer is bounded on the process clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

namespace panterin {

// Only the category letters of the viewer's command line pass.
[[nodiscard]] std::string ViewerCategoryLetters(const std::string& params);

// One request; it deletes itself when done.
class ViewerRequest : public QObject {
    Q_OBJECT

public:
    ViewerRequest(QDBusConnection bus, std::string program, std::string letters,
                  std::optional<std::string> xmlList, std::uint32_t boundMs);
    ~ViewerRequest() override;

    // Asks whether a viewer runs; the rest follows from the answer.
    void Begin();
    // The bound step: gives up on a viewer that has not appeared.
    void CheckBound();

private:
    void OnOwnerKnown(bool running);
    void OnViewerAppeared();
    void Finish();

    QDBusConnection m_bus;
    std::string m_program;
    std::string m_letters;
    std::optional<std::string> m_xmlList;
    std::uint32_t m_boundMs;
    std::uint32_t m_deadline = 0;
    QTimer m_boundCheck;
    bool m_sent = false;
};

// Starts the viewer program with the letters (none when empty); true when
// the system started it.
bool StartViewer(const std::string& program, const std::string& letters);

} // namespace panterin
