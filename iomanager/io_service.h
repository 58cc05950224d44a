/* The interface of an I/O service plug-in. A plug-in is a shared object named
 * NAME.IOS in the folder of libpivdex.so that drives some I/O hardware; the
 * manager opens it with dlopen and looks up these eleven entry points by name.
 * A file that lacks one of them is not used.
 *
 * Every entry point gets the same arguments on every call: the manager passes
 * the service's own handle (service index << 24) where a service handle is
 * taken, and the forwarding exports of pivdex.h pass their caller's arguments
 * on unchanged. A plug-in may ignore any argument it has no use for.
 *
 * Entry points may be called from several threads at once, never under a
 * lock of the manager, so a plug-in may call the manager's exports from its
 * entry points and from threads of its own; IoServiceClose ends those
 * threads. Entry points should not throw (an exception is caught by the
 * export that called and answers as for an unloaded service). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What IoServiceState reports. */
enum {
    IO_SERVICE_READY = 0,
    IO_SERVICE_INITIALISING = 1,
    IO_SERVICE_INACTIVE = 2,
    IO_SERVICE_ERROR = 3,
    IO_SERVICE_INVALID_CONFIGURATION = 4
};

/* Capability bit of IoServiceGetInfo: the plug-in has a settings dialog. */
#define IO_SERVICE_INFO_OWN_CONFIG 0x1

/* Writes the plug-in's display name into buffer (size bytes, terminated). */
typedef int32_t (*IoServiceGetNameProc)(char* buffer, int32_t size);
/* Number of inputs or outputs; -1 while not known. */
typedef int32_t (*IoServiceGetNumberInputsProc)(uint32_t service);
typedef int32_t (*IoServiceGetNumberOutputsProc)(uint32_t service);
/* Capability bits; argument is passed on from PivdexServiceGetInfo. */
typedef int32_t (*IoServiceGetInfoProc)(uint32_t service, uintptr_t argument);
/* Shows the plug-in's own settings dialog on the parent window. */
typedef int32_t (*IoServiceConfigProc)(void* parentWindow);
/* Opens the hardware: 0 on success, else an error code. */
typedef int32_t (*IoServiceOpenProc)(uint32_t service);
typedef void (*IoServiceCloseProc)(uint32_t service);
/* One of the IO_SERVICE_... states above. */
typedef int32_t (*IoServiceStateProc)(uint32_t service);
/* Channels are the plug-in's own, counted from 0. */
typedef void (*IoServiceSetOutputProc)(int32_t channel, int32_t value);
typedef int32_t (*IoServiceGetOutputProc)(int32_t channel);
typedef int32_t (*IoServiceGetInputProc)(int32_t channel);

/* The entry points as a plug-in defines them (exported, C linkage). */
int32_t IoServiceGetName(char* buffer, int32_t size);
int32_t IoServiceGetNumberInputs(uint32_t service);
int32_t IoServiceGetNumberOutputs(uint32_t service);
int32_t IoServiceGetInfo(uint32_t service, uintptr_t argument);
int32_t IoServiceConfig(void* parentWindow);
int32_t IoServiceOpen(uint32_t service);
void IoServiceClose(uint32_t service);
int32_t IoServiceState(uint32_t service);
void IoServiceSetOutput(int32_t channel, int32_t value);
int32_t IoServiceGetOutput(int32_t channel);
int32_t IoServiceGetInput(int32_t channel);

#ifdef __cplusplus
}
#endif
