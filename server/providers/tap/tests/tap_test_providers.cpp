#include "server/providers/tap/tests/tap_test_providers.h"

namespace tap_test {

IMPLEMENT_CREATABLE_CLASS(CTestTapProvider, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CTestTapIsdnProvider, CServiceProviderTAPIsdn)

TapKnobs& DefaultKnobs() {
    static TapKnobs knobs;
    return knobs;
}

CTestTapProvider::CTestTapProvider() : knobs(DefaultKnobs()) {
    Apply();
}

void CTestTapProvider::Apply() {
    m_bEscape = knobs.escape;
    m_nExtraReplySeconds = knobs.extraSeconds;
    m_sLogonText = knobs.logonText;
}

} // namespace tap_test
