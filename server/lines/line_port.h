// The record of an open line port: what a provider or the port check opened
// for a line, lent to the modem automaton while a sequence runs.
#pragma once

struct CLinePort {
    int serialHandle = 0; // from SerOpen; 0 = closed
    int modemHandle = 0;  // from ModemConnectSer; 0 = no modem layer
};
