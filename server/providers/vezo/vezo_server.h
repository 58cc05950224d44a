// `CVezoServer`: the protocol on the one VEZO connection (`CVezoSocket`):
// connect and ask for the fixed information, log in and out, keep the link
// alive, and up to 240 outgoing calls, one per line of the server, each
// with its own C-Group. There is one object in the process
// (`TheVezoServer`), shared by every VEZO-API provider.
//
// Nothing waits. `ConnectServer` and `Dial` are begun and then called again
// at later steps until they report their outcome: the connect completes
// within 1000 ms and is followed by a 1000 ms pause before the fixed
// information is asked for, and a dial that needs a C-Group waits up to
// 1000 ms for it. Received messages are handled by `Service`, which the
// owners call between their operations (each engine turn and each provider
// step).
//
// Thread contract: engine thread only. The send lock keeps one message's
// send whole, the slot lock the receive handler's slot updates and
// `IsNumberBusy`'s scan; both are re-entrant.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/providers/vezo/vezo_socket.h"

struct VezoConnectionSlot {
    std::uint16_t cGroupId = 0xFFFF;
    std::uint16_t connectionId = 0xFFFF;
    // 1 once the call was requested, then the latest connection event's state.
    std::uint16_t connectionState = 0;
    std::string input;
    std::uint16_t cause = 0;
    std::string calledNumber;
};

enum class VezoStep { Pending, Done, Failed };

class CVezoServer : public CVezoSocket {
public:
    static constexpr int kSlotCount = 240;
    static constexpr std::uint32_t kConnectMs = 1000;
    static constexpr std::uint32_t kFixedInfosPauseMs = 1000;
    static constexpr std::uint32_t kCGroupWaitMs = 1000;
    static constexpr std::int32_t kNoReference = -1;

    CVezoServer() = default;
    ~CVezoServer() override;

    // Connected and the fixed information asked for.
    [[nodiscard]] bool IsConnected() const { return IsSocketOpen() && m_phase == Phase::Ready; }
    // Done when connected (also when it already was), Failed when the
    // connect failed or did not complete within 1000 ms, else Pending: call
    // again at a later step.
    VezoStep ConnectServer(const std::string& host, int port);
    void DisconnectServer();
    // Disconnects at the first service step after `ms` (the pause after a
    // logout).
    void DisconnectAfter(std::uint32_t ms);
    bool Login(const std::string& sessionName, std::int32_t sessionNumber,
               const std::string& hostApplicationName, const std::string& protocolVersion,
               const std::string& serialNumber);
    bool Logout();
    bool KeepAlive();
    [[nodiscard]] bool IsNumberBusy(const std::string& number);
    // Done when the outgoing call was requested; Pending while the slot's
    // new C-Group is awaited (call again with the same arguments).
    VezoStep Dial(int slot, const std::string& calledNumber, const std::string& callingName,
                  const std::string& callingNumber);
    void ReleaseConnection(int slot);
    bool SendNotification(int slot, const std::string& text, int mode, int lengthValue,
                          int countValue);
    std::string TakeInput(int slot);
    char TakeFirstInputChar(int slot);

    // Sends and receives what is due; a disconnect that is due happens.
    void Service();

    [[nodiscard]] std::int32_t GetLoginState() const { return m_nLoginState; }
    [[nodiscard]] const VezoConnectionSlot& GetSlot(int slot) const { return m_slots.at(slot); }
    // Connection state and cause of a slot; 0 outside 0..239.
    [[nodiscard]] std::uint16_t GetConnectionState(int slot) const;
    [[nodiscard]] std::uint16_t GetCause(int slot) const;
    void SetDisableMultipleCalls(bool disable) { m_bDisableMultipleCalls = disable; }
    [[nodiscard]] bool IsMultipleCallsDisabled() const { return m_bDisableMultipleCalls; }
    // Back to the state after construction (the tests share the one object).
    void Reset();

protected:
    void OnClose(int error) override;
    void OnApiMessage(std::uint8_t* message, std::size_t length) override;

private:
    enum class Phase { Idle, Connecting, Pausing, Ready };
    // A dial waiting for its slot's C-Group.
    struct DialWait {
        bool waiting = false;
        CTimeout deadline;
    };

    void ResetSlot(int slot);
    void ResetAllSlots();
    bool PlaceCall(int slot, const std::string& calledNumber, const std::string& callingName,
                   const std::string& callingNumber);
    static bool IsSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

    std::int32_t m_nLoginState = 0;
    std::array<VezoConnectionSlot, kSlotCount> m_slots;
    std::array<DialWait, kSlotCount> m_dialWaits;
    CCriticalSection m_slotLock;
    bool m_bDisableMultipleCalls = false;
    Phase m_phase = Phase::Idle;
    CTimeout m_phaseDeadline;
    CTimeout m_disconnectDeadline;
    std::string m_sHost;
    int m_nPort = 0;
};

// The process's one VEZO client, from its first use to program end.
[[nodiscard]] CVezoServer& TheVezoServer();
