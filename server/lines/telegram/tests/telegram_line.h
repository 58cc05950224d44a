// What the tests of the telegram modules share: the exports of one family
// as a table, so that one dialogue runs through each family alike, and a
// line to run it on: a pty behind a Tambrel serial port for the serial
// families, a socketpair data channel for the connection families. The far
// end's descriptor is for a simulator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/lines/telegram/telegram.h"
#include "server/lines/telegram/tests/support/pty_serial_port.h"
#include "server/lines/telegram/tests/support/socket_data_channel.h"

namespace telegram_test {

struct FamilyExports {
    const char* prefix;
    const char* name;
    std::uint32_t bufferSize;
    // One of the two opens, by the family's transport.
    int (*openSer)(SerParams*, intptr_t, int*);
    int (*openConnection)(void*, intptr_t);
    int (*isOpen)(int); // null for VezoTel
    void (*reset)(int);
    void (*close)(int);
    int (*sendReady)(int);
    int (*sendDone)(int);
    int (*sendState)(int);
    int (*send)(int, int32_t, const void*, uint32_t);
    int (*receiveReady)(int);
    int (*receiveReadyLength)(int, uint32_t*);
    int (*receiveState)(int);
    uint32_t (*receive)(int, void*, int32_t*, uint32_t);
    int (*putSetup)(int, const void*, uint32_t);
    uint32_t (*getSetup)(int, void*, uint32_t);
    void (*getName)(char*, uint32_t);
    void (*initModule)(); // null for VezoTel and IEC870ProtTel
    void (*exitModule)();
};

extern const FamilyExports kTapTel;
extern const FamilyExports kTapProtTel;
extern const FamilyExports kUcpTel;
extern const FamilyExports kUcpProtTel;
extern const FamilyExports kVezoTel;
extern const FamilyExports kIec870ProtTel;

// One open instance of a family on a line of its own; closed at the end.
class TelegramLine {
public:
    explicit TelegramLine(const FamilyExports& family, intptr_t callerValue = 0);
    ~TelegramLine();
    TelegramLine(const TelegramLine&) = delete;
    TelegramLine& operator=(const TelegramLine&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_handle != 0; }
    [[nodiscard]] int Handle() const { return m_handle; }
    [[nodiscard]] int FarFd() const;
    [[nodiscard]] const FamilyExports& Family() const { return m_family; }
    // The connection families' channel (null for a serial line).
    [[nodiscard]] simulator::SocketDataChannel* Channel() { return m_channel.get(); }
    // Ends the data channel, as a connection that goes away.
    void DestroyChannel() { m_channel.reset(); }

    [[nodiscard]] bool Send(std::int32_t kind, std::string_view data);
    [[nodiscard]] int SendState() { return m_family.sendState(m_handle); }
    [[nodiscard]] int ReceiveState() { return m_family.receiveState(m_handle); }
    // Polls until the send state is `state` (a few seconds at most).
    [[nodiscard]] bool WaitForSendState(int state);
    [[nodiscard]] bool WaitForReceiveState(int state);
    // Polls until a telegram waits, then takes it; false when none came.
    [[nodiscard]] bool WaitForTelegram(std::string* text, std::int32_t* kind = nullptr);
    // Runs the automaton (a query) until `condition` holds, a few seconds
    // at most.
    [[nodiscard]] bool RunUntil(const std::function<bool()>& condition);
    // Runs the automaton for a while; true when no telegram came meanwhile.
    [[nodiscard]] bool NoTelegramFor(int milliseconds);

private:
    const FamilyExports& m_family;
    std::unique_ptr<simulator::PtySerialPort> m_pty;
    std::unique_ptr<simulator::SocketDataChannel> m_channel;
    int m_handle = 0;
};

} // namespace telegram_test
