/*
 * Ties the state ids of CModemCommand to the methods that handle them, in one table for each
 * sequence. A record holds the id, the handler and the state's name. Call casts the automaton to
 * CModemCommand without a check, so these tables fit only an object of that class. The arrays
 * carry no length with them, and kAutomatEndState must stay the last record of each.
 */
#include "server/lines/modem_command_states.h"

using S = ModemCommandStates;
using M = CModemCommand;

const AutomatStateRecord ModemCommandStates::kShortInitTable[] = {
    {M::kShortInit, &S::Call<&M::ShortInit>, "ShortInit"},
    {M::kShortInitStep3c, &S::Call<&M::ShortInitStep3c>, "ShortInitStep3c"},
    kAutomatEndState,
};

const AutomatStateRecord ModemCommandStates::kHangUpTable[] = {
    {M::kLeaveSpecialMode2, &S::Call<&M::LeaveSpecialMode2>, "LeaveSpecialMode2"},
    {M::kHangUp, &S::Call<&M::HangUp>, "HangUp"},
    kAutomatEndState,
};

const AutomatStateRecord ModemCommandStates::kFullInitTable[] = {
    {M::kFullInitStart, &S::Call<&M::FullInitStart>, "FullInitStart"},
    {M::kFullInitStep2, &S::Call<&M::FullInitStep2>, "FullInitStep2"},
    {M::kFullInitStep3a, &S::Call<&M::FullInitStep3a>, "FullInitStep3a"},
    {M::kFullInitStep3b, &S::Call<&M::FullInitStep3b>, "FullInitStep3b"},
    {M::kFullInitStep3c, &S::Call<&M::FullInitStep3c>, "FullInitStep3c"},
    {M::kFullInitStep4, &S::Call<&M::FullInitStep4>, "FullInitStep4"},
    {M::kFullInitStep5, &S::Call<&M::FullInitStep5>, "FullInitStep5"},
    {M::kFullInitExtended, &S::Call<&M::FullInitExtended>, "FullInitExtended"},
    kAutomatEndState,
};

// Every state that the dial handlers pass to GoState is in this table; a new target needs its own
// record here.
const AutomatStateRecord ModemCommandStates::kDialOrAnswerTable[] = {
    {M::kSelectBlindDial, &S::Call<&M::SelectBlindDial>, "SelectBlindDial"},
    {M::kEnterFaxMode, &S::Call<&M::EnterFaxMode>, "EnterFaxMode"},
    {M::kInitFaxMode, &S::Call<&M::InitFaxMode>, "InitFaxMode"},
    {M::kEnterVoiceMode, &S::Call<&M::EnterVoiceMode>, "EnterVoiceMode"},
    {M::kEnterDTMFMode, &S::Call<&M::EnterDTMFMode>, "EnterDTMFMode"},
    {M::kDialNumber, &S::Call<&M::DialNumber>, "DialNumber"},
    {M::kLeaveSpecialMode1, &S::Call<&M::LeaveSpecialMode1>, "LeaveSpecialMode1"},
    kAutomatEndState,
};
