// `CServiceProviderAutomat`: the base of every service provider. A provider
// is a `CAutomat` that the line automaton (or, for the providers that run
// with the engine, the engine) drives through the operations of
// `ServiceProvider`: each start operation (connect, send,
// delivery state, disconnect) starts a sequence that `Run` steps until it
// finishes with a result code of the call-result table and an error text.
//
// This base dials out over a modem on the serial port of its line: it owns
// the line's port and modem handles while connected and drives the modem
// through its `CModemCommand` member, in the sequences
//
//   "ConnectToService"       141 OpenComm, 142 InitModem, 143 DialToConnect
//   "DisconnectFromService"  145 HangUp
//
// The port stays open between the calls of one connection, and across
// connections while the line keeps its port and the hang-up did not close
// it; a port change closes the old port first. The provider closes only
// what it opened itself: a port that Tambrel reports open already belongs
// to someone else and is left alone.
//
// Dial texts come from settings and targets: before one reaches the modem
// it must be a dial string (base/dial_string.h), else the provider finishes
// with 134 and a text that names the setting.
//
// The engine's services (line failures, costs, follow-up messages) come
// through the model's `PageEngineServices`; the settings through the
// installed setup object (`CSetup`), always in the section of
// the provider's short name. Everything runs on the engine's thread; no
// lock is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comm/tambrel.h"
#include "server/lines/connection/connection.h"
#include "server/lines/line_port.h"
#include "server/lines/modem_command.h"
#include "server/model/call_result_codes.h"
#include "server/model/provider_registry.h"
#include "server/config/phone_number.h"

class CLineSetup;

class CServiceProviderAutomat : public ServiceProvider {
    DECLARE_RUNTIME_CLASS(CServiceProviderAutomat)

public:
    // State ids of the sequences.
    static constexpr std::int32_t kStateOpenComm = 141;
    static constexpr std::int32_t kStateInitModem = 142;
    static constexpr std::int32_t kStateDialToConnect = 143;
    static constexpr std::int32_t kStateHangUp = 145;

    // The queues and limits OpenComm asks for, and the smaller queues of
    // the one retry after error 16.
    static constexpr std::uint32_t kQueueSize = 32000;
    static constexpr std::uint32_t kRetryQueueSize = 10240;
    static constexpr std::uint32_t kFlowLimit = 1024;

    // Every handle 0, the line index -1, not connected, not busy.
    CServiceProviderAutomat();
    // Sets the dying flag, stops the automaton, detaches a modem still set
    // and closes a port still set.
    ~CServiceProviderAutomat() override;

    // --- CAutomat -------------------------------------------------------
    // The own error text, or without one the connection's status text.
    std::string GetErrorText() override;
    // Aborts the modem command automaton, then raises the abort flag.
    void Abort() override;
    // Not active, not finished; the modem command automaton stopped, modem
    // and port closed, the connection stopped.
    void Stop() override;

    // --- the provider's constants (every concrete class answers) -----------
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override = 0;
    [[nodiscard]] std::uint16_t GetTypeId() const override = 0;
    [[nodiscard]] std::string GetName() const override = 0;
    [[nodiscard]] std::string GetDisplayName() const override = 0;
    [[nodiscard]] std::uint32_t GetLineKindMask() const override = 0;

    // --- settings of the provider's section ---------------------------------
    // "AccessNumber", "AccessAreaCode", "AccessCountryCode", each with the
    // default number's part as default; the default's templates and flag.
    [[nodiscard]] virtual CPhoneNumber GetAccessNumber() const;
    // Originator and authentication code of the UCP family; empty here.
    [[nodiscard]] virtual std::string GetOriginator() const;
    [[nodiscard]] virtual std::string GetAuthCode() const;
    // An empty number deletes the three keys; otherwise each is written
    // with the empty default. False, and nothing written, for a number
    // whose parts are no dial string.
    virtual bool SetAccessNumber(const CPhoneNumber& number);

    // --- the call operations --------------------------------------------------
    // Modem: the sequence "ConnectToService".
    void ConnectToService() override;
    // Nothing here.
    void WaitForSignCall() override;
    [[nodiscard]] bool IsBusy() const override { return m_nBusy > 0; }
    // Modem: hangs up when connected or aborted, else finishes with 0. A
    // connection made without dialling (call mode 5) that ended well keeps
    // its port and initialised modem for the provider's next call, which
    // then connects at once; any failure, an abort or another port hangs up
    // and closes as before.
    void DisconnectFromService() override;
    [[nodiscard]] bool IsConnected() const override { return m_bConnected; }
    [[nodiscard]] bool IsDisconnected() const override { return !IsConnected(); }
    [[nodiscard]] std::string GetServiceCallId() const override { return m_sServiceCallId; }
    virtual void SetServiceCallId(const std::string& id) { m_sServiceCallId = id; }
    // A provider with a line refuses a call whose receiver has no
    // subscriber number (5, "No target number specified").
    bool CheckCall(CPageCall& call) override;
    // Send the call's message; every concrete class runs its own dialogue.
    void SendCall(CPageCall& call) override = 0;
    // The ring-only follow-up call, and the connection's calling number
    // and remote station id into the receiver copy.
    void AfterCall(CPageCall& call) override;
    // Finishes with 0 at once.
    void QueryDeliveryState(CPageCall& call) override;
    // The connection's charges into the call; a call sent at least once
    // books its costs (charge log, PageCallCost row).
    void CompleteCall(CPageCall& call) override;
    // Stores the line index; a connection gets the line number index + 1.
    void SetLine(int lineIndex) override;

