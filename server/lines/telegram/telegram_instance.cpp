/*
 * Carries telegrams between a caller and a protocol automaton by handing one memory block from
 * owner to owner. Outgoing, Send copies the caller's bytes into the send slot, TakeCallerTelegram
 * moves the block into the working buffer and ReleaseWorking frees it. Incoming, the assembly
 * buffer is filled, DeliverAssembly moves it to the receive slot, and Receive copies it out and
 * frees it. A null data pointer marks a slot as empty, so a move has to leave an empty record
 * behind. Handlers run inside Run, which the queries and the two waiting calls enter.
 */
#include "server/lines/telegram/telegram_instance.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "base/trace_record.h"

namespace telegram {

// No block is allocated here: the records only get their sizes, so both slots start out empty. The
// family is kept by reference and must outlive the instance.
TelegramInstance::TelegramInstance(const TelegramFamily& family, TelegramTransport transport,
                                   std::intptr_t callerValue, bool ownsPort, int handle)
    : m_family(family), m_callerValue(callerValue), m_transport(transport), m_ownsPort(ownsPort),
      m_handle(handle) {
    m_setup.size = family.setupSize;
    m_working = EmptyRecord();
    m_assembly = EmptyRecord();
    m_receiveSlot = EmptyRecord();
    m_sendSlot = EmptyRecord();
}

TelegramInstance::~TelegramInstance() {
    BufferFree(&m_setup);
    BufferFree(&m_working);
    BufferFree(&m_assembly);
    BufferFree(&m_receiveSlot);
    BufferFree(&m_sendSlot);
}

// The size is set although there is no block yet, because BufferNew takes the size to allocate
// from the record.
BufferRecord TelegramInstance::EmptyRecord() const {
    BufferRecord record{};
    record.size = m_family.bufferSize;
    return record;
}

void TelegramInstance::ReleaseRecord(BufferRecord& record) const {
    BufferFree(&record);
    record = EmptyRecord();
}

// Passes repeat until one makes no progress or the budget is spent. The step count runs on across
// passes, so a handler that keeps reporting progress is stopped after 1000 steps and continues at
// the next query.
void TelegramInstance::Run() {
    int steps = 0;
    bool progressed = false;
    do {
        progressed = false;
        // An instance has one protocol channel.
        for (m_channelIndex = 0; m_channelIndex < 1 && steps < kMaxStepsPerRun; ++m_channelIndex) {
            (void)TimerLock();
            while (steps < kMaxStepsPerRun) {
                // HasInput looks at this count and not at the transport, so a stale value would
                // hide bytes that arrived since the last step.
                m_receivedCount = m_transport.ReceiveReady();
                if (!Step()) {
                    break;
                }
                progressed = true;
                ++steps;
            }
            // The lock is dropped between passes, so the time base can move on before the handlers
            // are tried again.
            TimerUnlock();
        }
    } while (progressed && steps < kMaxStepsPerRun);
}

template <typename Condition>
bool TelegramInstance::WaitUntil(Condition done, const char* routine) {
    // This first run comes before any timer is started, so a condition that can be met at once
    // needs no deadline.
    Run();
    if (done()) {
        return true;
    }
    const std::uint32_t bound = WaitBoundMilliseconds();
    const std::uint32_t deadline = TimerStart(bound);
    for (;;) {
        Run();
        // Tested before the deadline, so a result reached in the very last run still counts as
        // success.
        if (done()) {
            return true;
        }
        if (TimerTimeout(deadline) != 0) {
            TraceProblem(routine, "gave up after %u ms", bound);
            return false;
        }
    }
}

bool TelegramInstance::SendReady() {
    Run();
    return m_sendSlot.data == nullptr;
}

// A telegram still waiting in the send slot is not done either: the idle
// handler may leave it there while input waits.
bool TelegramInstance::SendDone() {
    Run();
    return m_takenCount == 0 && m_sendSlot.data == nullptr;
}

std::int32_t TelegramInstance::SendState() {
    Run();
    return m_sendState;
}

bool TelegramInstance::Send(std::int32_t kind, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr && length > 0) {
        TraceProblem("TelegramInstance::Send", "no data for %u bytes", length);
        return false;
    }
    // Refusing comes before the wait, so a telegram the protocol will not store does not hold the
    // caller up for the wait bound.
    if (!AcceptsTelegram(kind, data, length)) {
        return false;
    }
    if (!WaitUntil([this] { return m_sendSlot.data == nullptr; }, "TelegramInstance::Send")) {
        return false;
    }
    m_transport.DiscardLineState();
    BufferRecord copy{};
    // At least one byte is allocated so that an empty telegram still has a non-null block; with
    // null data the slot would read as empty and the telegram would be lost. For length 0 the
    // block has 1 byte and size is set back to 0 below.
    copy.size = std::max<std::uint32_t>(length, 1);
    if (BufferNew(&copy) == 0) {
        TraceProblem("TelegramInstance::Send", "no memory for %u bytes", length);
        return false;
    }
    if (length > 0) {
        std::memcpy(copy.data, data, length);
    }
    copy.length = length;
    copy.size = length;
    copy.station = kind;
    // The slot owns the block from here on. No handler runs after this, so true means stored and
    // not yet sent; SendDone tells when it is finished.
    m_sendSlot = copy;
    return true;
}

