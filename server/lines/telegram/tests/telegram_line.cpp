/*
 * Puts each telegram family behind one table of function pointers and runs an instance of it on a
 * private line. TelegramLine picks the transport by which open function the table holds, then
 * makes its calls through the table with the handle it got. The wait methods poll module queries,
 * since it is the queries that drive the automaton.
 */
#include "server/lines/telegram/tests/telegram_line.h"

#include <chrono>
#include <thread>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace telegram_test {

// Builds the export names by pasting the prefix. The entries are positional and must follow the
// member order of FamilyExports; swapping two of the same signature, such as Reset and Close,
// would still compile.
#define FAMILY_TABLE_WITH(prefix, name, size, openSer, openConnection, isOpen, init, exit)         \
    FamilyExports {                                                                                \
#prefix, name, size, openSer, openConnection, isOpen, prefix##Reset, prefix##Close,        \
            prefix##SendReady, prefix##SendDone, prefix##SendState, prefix##Send,                  \
            prefix##ReceiveReady, prefix##ReceiveReadyLength, prefix##ReceiveState,                \
            prefix##Receive, prefix##PutSetup, prefix##GetSetup, prefix##GetName, init, exit       \
    }
#define FAMILY_TABLE(prefix, name, size, openSer, openConnection)                                  \
    FAMILY_TABLE_WITH(prefix, name, size, openSer, openConnection, prefix##IsOpen,                 \
                      prefix##InitModule, prefix##ExitModule)

// The extern declarations in the header give these constants external linkage, which const alone
// would not.
const FamilyExports kTapTel = FAMILY_TABLE(tapTel, "TAP V2.10", 1024, tapTelOpenSer, nullptr);
const FamilyExports kTapProtTel =
    FAMILY_TABLE(TapProtTel, "TAP V2.10", 1024, nullptr, TapProtTelOpen);
const FamilyExports kUcpTel = FAMILY_TABLE(ucpTel, "UCP V1.00", 1024, ucpTelOpenSer, nullptr);
const FamilyExports kUcpProtTel =
    FAMILY_TABLE(UcpProtTel, "UCP V1.01", 32000, nullptr, UcpProtTelOpen);
const FamilyExports kVezoTel = FAMILY_TABLE_WITH(
    VezoTel, "VEZO * V1.00 31-Jul-2001", 1024, VezoTelOpenSer, nullptr, nullptr, nullptr, nullptr);
const FamilyExports kIec870ProtTel =
    FAMILY_TABLE_WITH(IEC870ProtTel, "IEC870 V1.00 DIN EN 60 870-5-1, DIN EN 60 870-5-2", 1024,
                      nullptr, IEC870ProtTelOpen, IEC870ProtTelIsOpen, nullptr, nullptr);

TelegramLine::TelegramLine(const FamilyExports& family, intptr_t callerValue) : m_family(family) {
    if (family.openSer != nullptr) {
        m_pty = std::make_unique<simulator::PtySerialPort>(1);
        // On any failure the handle stays 0, which IsOpen reports as not open.
        if (!m_pty->IsReady()) {
            return;
        }
        SerParams params = m_pty->Params();
        int error = -1;
        m_handle = family.openSer(&params, callerValue, &error);
        return;
    }
    m_channel = std::make_unique<simulator::SocketDataChannel>();
    if (m_channel->IsReady()) {
        // The parameter is void*, so the pointer is converted to the base class first; a direct
        // conversion could pass a different address.
        m_handle = family.openConnection(
            static_cast<telegram::ConnectionDataChannel*>(m_channel.get()), callerValue);
    }
}

TelegramLine::~TelegramLine() {
    // Runs before the members are destroyed, so the pty or channel still exists unless
    // DestroyChannel ended it.
    m_family.close(m_handle);
}

int TelegramLine::FarFd() const {
    return m_pty ? m_pty->MasterFd() : m_channel->FarFd();
}

bool TelegramLine::Send(std::int32_t kind, std::string_view data) {
    return m_family.send(m_handle, kind, data.data(), static_cast<std::uint32_t>(data.size())) != 0;
}

bool TelegramLine::RunUntil(const std::function<bool()>& condition) {
    // Each round queries the send state first, so the automaton advances even when the condition
    // only looks at the far end.
    return simulator::StreamSimulator::WaitUntil([&] {
        (void)m_family.sendState(m_handle);
        return condition();
    });
}

bool TelegramLine::WaitForSendState(int state) {
    return simulator::StreamSimulator::WaitUntil([&] { return SendState() == state; });
}

bool TelegramLine::WaitForReceiveState(int state) {
    return simulator::StreamSimulator::WaitUntil([&] { return ReceiveState() == state; });
}

bool TelegramLine::WaitForTelegram(std::string* text, std::int32_t* kind) {
    // Waiting here first keeps receive from entering its own bounded wait.
    if (!simulator::StreamSimulator::WaitUntil(
            [&] { return m_family.receiveReady(m_handle) != 0; })) {
        return false;
    }
    // receive returns the full length even when it cuts, so the buffer must hold the largest
    // telegram for the assign below to stay inside it.
    std::vector<char> buffer(m_family.bufferSize + 1);
    std::int32_t received = -1;
    const std::uint32_t length = m_family.receive(m_handle, buffer.data(), &received,
                                                  static_cast<std::uint32_t>(buffer.size()));
    text->assign(buffer.data(), length);
    if (kind != nullptr) {
        *kind = received;
    }
    return true;
}

bool TelegramLine::NoTelegramFor(int milliseconds) {
    // Only looks: a telegram that does come stays in place for WaitForTelegram.
    return !simulator::StreamSimulator::WaitUntil(
        [&] { return m_family.receiveReady(m_handle) != 0; },
        std::chrono::milliseconds(milliseconds));
}

} // namespace telegram_test
