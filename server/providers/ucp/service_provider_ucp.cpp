// The run-time classes of the two UCP provider bases; their dialogue is
// ucp_dialogue.cpp.
#include "server/providers/ucp/service_provider_ucp.h"
#include "server/providers/ucp/service_provider_ucp_isdn.h"

IMPLEMENT_RUNTIME_CLASS(CServiceProviderUCP, CServiceProviderAutomat)
IMPLEMENT_RUNTIME_CLASS(CServiceProviderUCPIsdn, CServiceProviderAutomatIsdn)