bool TelegramInstance::ReceiveReady() {
    Run();
    return m_receiveSlot.data != nullptr;
}

bool TelegramInstance::ReceiveReadyLength(std::uint32_t* length) {
    const bool ready = ReceiveReady();
    if (length != nullptr) {
        *length = ready ? m_receiveSlot.length : 0;
    }
    return ready;
}

std::int32_t TelegramInstance::ReceiveState() {
    Run();
    return m_receiveState;
}

// Returns the telegram's full length even when less was copied, so the caller can notice a cut:
// 200 bytes received into a buffer of 160 copy 160 and return 200. The remaining 40 are gone,
// since the slot is released either way. After a failed wait the result is 0 and kind is left
// untouched.
std::uint32_t TelegramInstance::Receive(std::uint8_t* buffer, std::int32_t* kind,
                                        std::uint32_t size) {
    if (!WaitUntil([this] { return m_receiveSlot.data != nullptr; }, "TelegramInstance::Receive")) {
        return 0;
    }
    m_transport.DiscardLineState();
    const std::uint32_t length = m_receiveSlot.length;
    // A null buffer counts as no room: the telegram is dropped, but its kind and length are still
    // reported.
    const std::uint32_t room = buffer != nullptr ? size : 0;
    const std::uint32_t copied = std::min({room, length, m_receiveSlot.size});
    if (copied > 0) {
        std::memcpy(buffer, m_receiveSlot.data, copied);
    }
    if (copied < length) {
        TraceProblem("TelegramInstance::Receive", "telegram of %u bytes cut to the caller's %u",
                     length, room);
    }
    if (kind != nullptr) {
        *kind = m_receiveSlot.station;
    }
    ReleaseRecord(m_receiveSlot);
    return length;
}

bool TelegramInstance::PutSetup(const std::uint8_t* data, std::uint32_t length) {
    BufferFree(&m_setup);
    if (data == nullptr && length > 0) {
        TraceProblem("TelegramInstance::PutSetup", "no data for %u bytes", length);
        return false;
    }
    m_setup.size = std::max<std::uint32_t>(length, 1);
    if (BufferNew(&m_setup) == 0) {
        m_setup.size = 0;
        TraceProblem("TelegramInstance::PutSetup", "no memory for %u bytes", length);
        return false;
    }
    if (length > 0) {
        std::memcpy(m_setup.data, data, length);
    }
    m_setup.length = length;
    m_setup.size = length;
    // Comes after the new bytes are in place, so RestartProtocol already sees them.
    Reset();
    return true;
}

// The full length is returned whatever fits, so a null buffer can be used to ask for the size
// alone.
std::uint32_t TelegramInstance::GetSetup(std::uint8_t* buffer, std::uint32_t size) const {
    const std::uint32_t length = m_setup.data != nullptr ? m_setup.length : 0;
    const std::uint32_t copied = buffer != nullptr ? std::min(size, length) : 0;
    if (copied > 0) {
        std::memcpy(buffer, m_setup.data, copied);
    }
    return length;
}

// Unlike PutSetup this does not reset the instance, so a transfer in progress goes on. The old
// block is freed before the copy, so the bytes must not point into it.
void TelegramInstance::ReplaceSetup(std::string_view bytes) {
    BufferFree(&m_setup);
    m_setup.size = static_cast<std::uint32_t>(std::max<std::size_t>(bytes.size(), 1));
    if (BufferNew(&m_setup) == 0) {
        m_setup.size = 0;
        return;
    }
    std::memcpy(m_setup.data, bytes.data(), bytes.size());
    m_setup.length = static_cast<std::uint32_t>(bytes.size());
    m_setup.size = m_setup.length;
}

