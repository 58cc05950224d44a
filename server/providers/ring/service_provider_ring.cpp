/*
 * Makes calls whose ringing is the message, on modem and on ISDN lines; the pager variants add a
 * numeric message to the dialled digits. CheckCall comes first: it has BuildSubscriberNumber
 * compose the number, the one step the pagers override, and keeps it in m_receiverNumber.
 * ConnectToService then sets up the call with the ringing time as its limit. SendCall has nothing
 * left to transfer and finishes at once with success.
 */
#include "server/providers/ring/service_provider_ring.h"

#include "base/dial_string.h"
#include "server/config/line_setup.h"
#include "server/lines/modem_command.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderRing, CServiceProviderAutomat)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderDialUpPager, CServiceProviderRing)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderRingIsdn, CServiceProviderAutomatIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderDialUpPagerIsdn, CServiceProviderRingIsdn)

namespace {

// Seconds of ringing; a value below 1 would end the wait before the dial.
std::int32_t RingingSeconds(std::int32_t configured) {
    // So 0 and -5 both become 1, and 30 stays 30.
    return configured < 1 ? 1 : configured;
}

CPhoneNumber WithSubscriber(const CPhoneNumber& number, const std::string& subscriber) {
    return {number.GetCountryCode(), number.GetAreaCode(), subscriber, number.IsInternal()};
}

// The numeric message after the check: false, with the text, for outside
// input that is no string of keys.
bool TakeNumericMessage(const CPageCall& call, const char* routine, std::string& message,
                        std::string& errorText) {
    // The text is copied out before the check, so a caller may use it only when the result is
    // true.
    message = call.m_numericMessage;
    if (IsValidNumericMessage(message)) {
        return true;
    }
    errorText = std::string(routine) +
                ": the numeric message holds more than digits, \"*\" and \"#\" or is too long";
    return false;
}

} // namespace

bool IsValidNumericMessage(const std::string& message) {
    // The ISDN alphabet is digits, "*" and "#" (a "+" only in front).
    return message.empty() ||
           (message.front() != '+' && IsValidDialString(message, DialAlphabet::Isdn));
}

// --- modem lines ------------------------------------------------------------------

CServiceProviderRing::~CServiceProviderRing() = default;

bool CServiceProviderRing::FailCheck(std::int32_t result, const std::string& text) {
    // Opens a sequence without a state, so that the error has one to end. The false result lets a
    // caller return this call directly.
    StartSequence("CheckCall", nullptr);
    FinishWithError(result, text);
    return false;
}

bool CServiceProviderRing::BuildSubscriberNumber(const CPageCall& call, std::string& number) {
    number = call.GetReceiverNumber().GetNumber();
    return true;
}

bool CServiceProviderRing::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomat::CheckCall(call)) {
        return false;
    }
    std::string subscriber;
    // The override has already recorded its error through FailCheck. m_receiverNumber keeps its
    // former value.
    if (!BuildSubscriberNumber(call, subscriber)) {
        return false;
    }
    // A mobile modem makes a voice call only with ";" after the number.
    const CLineSetup* line = FindLineSetup();
    if (line != nullptr && line->IsMobileLine()) {
        // Added after the number is complete, so it also follows a pager's message: "4711,,42"
        // becomes "4711,,42;".
        subscriber += ';';
    }
    m_receiverNumber = WithSubscriber(call.GetReceiverNumber(), subscriber);
    return true;
}

void CServiceProviderRing::ConnectToService() {
    const std::int32_t ringing = RingingSeconds(GetSettingLong("RingingTime", kDefaultRingingTime));
    // The base class goes first, so that the two values below are the last written to the modem
    // command.
    CServiceProviderAutomat::ConnectToService();
    m_modemCommand.m_nDialMode = CModemCommand::kDialRingOnly;
    m_modemCommand.m_nConnectWait = ringing;
}

void CServiceProviderRing::SendCall(CPageCall& /*call*/) {
    StartSequence("SendCall", nullptr);
    Finish(kResultOk);
}

CServiceProviderDialUpPager::~CServiceProviderDialUpPager() = default;

bool CServiceProviderDialUpPager::BuildSubscriberNumber(const CPageCall& call,
                                                        std::string& number) {
    std::string message;
    std::string errorText;
    if (!TakeNumericMessage(call, "CServiceProviderDialUpPager::CheckCall", message, errorText)) {
        return FailCheck(kResultRecipientAddressInvalid, errorText);
    }
    // Each comma is a pause in a modem's dial string, which gives the pager service time to answer
    // before the digits: "4711" and "42" become "4711,,42".
    number = call.GetReceiverNumber().GetNumber() + ",," + message;
    return true;
}

// --- ISDN lines -------------------------------------------------------------------

CServiceProviderRingIsdn::~CServiceProviderRingIsdn() = default;

bool CServiceProviderRingIsdn::FailCheck(std::int32_t result, const std::string& text) {
    StartSequence("CheckCall", nullptr);
    FinishWithError(result, text);
    return false;
}

bool CServiceProviderRingIsdn::BuildSubscriberNumber(const CPageCall& call, std::string& number) {
    number = call.GetReceiverNumber().GetNumber();
    return true;
}

bool CServiceProviderRingIsdn::CheckCall(CPageCall& call) {
    // The base check runs first, and its refusal leaves the stored numbers untouched.
    if (!CServiceProviderAutomatIsdn::CheckCall(call)) {
        return false;
    }
    std::string subscriber;
    if (!BuildSubscriberNumber(call, subscriber)) {
        return false;
    }
    m_receiverNumber = WithSubscriber(call.GetReceiverNumber(), subscriber);
    // Each call its own number: an earlier call's "MSN" does not carry over.
    std::string msn;
    // Without the attribute the calling number is emptied, not kept.
    m_sCallingNumber = call.LookupAttribute("MSN", msn) ? msn : std::string();
    return true;
}

void CServiceProviderRingIsdn::ConnectToService() {
    // Uses the calling number that CheckCall stored, so the check has to come before the connect.
    ConnectIsdn(
        kRingServiceMask, m_sCallingNumber,
        RingingSeconds(GetSettingLong("RingingTime", CServiceProviderRing::kDefaultRingingTime)));
}

void CServiceProviderRingIsdn::SendCall(CPageCall& /*call*/) {
    StartSequence("SendCall", nullptr);
    Finish(kResultOk);
}

CServiceProviderDialUpPagerIsdn::~CServiceProviderDialUpPagerIsdn() = default;

bool CServiceProviderDialUpPagerIsdn::BuildSubscriberNumber(const CPageCall& call,
                                                            std::string& number) {
    std::string message;
    std::string errorText;
    if (!TakeNumericMessage(call, "CServiceProviderDialUpPagerIsdn::CheckCall", message,
                            errorText)) {
        return FailCheck(kResultRecipientAddressInvalid, errorText);
    }
    // No pause characters here: "4711" and "42" become "471142", with the message as further
    // digits of the number.
    number = call.GetReceiverNumber().GetNumber() + message;
    return true;
}
