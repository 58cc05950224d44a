// The three protocol state machines of one CAPI application: listening, the
// physical link of a call (PLCI) and its logical B-channel connection
// (NCCI). Each is a `CAutomat` state table that its `CCapiAutomat` steps
// with every message it sends or receives, and once per pump without one so
// that time-outs run. A state handler runs its entry work on its first step
// in the state, then looks at the message, if any; a message the state does
// not list changes nothing.
#pragma once

#include <capi20.h>

#include <cstdint>

#include "base/automat.h"
#include "comm/timeout.h"

class CCapiAutomat;

// No PLCI or NCCI.
inline constexpr std::uint32_t kCapiNone = 0xFFFFFFFF;

enum CapiStateId : std::int32_t {
    L_0 = 128,
    L_01 = 129,
    L_1 = 130,
    L_11 = 131,
    P_0 = 157,
    P_01 = 158,
    P_1 = 159,
    P_2 = 160,
    P_3 = 161,
    P_4 = 162,
    P_ACT = 163,
    P_5 = 164,
    P_6 = 165,
    P_0RES = 166,
    P_HELD = 167,
    P_TRANSFER = 168,
    P_RES = 169,
    N_0 = 195,
    N_01 = 196,
    N_1 = 197,
    N_2 = 198,
    N_3 = 199,
    N_ACT = 200,
    N_4 = 201,
    N_5 = 202,
};

// What the machines share: the message of the running step and the owner.
class CCapiMachine : public CAutomat {
public:
    explicit CCapiMachine(CCapiAutomat& owner) : m_pOwner(&owner) {}

    // One step with a message the owner sent or received. Steps nest: a
    // handler that sends a message steps the machines again.
    void StepWith(const _cmsg& message);
    // One step without a message: entry work and time-outs only.
    void StepIdle();

    [[nodiscard]] const _cmsg* Message() const { return m_pMessage; }
    [[nodiscard]] CCapiAutomat& Owner() const { return *m_pOwner; }
    // The running step's message is `command` with `subcommand`.
    [[nodiscard]] bool Is(std::uint8_t command, std::uint8_t subcommand) const;
    // The function word that opens a facility request's or indication's
    // parameter struct; 0xFFFF without one.
    [[nodiscard]] std::uint16_t FacilityFunction() const;

private:
    const _cmsg* m_pMessage = nullptr;
    CCapiAutomat* m_pOwner = nullptr;
};

class CCapiListenAutomat : public CCapiMachine {
public:
    explicit CCapiListenAutomat(CCapiAutomat& owner) : CCapiMachine(owner) {}
    // Its only sequence, "Listen" at L_0.
    void Start();
    std::uint32_t m_nCipMask = 0; // of the last LISTEN_REQ seen
};

class CCapiPLCIAutomat : public CCapiMachine {
public:
    explicit CCapiPLCIAutomat(CCapiAutomat& owner) : CCapiMachine(owner) {}
    // "PLCI" at P_0.
    void Start();
    void GoState(std::int32_t id) override;

    std::uint32_t m_nPlci = kCapiNone;
    CTimeout m_stateTimeout;
};

class CCapiNCCIAutomat : public CCapiMachine {
public:
    explicit CCapiNCCIAutomat(CCapiAutomat& owner) : CCapiMachine(owner) {}
    // "NCCI" at N_0.
    void Start();
    void GoState(std::int32_t id) override;

    std::uint32_t m_nNcci = kCapiNone;
    std::int32_t m_nReturnState = N_0; // when a DISCONNECT_B3_REQ is refused
};
