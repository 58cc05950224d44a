// The text displays on a serial port of the server: the port opened around
// each call (setting "Port", 0-based, 9600 8N1, RTS and DTR raised) and
// closed after it, and the acknowledged automaton by which the WIBOND and
// Valentin displays take one telegram at a time, each confirmed by a
// six-byte reply of the display.
//
//   "SendMessage"  67 SendLine
//                  68 SendData   (a reply deadline of 30 s)
//                  69 WaitRepy   (bytes matched as they come; a wrong one
//                                 is followed by a 20 ms discard)
//
// Three tries per line in all. Each step reads only the bytes already
// waiting; the discard runs over the steps, not inside one.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/display/large_display.h"

class CServiceProviderSerialDisplay : public CServiceProviderAutomatOffline {
    DECLARE_RUNTIME_CLASS(CServiceProviderSerialDisplay)

public:
    static constexpr std::int32_t kDefaultPort = 2;
    // A whole page of a display fits the send queue, so that no write waits.
    static constexpr int kSendQueueBytes = 32767;

    CServiceProviderSerialDisplay() = default;
    // Stops, then closes the port when it is open.
    ~CServiceProviderSerialDisplay() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 32; }
    // "Port" + 1, 9600 8N1, no handshake: 0, or 6 when it does not open.
    void ConnectToService() override;
    // Closes the port: 0 at once.
    void DisconnectFromService() override;

    [[nodiscard]] int GetPortHandle() const { return m_linePort.serialHandle; }
    // Writes on a port another provider opened (a modem line); 0 gives it
    // back before this object could close it.
    void LendPort(int handle) { m_linePort.serialHandle = handle; }

protected:
    // The provider's further settings, read when the port opens.
    virtual void ReadDisplaySettings() {}
    void ClosePort();
};

class CServiceProviderAcknowledgedDisplay : public CServiceProviderSerialDisplay {
    DECLARE_RUNTIME_CLASS(CServiceProviderAcknowledgedDisplay)

public:
    static constexpr std::int32_t kStateSendLine = 67;
    static constexpr std::int32_t kStateSendData = 68;
    static constexpr std::int32_t kStateWaitReply = 69;
    static constexpr std::uint32_t kReplyTimeoutMs = 30000;
    static constexpr std::uint32_t kDiscardMs = 20;
    static constexpr int kTries = 3;

    CServiceProviderAcknowledgedDisplay();
    ~CServiceProviderAcknowledgedDisplay() override;

    // The page emptied and laid out (the text's control characters
    // removed); an empty page finishes with 5, else "SendMessage" starts.
    void SendMessage(const std::string& layoutSpecification, const std::string& attributeList,
                     const std::string& text);

    [[nodiscard]] const CLargeDisplay& GetPage() const { return m_page; }

protected:
    // State 67's entry: false when the page is done (finish 0).
    virtual bool StartLine() = 0;
    // State 68: the telegram of the current line and step.
    virtual void SendData() = 0;
    // The display address whose reply confirms the current telegram.
    [[nodiscard]] virtual std::int32_t CurrentAddress() const = 0;
    // A confirmed telegram: the next state (67 or 68).
    virtual std::int32_t Confirmed() = 0;
    // The page's lines are sent from this one on (position 0 on a start).
    virtual void ResetPosition() {}

    CLargeDisplay m_page{1, CLargeDisplay::kDefaultLineWidth};
    int m_nRetries = 0;

private:
    friend struct AcknowledgedStates;
    void StateSendLine();
    void StateSendData();
    void StateWaitReply();
    // After a wrong byte: the next try or the end with `result`.
    void Retry(std::int32_t result);

    CTimeout m_replyDeadline;
    std::string m_expected;
    std::size_t m_nReplyPosition = 0;
    bool m_bDiscarding = false;
    std::int32_t m_nDiscardResult = 0;
    CTimeout m_discardDeadline;
};
