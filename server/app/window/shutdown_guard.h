// The machine's shut-down under the end-of-session rules: while the window
// program runs it holds the login manager's delay inhibitor, so that a
// shut-down the rules agree to ends the program with its status saved, and
// a block inhibitor while the rules would refuse one ("LockShutdown" 1 and
// a starting program, clients of the automation class, or right 28 not
// granted). A refused block is logged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/bus_connection.h"
#include "platform/logind_inhibitor.h"
#include "server/app/window/close_rules.h"

struct ShutdownGuardServices {
    std::function<EndSessionInputs()> endSessionInputs;
    std::function<void(int mode)> setEndingMode;
    std::function<void(const std::string& text)> log;
    // A refused inhibitor.
    std::function<void(const std::string& text)> warn;
};

class CShutdownGuard {
public:
    explicit CShutdownGuard(ShutdownGuardServices services);
    CShutdownGuard(const CShutdownGuard&) = delete;
    CShutdownGuard& operator=(const CShutdownGuard&) = delete;

    // Connects to the login manager's bus (the system bus); the error text
    // when it cannot.
    [[nodiscard]] platform::Result<bool> Open(const platform::BusLocation& location);
    // Asks for the delay and for the block the rules want now.
    void Start();
    // From the loop: the block follows the rules (a cheap check, and a
    // request only when the answer changed).
    void Refresh();
    // What arrived on the bus.
    void Process();

    [[nodiscard]] int GetDescriptor() const;
    [[nodiscard]] platform::LogindInhibitor* GetInhibitor() { return m_pInhibitor.get(); }

    static constexpr const char* kWho = "Moltrane";

private:
    void OnPrepareForShutdown(bool starting);
    void OnRefused(platform::InhibitMode mode, const std::string& error);
    [[nodiscard]] EndSessionDecision Decide() const;
    void Log(const std::string& text) const;
    void Warn(const std::string& text) const;

    ShutdownGuardServices m_services;
    std::unique_ptr<platform::LogindInhibitor> m_pInhibitor;
    // The rules refused when last looked at.
    bool m_bRulesRefuse = false;
    // The manager refused the block; asked again once the rules change.
    bool m_bBlockRefused = false;
};
