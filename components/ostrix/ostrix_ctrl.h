// COstrixCtrl: the command button other programs put on their windows to
// talk to the server. A click sends the property Command to the server's
// automation class; DoCommand sends any command and returns the reply; every
// notification the server publishes arrives as the signal HandleEvent.
//
// The control keeps one object of the server's class (CMoltraneProxy) and,
// when "HandleEvents" of "Ostrix.cfg" is not 0 and the control is not on a
// designer's form, one subscription to its events. The proxy's bus
// descriptor is watched on the GUI thread, so events arrive there without
// polling. A control made while the server was away does not stay dead:
// DoCommand tries once per call to make the object, and the subscription is
// made again when the server's bus name reappears.
//
// Thread contract: the GUI thread only; DoCommand waits at most the proxy's
// call time-out.
#pragma once

#include <QPushButton>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/ostrix/ostrix_export.h"
#include "platform/bus_connection.h"

class QSocketNotifier;
class COstrixEventSink;
namespace platform {
class CMoltraneProxy;
}

// The caption of a new control and of a reset one.
inline constexpr const char* kOstrixDefaultCaption = "Ostrix";

class OSTRIX_EXPORT COstrixCtrl : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString Command READ GetCommand WRITE SetCommand DESIGNABLE true STORED true)
    Q_PROPERTY(QString Caption READ GetCaption WRITE SetCaption DESIGNABLE true STORED true)

public:
    // Design: on a designer's form, where no events are subscribed.
    enum class Mode { User, Design };
    struct Options {
        Mode mode = Mode::User;
        // Empty: "Ostrix.cfg" beside the library.
        std::string settingsPath;
        // Empty kind: the bus that MOLTRANE_BUS or the session names.
        std::optional<platform::BusLocation> bus;
        std::chrono::milliseconds timeout = platform::BusConnection::kDefaultCallTimeout;
    };

    explicit COstrixCtrl(QWidget* parent = nullptr);
    COstrixCtrl(QWidget* parent, Options options);
    COstrixCtrl(const COstrixCtrl&) = delete;
    COstrixCtrl& operator=(const COstrixCtrl&) = delete;
    ~COstrixCtrl() override;

    [[nodiscard]] QString GetCommand() const { return m_command; }
    // A changed command marks the control modified.
    void SetCommand(const QString& command);
    [[nodiscard]] QString GetCaption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    [[nodiscard]] bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified) { m_modified = modified; }

    // The server's reply, empty when there is no server or the call failed.
    Q_INVOKABLE QString DoCommand(const QString& command);
    Q_INVOKABLE void AboutBox();
    // Opens the property page on the control (its context menu's entry).
    Q_INVOKABLE void EditProperties();
    // The properties back to their defaults, and a redraw.
    void OnResetState();

    [[nodiscard]] bool HandlesEvents() const { return m_handleEvents; }
    [[nodiscard]] bool HasServerObject() const { return m_server != nullptr; }
    [[nodiscard]] bool IsSubscribed() const;
    [[nodiscard]] bool IsUserMode() const { return m_mode == Mode::User; }
    // The server's object of this control: its server's unique bus name and
    // its path; empty without one.
    [[nodiscard]] std::pair<std::string, std::string> GetServerObject() const;

Q_SIGNALS:
    // The text of the server's notification, unchanged.
    void HandleEvent(const QString& eventInfo);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class COstrixEventSink;

    void OnClicked();
    void CreateServerObject();
    void ReleaseServerObject();
    void ProcessServerEvents();
    void WatchServerName();
    void OnServerNameEvents();
    void FireHandleEvent(const std::string& text);

    // In the order the control's design gives them.
    bool m_handleEvents = true;
    std::unique_ptr<COstrixEventSink> m_eventSink;
    platform::CMoltraneProxy* m_server = nullptr;
    QString m_command;

    Mode m_mode = Mode::User;
    platform::BusLocation m_bus;
    std::chrono::milliseconds m_timeout;
    bool m_modified = false;
    QSocketNotifier* m_serverNotifier = nullptr;
    // The server's bus name as it comes and goes.
    platform::BusConnection m_nameWatch;
    struct NameWatchSlot;
    std::unique_ptr<NameWatchSlot> m_nameWatchSlot;
    QSocketNotifier* m_nameNotifier = nullptr;
    std::string m_serverOwner;
};
