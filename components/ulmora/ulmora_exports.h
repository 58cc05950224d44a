// The four exports of libulmora.so, the in-process server of the voice
// converter (platform/com_in_process.h gives their contract).
#pragma once

#include "platform/com_error.h"

#define ULMORA_API extern "C" __attribute__((visibility("default")))

ULMORA_API HRESULT DllGetClassObject(const char* classId, const char* iid, void** object);
ULMORA_API HRESULT DllCanUnloadNow();
ULMORA_API HRESULT DllRegisterServer();
ULMORA_API HRESULT DllUnregisterServer();
