/*
 * Steps the Listen, PLCI and NCCI machines of one CAPI application. Each step runs the current
 * state's function, which compares the message with the few it expects, changes state and calls
 * handlers of the owning CCapiAutomat; other messages pass without effect. Requests and responses
 * the application sends drive the states just like messages from the driver. The machines meet in
 * the owner: the PLCI machine's rest state resets the NCCI machine, and the held call's PLCI is
 * kept in the owner's m_nHeldPlci. Idle steps carry no message and let the clearing states P_5 and
 * P_6 time out.
 */
#include "server/lines/capi/capi_machines.h"

#include "server/lines/capi/capi_automat.h"

namespace {

// The parameter is a CAPI structure: a length byte, then the function as a 16-bit number, low byte
// first. The bytes 02 03 00 give 3. A null or too short structure gives 0xFFFF, which matches no
// function the states test for.
std::uint16_t FunctionOf(const unsigned char* parameter) {
    if (parameter == nullptr || parameter[0] < 2) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(parameter[1] | parameter[2] << 8);
}

} // namespace

void CCapiMachine::StepWith(const _cmsg& message) {
    // Steps can nest: a handler called from Run may send a message that is dispatched to this same
    // machine. Restoring the outer pointer lets the interrupted state function go on reading its
    // own message. The message is only borrowed, for the length of the step.
    const _cmsg* outer = m_pMessage;
    m_pMessage = &message;
    Run();
    m_pMessage = outer;
}

// With a null message Is() is false for everything, so only entry actions and timeout checks can
// act.
void CCapiMachine::StepIdle() {
    const _cmsg* outer = m_pMessage;
    m_pMessage = nullptr;
    Run();
    m_pMessage = outer;
}

bool CCapiMachine::Is(std::uint8_t command, std::uint8_t subcommand) const {
    return m_pMessage != nullptr && m_pMessage->Command == command &&
           m_pMessage->Subcommand == subcommand;
}

std::uint16_t CCapiMachine::FacilityFunction() const {
    if (m_pMessage == nullptr) {
        return 0xFFFF;
    }
    // Anything but a request is read from the indication's field. The states therefore ask for the
    // function only on requests and indications, and judge confirmations by Info.
    return FunctionOf(m_pMessage->Subcommand == CAPI_REQ ? m_pMessage->FacilityRequestParameter
                                                         : m_pMessage->FacilityIndicationParameter);
}

// ---------------------------------------------------------------- Listen

namespace {

CCapiListenAutomat& Listen(CAutomat& a) {
    // The cast is unchecked. It holds because this machine's own Start is the one that passes
    // kListenStates on; the PLCI and NCCI casts rest on the same rule.
    return static_cast<CCapiListenAutomat&>(a);
}

void StateL0(CAutomat& a) {
    auto& m = Listen(a);
    if (m.Is(CAPI_LISTEN, CAPI_REQ)) {
        // Kept from the request because the decision falls later, when the confirmation arrives.
        m.m_nCipMask = m.Message()->CIPmask;
        m.GoState(L_01);
    }
}

void StateL01(CAutomat& a) {
    auto& m = Listen(a);
    if (m.Is(CAPI_LISTEN, CAPI_CONF)) {
        // Listening begins only if the request succeeded and asked for something. Info 0 with mask
        // 4 leads to L_1; Info 0 with mask 0, or a nonzero Info, leads back to L_0.
        m.GoState(m.Message()->Info != 0 || m.m_nCipMask == 0 ? L_0 : L_1);
    }
}

void StateL1(CAutomat& a) {
    auto& m = Listen(a);
    if (m.Is(CAPI_LISTEN, CAPI_REQ)) {
        m.m_nCipMask = m.Message()->CIPmask;
        m.GoState(L_11);
    }
}

void StateL11(CAutomat& a) {
    auto& m = Listen(a);
    if (m.Is(CAPI_LISTEN, CAPI_CONF)) {
        // Here a refusal means that the earlier listen still stands, so a nonzero Info stays in
        // L_1. Only mask 0 confirmed with Info 0 ends in L_0.
        m.GoState(m.Message()->Info != 0 || m.m_nCipMask != 0 ? L_1 : L_0);
    }
}

const AutomatStateRecord kListenStates[] = {
    {L_0, StateL0, "L_0"},    {L_01, StateL01, "L_01"}, {L_1, StateL1, "L_1"},
    {L_11, StateL11, "L_11"}, kAutomatEndState,
};

} // namespace