    // The setting "Enabled" (number, default 1); writing 1 removes the key.
    [[nodiscard]] bool IsEnabled() override;
    bool SetEnabled(bool enabled);

    // --- what the owner and the derived providers may look at ---------------
    [[nodiscard]] bool IsDying() const { return m_bDying; }
    [[nodiscard]] std::int32_t GetPort() const { return m_nPort; }
    [[nodiscard]] const CLinePort& GetLinePort() const { return m_linePort; }
    [[nodiscard]] CModemCommand& GetModemCommand() { return m_modemCommand; }
    [[nodiscard]] CConnection* GetConnection() const { return m_pConnection.get(); }

protected:
    // The provider section's settings; the defaults, and no
    // write, without an installed setup.
    [[nodiscard]] std::string GetSetting(std::string_view key, std::string_view defaultValue) const;
    [[nodiscard]] std::int32_t GetSettingLong(std::string_view key,
                                              std::int32_t defaultValue) const;
    bool SetSetting(std::string_view key, std::string_view value, std::string_view defaultValue);
    bool SetSettingLong(std::string_view key, std::int32_t value, std::int32_t defaultValue);
    bool DeleteSetting(std::string_view key);
    // The line record of the provider's line; none without a setup or line.
    [[nodiscard]] const CLineSetup* FindLineSetup() const;
    // The line's outside-line access prefix.
    [[nodiscard]] std::string GetLineAccessPrefix() const;

    // Tambrel's SerOpen; derived providers and tests may open otherwise.
    virtual int OpenSerialPort(SerParams& params, std::uint32_t& flags);
    // The provider's own serial port as its settings give it: "Port"
    // (0-based, below `portCount`), "Baud", "DataBit", "Parity" (0-4: N E O M S),
    // "StopBit" (1, else 2); no handshake, RTS and DTR on, a modem handle on
    // it. True when it is open and the provider connected; else the
    // sequence is finished with 6 and a text from `routine` that names the
    // setting out of range or the port.
    struct SerialDefaults {
        std::int32_t port;
        std::int32_t baud;
        std::int32_t dataBits;
        std::int32_t parity;
        std::int32_t stopBits;
        std::int32_t portCount;
    };
    bool ConnectSerialFromSettings(const char* routine, const SerialDefaults& defaults);
    // Closes the modem and the port this provider holds; both handles 0.
    void CloseModemAndPort();
    // Sets a line failure through the engine (value 0 clears it).
    void SetLineFailure(int id, std::int32_t value, const std::string& text);
    // The dial text of the access number with the line's prefix in `mode`,
    // or an error text naming the setting that holds no dial string.
    [[nodiscard]] bool BuildDialText(int mode, std::string& dialText, std::string& errorText) const;
    // The connection (owned); the ISDN base makes one in SetLine.
    void SetConnection(std::unique_ptr<CConnection> connection);

    // The state handlers of the sequences.
    void StateOpenComm();
    void StateInitModem();
    void StateDialToConnect();
    void StateHangUp();

    // Fields in the order.
    bool m_bDying = false;
    std::int32_t m_nPort = 0;
    std::uint32_t m_nBaudRate = 0;
    std::uint8_t m_nDataBits = 8;
    char m_cParity = 'N';
    std::uint8_t m_nHandshake = SER_HANDSHAKE_RTS_CTS;
    std::unique_ptr<CConnection> m_pConnection;
    // The serial port and modem handles (0 = closed), lent to the modem
    // command automaton while a sequence runs.
    CLinePort m_linePort;
    // Derived providers that poll the modem in their step hook keep the
    // modem layer's last result here; the bases do not use it.
    std::uint32_t m_nLastModemResult = 0;
    CModemCommand m_modemCommand;
    bool m_bConnected = false;
    // The port is open and the modem initialised without a call on it.
    bool m_bModemReady = false;
    std::int32_t m_nBusy = 0;
    std::string m_sServiceCallId;

private:
    friend struct ServiceProviderStates;
};

// True for a pointer to a live `CServiceProviderAutomat` (of any derived
// class) that is not being destroyed. Asks the live-object registry, so it
// never reads a destroyed object.
[[nodiscard]] bool IsValidServiceProvider(const CObject* provider);
