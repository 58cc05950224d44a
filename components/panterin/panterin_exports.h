// The four exports of libpanterin.so, the in-process server of the
// standard dialogs (platform/com_in_process.h gives their contract).
#pragma once

#include "platform/com_error.h"

#define PANTERIN_API extern "C" __attribute__((visibility("default")))

PANTERIN_API HRESULT DllGetClassObject(const char* classId, const char* iid, void** object);
PANTERIN_API HRESULT DllCanUnloadNow();
PANTERIN_API HRESULT DllRegisterServer();
PANTERIN_API HRESULT DllUnregisterServer();