void CCapiListenAutomat::Start() {
    StartSequence("Listen", kListenStates);
}

// ------------------------------------------------------------------ PLCI

namespace {

CCapiPLCIAutomat& Plci(CAutomat& a) {
    return static_cast<CCapiPLCIAutomat&>(a);
}

void TracePlci(CCapiPLCIAutomat& m) {
    m.Owner().LogState("  PLCI=%X", m.m_nPlci);
}

bool IsFacility(CCapiPLCIAutomat& m, std::uint8_t subcommand, std::uint16_t selector) {
    return m.Is(CAPI_FACILITY, subcommand) && m.Message()->FacilitySelector == selector;
}

// The rows that P_1, P_2, P_3, P_4, P_ACT and P_RES share; TRUE when the
// message was one of them.
bool ClearingRows(CCapiPLCIAutomat& m) {
    if (m.Is(CAPI_DISCONNECT, CAPI_REQ)) {
        m.GoState(P_5);
        return true;
    }
    if (m.Is(CAPI_DISCONNECT, CAPI_IND)) {
        // Another call's PLCI, such as a held one, is reported without leaving the state. For the
        // current call P_6 is entered before the handler runs, so that a DISCONNECT_RESP
        // dispatched from inside it meets the state that waits for it.
        if (m.Message()->adr.adrPLCI == m.m_nPlci) {
            m.GoState(P_6);
        }
        m.Owner().OnDisconnectInd(*m.Message(), true);
        return true;
    }
    return false;
}

// Separate from ClearingRows because P_5 uses only this row and P_RES only the others.
bool InfoRow(CCapiPLCIAutomat& m) {
    if (m.Is(CAPI_INFO, CAPI_IND)) {
        m.Owner().OnInfoInd(*m.Message());
        return true;
    }
    return false;
}

void StateP0(CAutomat& a) {
    auto& m = Plci(a);
    CCapiAutomat& owner = m.Owner();
    // Entry actions. The hang-up test must come before the two PLCIs are reset, since it reads
    // both. The message is still examined below, so one that arrives with the first step in P_0 is
    // not lost.
    if (m.TakeStateChanged()) {
        owner.m_ncci.GoState(N_0);
        owner.Log("5.10.004h * PLCI=%X, HoldPLCI=%X, WaitingForIncommingCall=%d", m.m_nPlci,
                  owner.m_nHeldPlci, owner.m_bWaitingForCalls ? 1 : 0);
        // 'H' is signalled only if there was a call, none is held and the application is not
        // waiting for calls. A connect refused in P_01 never got a PLCI and so gives no 'H'.
        if (m.m_nPlci != kCapiNone && owner.m_nHeldPlci == kCapiNone && !owner.m_bWaitingForCalls) {
            owner.Log("  signal hang up");
            owner.AppendEvent('H');
        }
        if (owner.m_nOnlineStart != 0) {
            owner.ComputeOnlineSeconds();
        }
        owner.StopRinging();
        owner.m_nHeldPlci = kCapiNone;
        m.m_nPlci = kCapiNone;
        TracePlci(m);
    }
    if (m.Is(CAPI_CONNECT, CAPI_REQ)) {
        m.GoState(P_01);
    } else if (m.Is(CAPI_CONNECT, CAPI_IND)) {
        // P_2 comes first, so that a CONNECT_RESP dispatched while the handler runs is judged by
        // P_2. The PLCI is stored from the handler's result afterwards.
        m.GoState(P_2);
        m.m_nPlci = owner.OnIncomingCall(*m.Message());
        TracePlci(m);
    } else if (m.Is(CAPI_DISCONNECT, CAPI_IND)) {
        // A disconnect can still arrive after the timeout in P_5 or P_6 has given the call up; it
        // is handled without a state change.
        owner.OnDisconnectInd(*m.Message(), true);
    } else if (IsFacility(m, CAPI_REQ, 3)) {
        const std::uint16_t function = m.FacilityFunction();
        if (function == 3 || function == 6) {
            m.GoState(P_0RES);
        }
    }
}

void StateP01(CAutomat& a) {
    auto& m = Plci(a);
    if (m.Is(CAPI_CONNECT, CAPI_CONF)) {
        if (m.Message()->Info != 0) {
            m.Owner().m_nConnectConfInfo = m.Message()->Info;
            m.GoState(P_0);
        } else {
            // The confirmation is the first message to carry the new call's PLCI. It is stored
            // before P_1 is entered, because the clearing rows there compare addresses with it.
            m.m_nPlci = m.Message()->adr.adrPLCI;
            TracePlci(m);
            m.GoState(P_1);
            m.Owner().OnConnectConf(*m.Message());
        }
    } else if (m.Is(CAPI_FACILITY, CAPI_IND)) {
        m.GoState(P_5);
    }
}

void StateP1(CAutomat& a) {
    auto& m = Plci(a);
    // A true result means the message is used up. Going on would test it again, although the
    // handler may have changed the state meanwhile.
    if (InfoRow(m) || ClearingRows(m)) {
        return;
    }
    if (m.Is(CAPI_CONNECT_ACTIVE, CAPI_IND)) {
        m.GoState(P_ACT);
        m.Owner().OnConnectActiveInd(*m.Message());
    } else if (m.Is(CAPI_FACILITY, CAPI_IND)) {
        m.GoState(P_5);
    }
}

// P_2 and P_3: the application's answer to the incoming call.
bool ConnectRespRow(CCapiPLCIAutomat& m) {
    if (m.Is(CAPI_CONNECT, CAPI_RESP)) {
        // An accepted call waits in P_4 for CONNECT_ACTIVE_IND, a refused one in P_5 for
        // DISCONNECT_IND.
        m.GoState(m.Message()->Reject != 0 ? P_5 : P_4);
        return true;
    }
    return false;
}

void StateP2(CAutomat& a) {
    auto& m = Plci(a);
    if (InfoRow(m) || ClearingRows(m) || ConnectRespRow(m)) {
        return;
    }
    CCapiAutomat& owner = m.Owner();
    if (m.Is(CAPI_ALERT, CAPI_CONF)) {
        const std::uint16_t info = m.Message()->Info;
        // Info 3 counts as success like 0. With any other value, say 5, ringing stops and the call
        // is answered with reject 1.
        if (info != 0 && info != 3) {
            owner.StopRinging();
            owner.RespondToCall(1);
        } else {
            owner.Log("  signal ringing");
            // Replaces the whole event string, so events of an earlier call are dropped, whereas
            // P_0 appends its 'H'.
            owner.m_events.assign(1, 'R'); // GCC 12 warns falsely (restrict) on = "R" at -O2
            owner.StartRinging();
        }
    } else if (m.Is(CAPI_FACILITY, CAPI_IND)) {
        // The selector does not matter here: the first FACILITY_IND moves P_2 to P_3, and a second
        // one moves P_3 to P_5.
        m.GoState(P_3);
    }
}

void StateP3(CAutomat& a) {
    auto& m = Plci(a);
    if (InfoRow(m) || ClearingRows(m) || ConnectRespRow(m)) {
        return;
    }
    if (m.Is(CAPI_FACILITY, CAPI_IND)) {
        m.GoState(P_5);
    }
}

void StateP4(CAutomat& a) {
    auto& m = Plci(a);
    if (InfoRow(m) || ClearingRows(m)) {
        return;
    }
    if (m.Is(CAPI_CONNECT_ACTIVE, CAPI_IND)) {
        m.GoState(P_ACT);
        m.Owner().OnConnectActiveInd(*m.Message());
    } else if (m.Is(CAPI_FACILITY, CAPI_IND)) {
        m.GoState(P_5);
    }
}

// FACILITY_IND of a retrieve (or transfer) that brings a call back: answer,
// connect its B channel, make it the current call.
void TakeBackCall(CCapiPLCIAutomat& m) {
    const std::uint32_t plci = m.Message()->adr.adrPLCI;
    m.Owner().Answer(*m.Message());
    m.Owner().ConnectB3(plci);
    m.m_nPlci = plci;
    TracePlci(m);
    // Entered last, with m_nPlci already set: P_ACT leaves for P_6 only on a DISCONNECT_IND whose
    // address equals m_nPlci.
    m.GoState(P_ACT);
}

void StatePAct(CAutomat& a) {
    auto& m = Plci(a);
    if (InfoRow(m) || ClearingRows(m)) {
        return;
    }
    CCapiAutomat& owner = m.Owner();
    if (IsFacility(m, CAPI_IND, 1)) {
        owner.OnDtmfInd(*m.Message());
    } else if (IsFacility(m, CAPI_IND, 3)) {
        const std::uint16_t function = m.FacilityFunction();
        if (function == 2) {
            // m_nPlci is left as it is, so both fields name the held call until a second call's
            // CONNECT_CONF replaces m_nPlci in P_HELD.
            owner.m_nHeldPlci = m.Message()->adr.adrPLCI;
            owner.Log("  HoldPLCI=%X", owner.m_nHeldPlci);
            owner.Answer(*m.Message());
            m.GoState(P_HELD);
        } else if (function == 3 || function == 6) {
            // If a call is held, only the record of it is dropped; if none is, the indication's
            // call gets its B channel connected. The choice is made before m_nHeldPlci is cleared,
            // but ConnectB3 waits until the indication has been answered.
            std::uint32_t kept = kCapiNone;
            if (owner.m_nHeldPlci == kCapiNone) {
                kept = m.Message()->adr.adrPLCI;
            } else {
                owner.Log("  Set hold call(%X) = %X", owner.m_nHeldPlci, kCapiNone);
                owner.m_nHeldPlci = kCapiNone;
            }
            owner.Answer(*m.Message());
            if (kept != kCapiNone) {
                owner.ConnectB3(kept);
            }
        }
    } else if (IsFacility(m, CAPI_IND, 5)) {
        const std::uint16_t function = m.FacilityFunction();
        if (function == 1) {
            owner.Log("  Connect");
        } else if (function == 2) {
            owner.Log("  Disconnect");
        }
    }
}

void StateP5(CAutomat& a) {
    auto& m = Plci(a);
    CCapiAutomat& owner = m.Owner();
    if (m.TakeStateChanged()) {
        m.m_stateTimeout.Start(10000);
    }
    if (InfoRow(m)) {
        return;
    }
    if (m.Is(CAPI_DISCONNECT, CAPI_IND)) {
        if (m.Message()->adr.adrPLCI == m.m_nPlci) {
            m.GoState(P_6);
        }
        // Reached on idle steps only, so a waiting message is dealt with before the limit is.
        // Without the limit a call whose DISCONNECT_IND never comes would stay here for good. The
        // handler runs before P_0, whose entry actions clear both PLCIs.
        owner.OnDisconnectInd(*m.Message(), true);
    } else if (m.Message() == nullptr && m.m_stateTimeout.IsExpired()) {
        m.m_stateTimeout.Stop();
        owner.OnDisconnectTimeout();
        m.GoState(P_0);
    }
}

void StateP6(CAutomat& a) {
    auto& m = Plci(a);
    CCapiAutomat& owner = m.Owner();
    if (m.TakeStateChanged()) {
        // P_5 shares this timer and leaves it running when DISCONNECT_IND arrives, so the limit is
        // set afresh for the wait for the response.
        m.m_stateTimeout.Start(30000);
    }
    if (m.Is(CAPI_DISCONNECT, CAPI_IND)) {
        // The current call's own disconnect was reported on the way into P_6; only the held call's
        // is still of interest.
        if (m.Message()->adr.adrPLCI == owner.m_nHeldPlci) {
            owner.OnDisconnectInd(*m.Message(), true);
        }
    } else if (m.Is(CAPI_DISCONNECT, CAPI_RESP)) {
        m.m_stateTimeout.Stop();
        m.GoState(P_0);
    } else if (m.Message() == nullptr && m.m_stateTimeout.IsExpired()) {
        m.m_stateTimeout.Stop();
        owner.OnDisconnectTimeout();
        m.GoState(P_0);
    }
}

void StateP0Res(CAutomat& a) {
    auto& m = Plci(a);
    if (m.Is(CAPI_FACILITY, CAPI_CONF)) {
        // A refused retrieve leads back to the rest state instead of waiting
        // for an indication that never comes.
        m.GoState(m.Message()->Info == 0 ? P_RES : P_0);
    }
}

// Second half of a retrieve from rest. A FACILITY_REQ with function 3 takes P_0 to P_0RES, its
// confirmation with Info 0 leads here, and the FACILITY_IND with function 3 makes the call current
// in P_ACT.
void StatePRes(CAutomat& a) {
    auto& m = Plci(a);
    if (ClearingRows(m)) {
        return;
    }
    if (IsFacility(m, CAPI_IND, 1)) {
        m.Owner().OnDtmfInd(*m.Message());
    } else if (IsFacility(m, CAPI_IND, 3)) {
        const std::uint16_t function = m.FacilityFunction();
        if (function == 3 || function == 6) {
            TakeBackCall(m);
        }
    }
}

// Two calls can exist here: the held one in m_nHeldPlci and a second one in m_nPlci. Each row has
// to tell by the address, or by the kind of message, which of them is meant.
void StatePHeld(CAutomat& a) {
    auto& m = Plci(a);
    CCapiAutomat& owner = m.Owner();
    if (m.Is(CAPI_DISCONNECT, CAPI_REQ)) {
        if (m.Message()->adr.adrPLCI == owner.m_nHeldPlci) {
            m.GoState(P_5);
        }
    } else if (m.Is(CAPI_DISCONNECT, CAPI_IND)) {
        // If the held call ends, the machine goes on in P_ACT with m_nPlci. If the other one ends,
        // no hang-up is signalled, because the held call lives on, and the state stays P_HELD.
        if (m.Message()->adr.adrPLCI == owner.m_nHeldPlci) {
            owner.OnDisconnectInd(*m.Message(), true);
            m.GoState(P_ACT);
        } else {
            owner.OnDisconnectInd(*m.Message(), false);
            m.m_nPlci = kCapiNone;
            TracePlci(m);
        }
    } else if (m.Is(CAPI_CONNECT_ACTIVE, CAPI_IND)) {
        m.GoState(P_ACT);
        owner.m_nFollowUp = 1;
        owner.OnConnectActiveInd(*m.Message());
    } else if (m.Is(CAPI_CONNECT, CAPI_CONF)) {
        // The second call's PLCI becomes the current one. A refused connect changes nothing, and
        // the first call stays held.
        if (m.Message()->Info == 0 && owner.m_nHeldPlci != kCapiNone) {
            m.m_nPlci = m.Message()->adr.adrPLCI;
            TracePlci(m);
        }
    } else if (IsFacility(m, CAPI_CONF, 3)) {
        if (m.Message()->Info != 0) {
            // A refused request makes the held call current again. Its PLCI is copied before the
            // field is cleared, and the B channel is connected anew.
            m.m_nPlci = owner.m_nHeldPlci;
            owner.m_nHeldPlci = kCapiNone;
            owner.Log("  HoldPLCI=%X", owner.m_nHeldPlci);
            TracePlci(m);
            owner.ConnectB3(m.m_nPlci);
            m.GoState(P_ACT);
        }
    } else if (IsFacility(m, CAPI_IND, 1)) {
        owner.OnDtmfInd(*m.Message());
    } else if (IsFacility(m, CAPI_IND, 3)) {
        if (m.FacilityFunction() == 3) {
            TakeBackCall(m);
        }
    }
}

void StatePTransfer(CAutomat& a) {
    auto& m = Plci(a);
    if (m.Is(CAPI_DISCONNECT_B3, CAPI_RESP)) {
        // P_ACT is entered first, so that whatever TransferCall dispatches is judged by the active
        // state and not by this one.
        m.GoState(P_ACT);
        (void)m.Owner().TransferCall();
    }
}

const AutomatStateRecord kPlciStates[] = {
    {P_0, StateP0, "P_0"},          {P_01, StateP01, "P_01"},
    {P_1, StateP1, "P_1"},          {P_2, StateP2, "P_2"},
    {P_3, StateP3, "P_3"},          {P_4, StateP4, "P_4"},
    {P_ACT, StatePAct, "P_ACT"},    {P_5, StateP5, "P_5"},
    {P_6, StateP6, "P_6"},          {P_0RES, StateP0Res, "P_0RES"},
    {P_HELD, StatePHeld, "P_HELD"}, {P_TRANSFER, StatePTransfer, "P_TRANSFER"},
    {P_RES, StatePRes, "P_RES"},    kAutomatEndState,
};

} // namespace