void TelegramInstance::Reset() {
    ReleaseRecord(m_receiveSlot);
    ReleaseRecord(m_sendSlot);
    ReleaseRecord(m_working);
    ReleaseRecord(m_assembly);
    m_sendState = 0;
    m_receiveState = 0;
    m_receivedCount = 0;
    m_channelIndex = 0;
    // Count and flag are cleared together: a flag left set would make a later ReleaseWorking lower
    // the count below 0.
    m_takenCount = 0;
    m_workingIsCallerTelegram = false;
    // Runs last, so initial states set by the protocol are not overwritten by the zeros above.
    RestartProtocol();
}

void TelegramInstance::Close() {
    m_transport.Close(m_ownsPort);
}

bool TelegramInstance::AcceptsTelegram(std::int32_t, const std::uint8_t*, std::uint32_t) {
    return true;
}

std::uint8_t TelegramInstance::TakeByte() {
    // Keeps HasInput right when one handler call takes several bytes. The test stops the unsigned
    // count from wrapping below 0.
    if (m_receivedCount > 0) {
        --m_receivedCount;
    }
    return m_transport.ReceiveChar();
}

void TelegramInstance::WriteBytes(std::string_view bytes) {
    for (const char c : bytes) {
        m_transport.SendByte(static_cast<std::uint8_t>(c));
    }
}

void TelegramInstance::ReleaseWorking() {
    if (m_working.data == nullptr) {
        return;
    }
    ReleaseRecord(m_working);
    // SendDone stays false until a caller telegram's block is released here. An answer made by
    // FillWorking was never counted, so it must not lower the count.
    if (m_workingIsCallerTelegram) {
        --m_takenCount;
        m_workingIsCallerTelegram = false;
    }
}

bool TelegramInstance::TakeCallerTelegram() {
    // Done even when no new telegram waits: this is how the previous one gets finished and
    // SendDone can turn true.
    ReleaseWorking();
    if (m_sendSlot.data == nullptr) {
        return false;
    }
    m_working = m_sendSlot;
    m_working.position = 0;
    // The block now belongs to the working buffer, so the slot is overwritten and not freed;
    // BufferFree here would release memory still in use.
    m_sendSlot = EmptyRecord();
    ++m_takenCount;
    m_workingIsCallerTelegram = true;
    return true;
}

bool TelegramInstance::FillWorking(std::int32_t kind, std::string_view bytes) {
    // Frees the old block before the copy, so the bytes must not point into the working buffer.
    ReleaseWorking();
    m_working.size = static_cast<std::uint32_t>(std::max<std::size_t>(bytes.size(), 1));
    if (BufferNew(&m_working) == 0) {
        m_working = EmptyRecord();
        return false;
    }
    std::memcpy(m_working.data, bytes.data(), bytes.size());
    m_working.length = static_cast<std::uint32_t>(bytes.size());
    m_working.station = kind;
    return true;
}

bool TelegramInstance::StartAssembly() {
    return BufferNew(&m_assembly) != 0;
}

bool TelegramInstance::AssemblyOverflowed() const {
    // A block filled exactly is no overflow: with size 1024, length 1024 passes and 1025 does not.
    return m_assembly.length > m_assembly.size;
}

bool TelegramInstance::DeliverAssembly() {
    // A refused delivery leaves the assembly buffer untouched, so the handler can try again once
    // the caller has called Receive.
    if (m_receiveSlot.data != nullptr) {
        return false;
    }
    m_receiveSlot = m_assembly;
    // Bytes beyond the block were never stored: the telegram ends with it.
    m_receiveSlot.length = std::min(m_receiveSlot.length, m_receiveSlot.size);
    m_assembly = EmptyRecord();
    return true;
}

std::uint8_t TelegramInstance::SetupByte(std::uint32_t index) const {
    // PutSetup takes a block of any length, so a protocol may ask for a byte past its end: with 2
    // setup bytes, index 2 gives 0.
    if (m_setup.data == nullptr || index >= m_setup.length || index >= m_setup.size) {
        return 0;
    }
    return m_setup.data[index];
}

void TelegramInstance::TraceProblem(const char* routine, const char* format, ...) const {
    if ((TraceGetMask() & trace::kCategoryProtocolStates) == 0) {
        return;
    }
    char detail[512];
    va_list arguments;
    va_start(arguments, format);
    // A text longer than 511 characters is cut, since vsnprintf keeps the last place for the zero.
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    TraceErrorPrintf(trace::kCategoryProtocolStates, "%s: %s handle %d: %s\n", routine,
                     m_family.prefix, m_handle, detail);
}

} // namespace telegram
