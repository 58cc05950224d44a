/*
 * Keeps the login manager's shut-down inhibitors in step with the end-of-session rules. Open
 * connects and sets the handlers, Start takes the delay and a first look at the rules, and Refresh
 * then adjusts the block on each pass of the loop. Process reads the bus, whose messages come back
 * through OnPrepareForShutdown and OnRefused. Until Open has succeeded, Start, Refresh and Process
 * do nothing.
 */
#include "server/app/window/shutdown_guard.h"

namespace {

constexpr const char* kDelayWhy = "Moltrane saves its status before the machine goes down";
constexpr const char* kBlockWhy = "Moltrane must not be ended now";

bool Refuses(EndSessionDecision decision) {
    return decision == EndSessionDecision::kRefused ||
           decision == EndSessionDecision::kRefusedByFrame;
}

} // namespace

CShutdownGuard::CShutdownGuard(ShutdownGuardServices services) : m_services(std::move(services)) {}

platform::Result<bool> CShutdownGuard::Open(const platform::BusLocation& location) {
    platform::LogindInhibitor::Handlers handlers;
    // The handlers hold this guard's address, so the guard must stay in place as long as it owns
    // the inhibitor; it cannot be copied for that reason too.
    handlers.prepareForShutdown = [this](bool starting) { OnPrepareForShutdown(starting); };
    handlers.refused = [this](platform::InhibitMode mode, const std::string& error) {
        OnRefused(mode, error);
    };
    auto opened = platform::LogindInhibitor::Open(location, std::move(handlers));
    if (!opened) {
        return platform::Error{opened.error()};
    }
    m_pInhibitor = std::move(opened.value());
    return true;
}

int CShutdownGuard::GetDescriptor() const {
    // Without a connection the result is -1, which is no valid descriptor to wait on.
    return m_pInhibitor ? m_pInhibitor->GetDescriptor() : -1;
}

void CShutdownGuard::Start() {
    if (!m_pInhibitor) {
        return;
    }
    m_pInhibitor->Take(platform::InhibitMode::Delay, kWho, kDelayWhy);
    // Starting from "not refused" makes a refusal count as a change in the Refresh below, which
    // clears an old m_bBlockRefused and asks for the block.
    m_bRulesRefuse = false;
    Refresh();
}

void CShutdownGuard::Process() {
    if (m_pInhibitor) {
        (void)m_pInhibitor->Process();
    }
}

EndSessionDecision CShutdownGuard::Decide() const {
    return DecideEndSession(m_services.endSessionInputs ? m_services.endSessionInputs()
                                                        : EndSessionInputs());
}

void CShutdownGuard::Refresh() {
    if (!m_pInhibitor) {
        return;
    }
    const bool refuse = Refuses(Decide());
    // If the manager refuses the block, m_bBlockRefused stops further requests on later passes.
    // Once the rules agree and then refuse again, the flag has been cleared and the block is asked
    // for once more.
    if (refuse != m_bRulesRefuse) {
        m_bRulesRefuse = refuse;
        m_bBlockRefused = false;
    }
    // This part runs on every pass and not just on a change, so Release and Take are repeated with
    // the same mode.
    if (!refuse) {
        m_pInhibitor->Release(platform::InhibitMode::Block);
    } else if (!m_bBlockRefused) {
        m_pInhibitor->Take(platform::InhibitMode::Block, kWho, kBlockWhy);
    }
}

void CShutdownGuard::OnPrepareForShutdown(bool starting) {
    if (!starting) {
        // Called off: held off again next time.
        m_pInhibitor->Take(platform::InhibitMode::Delay, kWho, kDelayWhy);
        return;
    }
    // Only kAgreeAndEnd returns with the delay still held, which gives the program time to save.
    // The other answers fall through to the release, so the machine does not wait for nothing.
    switch (Decide()) {
    case EndSessionDecision::kAgreeAndEnd:
        Log("CShutdownGuard::OnPrepareForShutdown: the machine shuts down; the program ends at "
            "once with its status saved.");
        // The process ends from the idle work; its end releases the delay.
        if (m_services.setEndingMode) {
            m_services.setEndingMode(2);
        }
        return;
    case EndSessionDecision::kAgree:
        Log("CShutdownGuard::OnPrepareForShutdown: the machine shuts down (\"LockShutdown\" 0); "
            "the program is not held up.");
        break;
    case EndSessionDecision::kRefusedByFrame:
    case EndSessionDecision::kRefused:
        Log("CShutdownGuard::OnPrepareForShutdown: the machine shuts down although the program "
            "must not be ended now (the block was refused or overridden).");
        break;
    }
    m_pInhibitor->Release(platform::InhibitMode::Delay);
}

void CShutdownGuard::OnRefused(platform::InhibitMode mode, const std::string& error) {
    // Only the block needs a flag. The delay is asked for at Start and after a called-off
    // shut-down, not on every pass.
    if (mode == platform::InhibitMode::Block) {
        m_bBlockRefused = true;
        Warn("CShutdownGuard::OnRefused: the login manager refused to block the shut-down (" +
             error + "); the machine may go down while the program must not be ended.");
    } else {
        Warn("CShutdownGuard::OnRefused: the login manager refused to delay the shut-down (" +
             error + "); the status is saved only when the program is ended by its signal.");
    }
}

void CShutdownGuard::Log(const std::string& text) const {
    if (m_services.log) {
        m_services.log(text);
    }
}

// Without a warn function the text goes to the log, so a refused inhibitor is still reported
// there.
void CShutdownGuard::Warn(const std::string& text) const {
    if (m_services.warn) {
        m_services.warn(text);
    } else {
        Log(text);
    }
}