void CCapiPLCIAutomat::Start() {
    StartSequence("PLCI", kPlciStates);
}

void CCapiPLCIAutomat::GoState(std::int32_t id) {
    // The base call comes first so that the trace names the new state.
    CAutomat::GoState(id);
    Owner().LogState("PLCI GoState(%s)", GetCurrentStateName().c_str());
}

// ------------------------------------------------------------------ NCCI

namespace {

CCapiNCCIAutomat& Ncci(CAutomat& a) {
    return static_cast<CCapiNCCIAutomat&>(a);
}

// DISCONNECT_B3_REQ (in N_1 to N_ACT, `current`; 0 in N_4) and
// DISCONNECT_B3_IND (N_1 to N_4).
bool B3ClearingRows(CCapiNCCIAutomat& m, std::int32_t current) {
    if (current != 0 && m.Is(CAPI_DISCONNECT_B3, CAPI_REQ)) {
        m.m_nReturnState = current;
        m.GoState(N_4);
        return true;
    }
    if (m.Is(CAPI_DISCONNECT_B3, CAPI_IND)) {
        m.GoState(N_5);
        m.Owner().OnDisconnectB3Ind(*m.Message());
        return true;
    }
    return false;
}

// Shared by N_0 and N_01. If the driver's connection crosses the application's own request, the
// incoming one wins: N_1 has no row for the CONNECT_B3_CONF that follows.
bool B3IndRow(CCapiNCCIAutomat& m) {
    if (m.Is(CAPI_CONNECT_B3, CAPI_IND)) {
        m.GoState(N_1);
        m.m_nNcci = m.Owner().OnConnectB3Ind(*m.Message());
        return true;
    }
    return false;
}

void StateN0(CAutomat& a) {
    auto& m = Ncci(a);
    if (m.TakeStateChanged()) {
        m.m_nNcci = kCapiNone;
    }
    if (B3IndRow(m)) {
        return;
    }
    if (m.Is(CAPI_CONNECT_B3, CAPI_REQ)) {
        m.GoState(N_01);
    }
}

void StateN01(CAutomat& a) {
    auto& m = Ncci(a);
    if (B3IndRow(m)) {
        return;
    }
    if (m.Is(CAPI_CONNECT_B3, CAPI_CONF)) {
        if (m.Message()->Info != 0) {
            m.GoState(N_0);
        } else {
            m.m_nNcci = m.Message()->adr.adrNCCI;
            m.GoState(N_2);
        }
    }
}

void StateN1(CAutomat& a) {
    auto& m = Ncci(a);
    if (B3ClearingRows(m, N_1)) {
        return;
    }
    if (m.Is(CAPI_CONNECT_B3, CAPI_RESP)) {
        // Reject 0 waits in N_2 for the connection to become active, and 2 waits in N_4 for its
        // end. Other values leave the machine in N_1.
        if (m.Message()->Reject == 0) {
            m.GoState(N_2);
        } else if (m.Message()->Reject == 2) {
            m.m_nReturnState = N_1;
            m.GoState(N_4);
        }
    }
}

void StateN2(CAutomat& a) {
    auto& m = Ncci(a);
    if (B3ClearingRows(m, N_2)) {
        return;
    }
    if (m.Is(CAPI_CONNECT_B3_ACTIVE, CAPI_IND)) {
        m.GoState(N_ACT);
        m.Owner().OnConnectB3ActiveInd(*m.Message());
    }
}

void StateN3(CAutomat& a) {
    auto& m = Ncci(a);
    if (B3ClearingRows(m, N_3)) {
        return;
    }
    if (m.Is(CAPI_RESET_B3, CAPI_IND)) {
        // Confirmations that arrive during the reset find no row in N_3, so the blocks are
        // released here, before N_ACT lets data through again.
        m.Owner().FreeDataBlocks();
        m.GoState(N_ACT);
    }
}

void StateNAct(CAutomat& a) {
    auto& m = Ncci(a);
    if (B3ClearingRows(m, N_ACT)) {
        return;
    }
    CCapiAutomat& owner = m.Owner();
    if (m.Is(CAPI_RESET_B3, CAPI_REQ)) {
        m.GoState(N_3);
    } else if (m.Is(CAPI_DATA_B3, CAPI_CONF)) {
        owner.OnDataB3Conf(*m.Message());
    } else if (m.Is(CAPI_DATA_B3, CAPI_IND)) {
        owner.OnDataB3Ind(*m.Message());
    } else if (m.Is(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_IND)) {
        owner.Answer(*m.Message());
    }
}

void StateN4(CAutomat& a) {
    auto& m = Ncci(a);
    if (B3ClearingRows(m, 0)) {
        return;
    }
    // Info 0 needs no action: the machine stays in N_4 until DISCONNECT_B3_IND takes it to N_5.
    if (m.Is(CAPI_DISCONNECT_B3, CAPI_CONF) && m.Message()->Info != 0) {
        m.GoState(m.m_nReturnState);
    }
}

void StateN5(CAutomat& a) {
    auto& m = Ncci(a);
    // The application's own response ends the connection; N_0 then forgets the NCCI on entry.
    if (m.Is(CAPI_DISCONNECT_B3, CAPI_RESP)) {
        m.GoState(N_0);
    }
}

const AutomatStateRecord kNcciStates[] = {
    {N_0, StateN0, "N_0"}, {N_01, StateN01, "N_01"}, {N_1, StateN1, "N_1"},
    {N_2, StateN2, "N_2"}, {N_3, StateN3, "N_3"},    {N_ACT, StateNAct, "N_ACT"},
    {N_4, StateN4, "N_4"}, {N_5, StateN5, "N_5"},    kAutomatEndState,
};

} // namespace

void CCapiNCCIAutomat::Start() {
    StartSequence("NCCI", kNcciStates);
}

void CCapiNCCIAutomat::GoState(std::int32_t id) {
    CAutomat::GoState(id);
    Owner().LogState("NCCI GoState(%s)", GetCurrentStateName().c_str());
}
