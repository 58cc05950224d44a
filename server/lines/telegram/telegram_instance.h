// `TelegramInstance`: one open instance of a telegram module, the part that
// every protocol shares. The caller hands telegrams (a kind code and a block
// of bytes) into the send slot and takes received ones from the receive
// slot; between the two the protocol automaton, a derived class, works on
// the transport byte by byte inside the caller's own queries.
//
// The run rule: each query runs the automaton with Tambrel's time base
// frozen, calling the current handler until it reports no progress, at most
// 1000 successful steps in all, so a query never spins on its own. Only
// Send and Receive wait, running the automaton over and over, and never
// longer than the protocol's bound (WaitBoundMilliseconds): a far end that
// stops answering, or a caller that never takes its telegram, ends the wait
// with a failure and a trace line instead of a hung engine thread.
//
// Telegrams live in Tambrel `BufferRecord`s (the station field carries the
// kind code); their blocks are allocated and freed by Tambrel's Buffer
// family only.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/tambrel.h"

#include "server/lines/telegram/telegram_transport.h"

namespace telegram {

// What a family of the module fixes for all its instances.
struct TelegramFamily {
    const char* name;   // the module name of GetName
    const char* prefix; // the export prefix, for trace lines
    TransportKind transport;
    std::uint32_t bufferSize;       // working and assembly buffers, both slots
    std::uint32_t setupSize = 1024; // the setup block before PutSetup
};

inline constexpr int kTelegramVersion = 1024;
inline constexpr int kMaxStepsPerRun = 1000;

class TelegramInstance {
public:
    TelegramInstance(const TelegramFamily& family, TelegramTransport transport,
                     std::intptr_t callerValue, bool ownsPort, int handle);
    TelegramInstance(const TelegramInstance&) = delete;
    TelegramInstance& operator=(const TelegramInstance&) = delete;
    // Releases every buffer; the transport is left as it is (see Close).
    virtual ~TelegramInstance();

    // The start hook, run once after Open has filled the instance.
    virtual void Start() {}

    // Runs the automaton under the run rule.
    void Run();

    [[nodiscard]] bool SendReady();
    [[nodiscard]] bool SendDone();
    [[nodiscard]] std::int32_t SendState();
    [[nodiscard]] bool Send(std::int32_t kind, const std::uint8_t* data, std::uint32_t length);
    [[nodiscard]] bool ReceiveReady();
    [[nodiscard]] bool ReceiveReadyLength(std::uint32_t* length);
    [[nodiscard]] std::int32_t ReceiveState();
    [[nodiscard]] std::uint32_t Receive(std::uint8_t* buffer, std::int32_t* kind,
                                        std::uint32_t size);
    [[nodiscard]] bool PutSetup(const std::uint8_t* data, std::uint32_t length);
    [[nodiscard]] std::uint32_t GetSetup(std::uint8_t* buffer, std::uint32_t size) const;
    // Abandons any transfer: slots, working and assembly buffers released,
    // the initial states back; transport, caller value and setup stay.
    void Reset();
    // Deals with the transport's queues and closes an owned port.
    void Close();

    [[nodiscard]] std::intptr_t CallerValue() const { return m_callerValue; }
    [[nodiscard]] std::int32_t TakenCount() const { return m_takenCount; }

protected:
    // One call of the current handler: true when it made progress.
    virtual bool Step() = 0;
    // The protocol's own fields as in the initial record, the idle handler
    // current. The buffers are already released.
    virtual void RestartProtocol() = 0;
    // Whether Send may store this telegram at all; a refusal is traced.
    [[nodiscard]] virtual bool AcceptsTelegram(std::int32_t kind, const std::uint8_t* data,
                                               std::uint32_t length);
    // Send and Receive give up after this long.
    [[nodiscard]] virtual std::uint32_t WaitBoundMilliseconds() const = 0;

    // The handlers' view of the transport: the received-byte count is
    // refreshed before every handler call.
    [[nodiscard]] bool HasInput() const { return m_receivedCount != 0; }
    [[nodiscard]] std::uint8_t PeekByte() { return m_transport.ReceiveNext(); }
    std::uint8_t TakeByte();
    [[nodiscard]] bool CanWrite() { return m_transport.CanSend(); }
    void WriteByte(std::uint8_t byte) { m_transport.SendByte(byte); }
    void WriteBytes(std::string_view bytes);

    // The idle handler's take of a caller telegram: a finished working
    // telegram is released first; true when a new one moved from the send
    // slot into the working buffer (position 0).
    bool TakeCallerTelegram();
    // Releases the working buffer, lowering the taken count when it held a
    // caller telegram.
    void ReleaseWorking();
    // Puts the working buffer to a telegram of the module's own (an answer
    // it makes), which is no caller telegram. False without memory.
    bool FillWorking(std::int32_t kind, std::string_view bytes);
    // The assembly buffer started anew (position, length, kind 0) with a
    // block; false when no block could be had.
    bool StartAssembly();
    [[nodiscard]] bool AssemblyOverflowed() const;
    // Moves the assembly buffer whole into the receive slot when that is
    // empty; false when the caller still holds a telegram.
    bool DeliverAssembly();
    // Setup byte `index`, 0 when the setup block does not hold it.
    [[nodiscard]] std::uint8_t SetupByte(std::uint32_t index) const;
    void ReplaceSetup(std::string_view bytes);

    // A trace line in the protocol-states category: "Class::Routine", the
    // family's prefix and the handle, then the text.
    void TraceProblem(const char* routine, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

    const TelegramFamily& m_family;
    std::int32_t m_sendState = 0;
    std::int32_t m_receiveState = 0;
    BufferRecord m_setup{};
    BufferRecord m_working{};
    BufferRecord m_assembly{};

private:
    [[nodiscard]] BufferRecord EmptyRecord() const;
    void ReleaseRecord(BufferRecord& record) const;
    // Runs the automaton until `done` holds, at most the wait bound.
    template <typename Condition> bool WaitUntil(Condition done, const char* routine);

    std::intptr_t m_callerValue;
    std::uint32_t m_receivedCount = 0;
    int m_channelIndex = 0;
    TelegramTransport m_transport;
    bool m_ownsPort;
    BufferRecord m_receiveSlot{};
    BufferRecord m_sendSlot{};
    std::int32_t m_takenCount = 0;
    bool m_workingIsCallerTelegram = false;
    int m_handle;
};

} // namespace telegram
