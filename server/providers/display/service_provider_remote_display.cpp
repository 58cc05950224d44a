// The remote displays by modem: the receiver's number and layout, the
// pause after the connect, and each family's send on the modem's port.
#include "server/providers/display/service_provider_remote_display.h"

#include "comm/tambrel.h"
#include "server/model/page_call.h"
#include "server/providers/display/service_provider_display_siebert.h"

// Pages a display behind a modem by dialling the receiver's own number and then writing the page
// on the line's port. CheckCall prepares the number to dial, SendCall copies layout, attributes
// and text out of the call and starts a sequence with one working state, and StateSending first
// waits, then drives StartSend and StepSend until one of them gives a result for Finish. The
// derived classes supply the attribute names and the family's send. m_bSending tells the waiting
// steps from the sending ones.
IMPLEMENT_RUNTIME_CLASS(CServiceProviderRemoteDisplay, CServiceProviderAutomat)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderRemoteDisplaySiebert, CServiceProviderRemoteDisplay)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderRemoteDisplayVISUAL, CServiceProviderRemoteDisplay)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderRemoteDisplayWIBOND, CServiceProviderRemoteDisplay)

struct RemoteDisplayStates {
    static void Sending(CAutomat& a) {
        static_cast<CServiceProviderRemoteDisplay&>(a).StateSending();
    }
};

namespace {

using C = CServiceProviderRemoteDisplay;

constexpr AutomatStateRecord kStates[] = {
    {C::kStateSending, &RemoteDisplayStates::Sending, "Sending"}, kAutomatEndState};

// "(.*)\[(.*)\]": the number ends in "]" and has a "[" before it.
bool SplitBrackets(const std::string& subscriber, std::string& dial, std::string& layout) {
    if (subscriber.empty() || subscriber.back() != ']') {
        return false;
    }
    // The last "[" counts: "5[1][2]" splits into "5[1]" and "2".
    const std::size_t open = subscriber.rfind('[', subscriber.size() - 1);
    if (open == std::string::npos) {
        return false;
    }
    dial = subscriber.substr(0, open);
    // The 2 taken off stands for both brackets: "555[2#2@16]" has 11 characters with "[" at index
    // 3, so 11 - 3 - 2 = 6 are copied from index 4.
    layout = subscriber.substr(open + 1, subscriber.size() - open - 2);
    return true;
}

} // namespace

CServiceProviderRemoteDisplay::~CServiceProviderRemoteDisplay() = default;

std::string CServiceProviderRemoteDisplay::LayoutOf(const std::string& subscriber) {
    std::string dial;
    std::string layout;
    // Empty brackets still split, so "555[]" gives an empty layout and not "1".
    return SplitBrackets(subscriber, dial, layout) ? layout : "1";
}

std::string CServiceProviderRemoteDisplay::DialPartOf(const std::string& subscriber) {
    std::string dial;
    std::string layout;
    return SplitBrackets(subscriber, dial, layout) ? dial : subscriber;
}

CPhoneNumber CServiceProviderRemoteDisplay::GetDefaultAccessNumber() const {
    return CPhoneNumber();
}

void CServiceProviderRemoteDisplay::ConnectToService() {
    CServiceProviderAutomat::ConnectToService();
    // After the base call, so the fixed rate replaces whatever that call left here.
    m_nBaudRate = kBaudRate;
}

bool CServiceProviderRemoteDisplay::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomat::CheckCall(call)) {
        return false;
    }
    const CPhoneNumber number = call.GetReceiverNumber();
    m_displayNumber = CPhoneNumber(number.GetCountryCode(), number.GetAreaCode(),
                                   DialPartOf(number.GetNumber()), number.IsInternal());
    // The constructor takes no templates, so the rebuilt number gets the receiver's here.
    m_displayNumber.SetTemplates(number.GetInternationalTemplate(), number.GetNationalTemplate(),
                                 number.GetLocalTemplate());
    return true;
}

void CServiceProviderRemoteDisplay::SendCall(CPageCall& call) {
    m_sLayout = LayoutOf(call.GetReceiverNumber().ApplyTemplate("G"));
    m_sText = call.GetMessageText(true, true);
    m_sAttributes.clear();
    for (const char* name : AttributeNames()) {
        std::string value;
        if (call.LookupAttribute(name, value)) {
            m_sAttributes = value;
        }
    }
    // A send that ended inside StartSend leaves this true; without the reset the next call would
    // skip its pause and its StartSend.
    m_bSending = false;
    StartSequence("SendMessage", kStates);
    GoState(kStateSending);
    // Over the steps: the engine goes on meanwhile, nothing is dispatched.
    m_pause.Start(kConnectPauseMs);
}

void CServiceProviderRemoteDisplay::StateSending() {
    if (!m_bSending) {
        if (!m_pause.IsExpired()) {
            return;
        }
        const int port = GetLinePort().serialHandle;
        // Dropped after the pause, so that nothing the line brought in meanwhile stands in front
        // of the display's answer.
        SerReceiveFlush(port);
        m_bSending = true;
        // A result here must end the step, or the StepSend below would bring Finish a second one.
        // Without a result, the first StepSend follows in this same step.
        if (const auto result = StartSend(port, m_sLayout, m_sAttributes, m_sText)) {
            Finish(*result);
            return;
        }
    }
    if (const auto result = StepSend()) {
        m_bSending = false;
        Finish(*result);
    }
}

void CServiceProviderRemoteDisplay::Stop() {
    StopSend();
    m_bSending = false;
    CServiceProviderAutomat::Stop();
}

std::optional<std::int32_t> CServiceProviderRemoteDisplaySiebert::StartSend(
    int port, const std::string& layout, const std::string& attributes, const std::string& text) {
    return SiebertSendPage(port, layout, attributes, text);
}

std::optional<std::int32_t> CServiceProviderRemoteDisplayVISUAL::StartSend(
    int port, const std::string& layout, const std::string& attributes, const std::string& text) {
    m_send = VisualSendPage(port, layout, attributes, text);
    return std::nullopt;
}

CServiceProviderRemoteDisplayWIBOND::~CServiceProviderRemoteDisplayWIBOND() {
    // Called here because the base destructor can no longer reach this class's override.
    StopSend();
}

std::optional<std::int32_t> CServiceProviderRemoteDisplayWIBOND::StartSend(
    int port, const std::string& layout, const std::string& attributes, const std::string& text) {
    m_display.LendPort(port);
    m_display.SendMessage(layout, attributes, text);
    return std::nullopt;
}

std::optional<std::int32_t> CServiceProviderRemoteDisplayWIBOND::StepSend() {
    if (m_display.CanRun()) {
        (void)m_display.Run();
    }
    // Asked again after the step, so a page that this Run completed gives its result now and not
    // one step later.
    if (m_display.CanRun()) {
        return std::nullopt;
    }
    const std::int32_t result = m_display.GetResult();
    m_display.LendPort(0);
    return result;
}

void CServiceProviderRemoteDisplayWIBOND::StopSend() {
    // The port is the modem line's: given back before anything could close it.
    m_display.LendPort(0);
    m_display.Stop();
}
