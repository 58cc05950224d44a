#include "server/providers/tap/service_provider_davedez.h"

#include "server/model/page_call.h"
#include "server/providers/tap/tap_texts.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderDAVedez, CServiceProviderTAP)

CPhoneNumber CServiceProviderDAVedez::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "0", false);
}

void CServiceProviderDAVedez::SendCall(CPageCall& call) {
    CServiceProviderTAP::SendCall(call);
    SetServiceCallId(m_sRecipient + '\t' +
                     tap::FirstCharacters(call.GetMessageText(true, true), kCallIdTextCharacters));
}
