#include "server/providers/base/tests/support/test_providers.h"

namespace provider_test {

IMPLEMENT_CREATABLE_CLASS(CTestModemProvider, CServiceProviderAutomat)
IMPLEMENT_CREATABLE_CLASS(CTestIsdnProvider, CServiceProviderAutomatIsdn)
IMPLEMENT_CREATABLE_CLASS(CTestOfflineProvider, CServiceProviderAutomatOffline)

CPhoneNumber CTestModemProvider::GetDefaultAccessNumber() const {
    return CPhoneNumber("49", "30", "555 12-34", false);
}

int CTestModemProvider::OpenSerialPort(SerParams& params, std::uint32_t& flags) {
    opens.push_back(params);
    if (injectedOpenFlags.empty()) {
        return CServiceProviderAutomat::OpenSerialPort(params, flags);
    }
    const std::uint32_t injected = injectedOpenFlags.front();
    injectedOpenFlags.pop_front();
    if ((injected & TAMBREL_FLAG_ERRORS) != 0) {
        flags = injected;
        return 0; // an error: nothing opened
    }
    // Corrected values only: the port opens, the flag word tells of them.
    const int handle = CServiceProviderAutomat::OpenSerialPort(params, flags);
    flags |= injected;
    return handle;
}

CPhoneNumber CTestIsdnProvider::GetDefaultAccessNumber() const {
    return CPhoneNumber("49", "89", "987-65 43", false);
}

} // namespace provider_test
