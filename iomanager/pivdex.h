/* Pivdex, the I/O manager: one flat numbering of digital inputs and outputs
 * over up to 20 I/O service plug-ins (io_service.h), configured in "QORV.CFG"
 * beside libpivdex.so, with timed output impulses.
 *
 * Global input and output numbers count from 0 over the loaded services in
 * table order. A service handle holds the service index (0 to 19) in bits 24
 * to 31 and a channel of that service in bits 0 to 23.
 *
 * Impulses end on a 100 ms timer that the caller drives: the loop of the
 * thread that sets impulses calls ImpulseTimerProc at least every 100 ms
 * (more often is fine; the timer keeps its own 100 ms rhythm).
 *
 * The exports are safe to call from several threads, plug-ins' own threads
 * and entry points included: no plug-in is called under the manager's lock,
 * and closing waits for the calls still inside a plug-in before it unloads
 * it. The exports report through their results; why a plug-in did not load
 * or open also goes to the system log. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIVDEX_API __attribute__((visibility("default")))
#ifdef __cplusplus
#define PIVDEX_NOEXCEPT noexcept
#else
#define PIVDEX_NOEXCEPT
#endif

/* Manager and service states (PivdexState, PivdexServiceState). */
#define PIVDEX_STATE_READY 0
#define PIVDEX_STATE_INITIALISING 1
#define PIVDEX_STATE_INACTIVE 2
#define PIVDEX_STATE_ERROR 3
#define PIVDEX_STATE_INVALID_CONFIGURATION 4

/* PivdexOpen: 0, or 2 when a service could not be loaded, or the error code
 * of the first service whose open failed, or 3 when nothing is configured.
 * A service that does not start leaves the others running (manager state 3);
 * it keeps its place, so the numbers behind it reach nobody until the next
 * open rather than shifting onto another service's channels. */
#define PIVDEX_OPEN_LOAD_FAILED 2
#define PIVDEX_OPEN_NOTHING_CONFIGURED 3

/* PivdexSetOutputImpulse. */
#define PIVDEX_IMPULSE_SET 0
#define PIVDEX_IMPULSE_NO_FREE_ENTRY 1 /* all 32 impulse entries run: nothing set */
#define PIVDEX_IMPULSE_UNMAPPED 2      /* no loaded service owns the output */

/* PivdexInstall. */
#define PIVDEX_INSTALL_DONE 0
#define PIVDEX_INSTALL_SOURCE_UNREADABLE 1
#define PIVDEX_INSTALL_NOT_A_SERVICE 2
#define PIVDEX_INSTALL_EXISTS 3
#define PIVDEX_INSTALL_CANNOT_CREATE 4
#define PIVDEX_INSTALL_CANNOT_REPLACE 5
#define PIVDEX_INSTALL_READ_ERROR 6
#define PIVDEX_INSTALL_WRITE_ERROR 7
#define PIVDEX_INSTALL_NO_MEMORY 8

/* Loads and opens every configured service. */
PIVDEX_API int32_t PivdexOpen(void) PIVDEX_NOEXCEPT;
/* Stops the impulse timer (outputs keep their values), closes and unloads
 * every service; state 2. */
PIVDEX_API void PivdexClose(void) PIVDEX_NOEXCEPT;
/* The manager's state when not 0, else the highest state of its services. */
PIVDEX_API int32_t PivdexState(void) PIVDEX_NOEXCEPT;

/* Reads and writes by global number; unmapped numbers read 0, writes do
 * nothing. */
PIVDEX_API int32_t PivdexGetInput(int32_t input) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexGetOutput(int32_t output) PIVDEX_NOEXCEPT;
PIVDEX_API void PivdexSetOutput(int32_t output, int32_t value) PIVDEX_NOEXCEPT;
/* Sets the output now and turns it back (to 1 when value is 0, else to 0)
 * durationMs + 55 ms later (at least 110 ms), on the next tick of the impulse
 * timer. A repeated impulse of the same output and value moves its end. */
PIVDEX_API int32_t PivdexSetOutputImpulse(int32_t output, int32_t value,
                                          uint32_t durationMs) PIVDEX_NOEXCEPT;
/* The impulse timer's tick; its arguments are those of a system timer
 * callback and are not read. */
PIVDEX_API void ImpulseTimerProc(void* window, uint32_t message, uintptr_t timerId,
                                 uint32_t time) PIVDEX_NOEXCEPT;

/* 1 when the handle's service is loaded and its channel is below the count
 * the service reports now (compared unsigned), else 0. */
PIVDEX_API int32_t PivdexIsInputAvailable(uint32_t service) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexIsOutputAvailable(uint32_t service) PIVDEX_NOEXCEPT;

/* Enumeration of the loaded services: the first returns the handle 0 of
 * service 0; the next returns the next loaded service's handle, or 0 at the
 * end (and starts over). */
PIVDEX_API uint32_t PivdexGetFirstService(void) PIVDEX_NOEXCEPT;
PIVDEX_API uint32_t PivdexGetNextService(void) PIVDEX_NOEXCEPT;

/* Service-level forwarding to the plug-in of the handle's service; a handle
 * whose service is not loaded gives 0 (PivdexServiceOpen: 2,
 * PivdexServiceState: 3). */
PIVDEX_API int32_t PivdexServiceGetName(uint32_t service, char* buffer,
                                        int32_t size) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexServiceGetNumberInputs(uint32_t service) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexServiceGetNumberOutputs(uint32_t service) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexServiceGetInfo(uint32_t service, uintptr_t argument) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexServiceConfig(uint32_t service, void* parentWindow) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexServiceOpen(uint32_t service) PIVDEX_NOEXCEPT;
PIVDEX_API void PivdexServiceClose(uint32_t service) PIVDEX_NOEXCEPT;
PIVDEX_API int32_t PivdexServiceState(uint32_t service) PIVDEX_NOEXCEPT;

/* The settings dialog, modal on parentWindow (the host's QWidget, or null);
 * an open manager is closed first and opened again afterwards. Shown only in
 * a Qt application and with the dialog library beside libpivdex.so (see
 * iomanager/dialogs); otherwise, and when the dialog ends other than with
 * "Schliessen", the configuration file is read again. */
PIVDEX_API void PivdexConfig(void* parentWindow) PIVDEX_NOEXCEPT;

/* Copies a plug-in file into the library's folder as NAME.IOS (PIVDEX_INSTALL_...). */
PIVDEX_API int32_t PivdexInstall(const char* path, int32_t replace) PIVDEX_NOEXCEPT;
/* 1 when the library's folder holds the plug-in file of that name. */
PIVDEX_API int32_t PivdexServiceInstalled(const char* name) PIVDEX_NOEXCEPT;
/* Deletes the plug-in file of that name from the library's folder. */
PIVDEX_API void PivdexUninstall(const char* name) PIVDEX_NOEXCEPT;

#ifdef __cplusplus
}
#endif
