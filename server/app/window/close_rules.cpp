// The close and end-of-session rules; see the header.
#include "server/app/window/close_rules.h"

#include "base/text.h"

// The order matters: a hidden start returns before the right is asked, so no prompt appears for
// it.
CloseDecision DecideClose(const CloseInputs& inputs) {
    if (inputs.hiddenStart) {
        return CloseDecision::kHide;
    }
    // An unset callback counts as granted here, so the close goes on to the next rules.
    if (inputs.exitRightGranted && !inputs.exitRightGranted()) {
        return CloseDecision::kRefusedByRight;
    }
    // Without a callback the keys count as not held. If clients and a starting program both stand
    // in the way, the keys must be held at both tests.
    const auto overridden = [&inputs] {
        return inputs.overrideKeysHeld && inputs.overrideKeysHeld();
    };
    if (inputs.comObjectCount > 0 && !overridden()) {
        return CloseDecision::kRefusedByClients;
    }
    if (!inputs.startingProgram.empty() && !overridden()) {
        return CloseDecision::kRefusedByStarter;
    }
    return CloseDecision::kClose;
}

EndSessionDecision DecideEndSession(const EndSessionInputs& inputs) {
    // Agrees before the frame's answer is looked at, so even an objecting frame does not matter
    // here.
    if (inputs.lockShutdown == 0) {
        return EndSessionDecision::kAgree;
    }
    if (!inputs.frameAgrees) {
        return EndSessionDecision::kRefusedByFrame;
    }
    // The right is asked last, only when neither a starter nor clients block the end. Unlike in
    // DecideClose, an unset callback refuses.
    if (inputs.startingProgram.empty() && inputs.comObjectCount == 0 &&
        inputs.shutdownRightGranted && inputs.shutdownRightGranted()) {
        return EndSessionDecision::kAgreeAndEnd;
    }
    return EndSessionDecision::kRefused;
}

std::string FormatClientsRefusal() {
    return "Moltrane wird noch von einem anderen Programm verwendet und kann nicht beendet werden.";
}

std::string FormatStarterRefusal(const std::string& startingProgram) {
    return FormatText("Moltrane wurde von %s gestartet und kann nur von diesem beendet werden.",
                      startingProgram.c_str());
}

std::string FormatShutdownRefusal() {
    return "Das System kann nicht heruntergefahren werden, da Moltrane nicht beendet werden darf.";
}
