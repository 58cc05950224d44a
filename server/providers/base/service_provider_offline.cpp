// The base without a line.
#include "server/providers/base/service_provider_offline.h"

IMPLEMENT_RUNTIME_CLASS(CServiceProviderAutomatOffline, CServiceProviderAutomat)

CServiceProviderAutomatOffline::~CServiceProviderAutomatOffline() {
    CServiceProviderAutomat::Stop();
}

void CServiceProviderAutomatOffline::ConnectToService() {
    m_bConnected = true;
    StartSequence("ConnectToService", nullptr);
    Finish(kResultOk);
}

void CServiceProviderAutomatOffline::DisconnectFromService() {
    m_bConnected = false;
    StartSequence("DisconnectFromService", nullptr);
    Finish(kResultOk);
}

bool CServiceProviderAutomatOffline::CheckCall(CPageCall& /*call*/) {
    return true;
}
