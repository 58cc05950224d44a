// The state tables of CModemCommand's four sequences (inside the module).
#pragma once

#include "server/lines/modem_command.h"

struct ModemCommandStates {
    template <void (CModemCommand::*Handler)()> static void Call(CAutomat& automat) {
        (static_cast<CModemCommand&>(automat).*Handler)();
    }

    static const AutomatStateRecord kShortInitTable[];
    static const AutomatStateRecord kHangUpTable[];
    static const AutomatStateRecord kFullInitTable[];
    static const AutomatStateRecord kDialOrAnswerTable[];
};
