/*
 * The telegram modules: byte-level protocol drivers with a plain C
 * interface, the one public header of libtelegram.so. Each family owns up
 * to 20 open instances (handles 1 to 20); an instance runs one protocol
 * automaton over one transport and lets its caller exchange whole telegrams
 * (a kind code and a block of bytes) with the far end, without seeing
 * framing, checksums, acknowledgements or time-outs.
 *
 *   family         protocol   transport                name
 *   tapTel         TAP        Tambrel serial port      "TAP V2.10"
 *   TapProtTel     TAP        connection data channel  "TAP V2.10"
 *   ucpTel         UCP/EMI    Tambrel serial port      "UCP V1.00"
 *   UcpProtTel     UCP/EMI    connection data channel  "UCP V1.01"
 *   VezoTel        VEZO host  Tambrel serial port      "VEZO * V1.00 31-Jul-2001"
 *   IEC870ProtTel  FT 1.2     connection data channel  "IEC870 V1.00 DIN EN 60 870-5-1,
 *                                                       DIN EN 60 870-5-2" (one line)
 *
 * The automaton runs only inside the calls: every query (SendReady,
 * SendDone, SendState, ReceiveReady, ReceiveReadyLength, ReceiveState)
 * first runs it for at most 1000 steps with Tambrel's time base frozen, so
 * time-outs are noticed only while the caller polls. Send and Receive wait
 * by running it, never longer than a bound above the protocol's longest
 * exchange; then they fail (0).
 *
 * A handle that is not open answers as a closed slot: SendReady 0,
 * SendDone 1, SendState 15, ReceiveReady 0, ReceiveReadyLength 0 (length
 * 0), ReceiveState 15, Send 0, Receive 0, PutSetup 0, GetSetup 0; Reset and
 * Close do nothing. Every name declared here is exported; exports.txt lists
 * them. No function lets a C++ exception out; none takes a lock: an
 * instance belongs to one thread at a time.
 *
 * The connection families take a pointer to the connection's data channel:
 * in C++ the `telegram::ConnectionDataChannel` subobject of the connection
 * (server/lines/telegram/connection_data_channel.h), converted to void*.
 */
#ifndef TELEGRAM_H
#define TELEGRAM_H

#include <stdint.h>

#include "comm/tambrel.h"

#if defined(__GNUC__)
#define TELEGRAM_API __attribute__((visibility("default")))
#else
#define TELEGRAM_API
#endif

#ifdef __cplusplus
#define TELEGRAM_NOEXCEPT noexcept
extern "C" {
#else
#define TELEGRAM_NOEXCEPT
#endif

/* The version every family reports. */
#define TELEGRAM_VERSION 1024

/* The answer of SendState and ReceiveState for a handle that is not open. */
#define TELEGRAM_STATE_CLOSED 15

/* TAP kind codes of Send. Received TAP telegrams have kind 0: a block the
 * terminal sent, or its response text to a block. */
#define TAP_KIND_BLOCK 0
#define TAP_KIND_LOGON 1  /* data: the password, may be empty */
#define TAP_KIND_LOGOFF 2 /* data: ignored */

/* TAP send states: 0 done (log-on accepted, block acknowledged), 1 busy,
 * 2 logged off, 10 block failed (refused four times, not answered, or
 * holding a framing character) or log-off not confirmed, 12 log-on
 * failed, 20 block refused with RS. Receive states: 0 delivered, 1
 * receiving, 10 too long, wrong checksum or wrong end, 13 not complete in
 * time. TAP setup bytes: 0 the log-on answer time, 1 the block answer
 * time, in seconds (defaults 5 and 20). */

/* UCP: the kind code is the transaction reference number, 0 to 99. Send
 * states: 0 written, 1 writing. Receive states: 0 delivered, 1 receiving,
 * 10 body longer than the buffer, 13 frame not complete within 2000 ms. The
 * largest body is 1024 bytes (ucpTel) or 32000 bytes (UcpProtTel). */

/* VEZO host link: blocks opened by STX and the partner's DLE, DLE doubled
 * in the data, DLE ETX and the block check, accepted with DLE. Kinds are
 * ignored on sending and 0 on receiving; at most 1024 bytes. Send states:
 * 0 accepted (and initial), 1 sending, 11 an attempt failed and the next
 * is under way, 12 failed after four attempts. The receive state stays 0. */

/* IEC 60870-5 FT 1.2: the telegram is the user bytes of a frame, 2 bytes
 * as a fixed frame, 3 to 255 as a variable one. Kinds are ignored on
 * sending and 0 on receiving. Send states: 0 written (and initial), 1
 * writing, 10 not sent (shorter than 2 or longer than 255 bytes). The
 * receive state stays 0. */

/* ---------------------------------------------------------------------
 * The operations, shown for tapTel; every family has the same under its
 * own prefix. Open takes a Tambrel port handle in the serial families and a
 * data channel pointer in the connection families; only the serial
 * families have OpenSer. VezoTel has no IsOpen; only the TAP and UCP
 * families have InitModule and ExitModule.
 *
 * GetName(buffer, size): the module name, at most size - 1 characters and
 *     a zero.
 * GetVersion(): TELEGRAM_VERSION.
 * Open(transport, callerValue): a handle 1 to 20, 0 when all 20 are taken
 *     or no memory is left. The caller value is kept and never read.
 * OpenSer(params, callerValue, error): opens the port with SerOpen, whose
 *     flag word goes to *error (0 first), and owns it: Close closes it.
 *     0 when the port does not open.
 * IsOpen(handle): 1 when the handle is open.
 * Reset(handle): abandons any transfer: both slots emptied, the automaton
 *     idle with its initial states; the setup stays.
 * Close(handle): ends the instance and frees its handle.
 * SendReady(handle): 1 when the caller may hand over the next telegram.
 * SendDone(handle): 1 when every telegram handed over has been finished
 *     (it turns 1 only after the automaton has come back to idle).
 * SendState(handle), ReceiveState(handle): the protocol's progress values.
 * Send(handle, kind, data, length): waits for SendReady, then stores a copy
 *     of the telegram; 0 when the wait ran out, no memory is left or the
 *     protocol refuses the telegram outright.
 * ReceiveReady(handle): 1 when a received telegram waits.
 * ReceiveReadyLength(handle, length): as ReceiveReady; *length is the
 *     waiting telegram's length (0 when none).
 * Receive(handle, buffer, kind, size): waits for a telegram, copies at most
 *     size bytes of it, writes its kind and releases it; returns its full
 *     length (0 when the wait ran out).
 * PutSetup(handle, data, length): replaces the setup bytes, then Reset.
 * GetSetup(handle, buffer, size): copies at most size setup bytes; returns
 *     the setup length.
 * InitModule(): the engine's start: the family's table empty.
 * ExitModule(): the engine's stop: every open instance closed.
 * ------------------------------------------------------------------ */

TELEGRAM_API void tapTelGetName(char* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelGetVersion(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelOpen(int port, intptr_t callerValue) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelOpenSer(SerParams* params, intptr_t callerValue,
                               int* error) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelIsOpen(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void tapTelReset(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void tapTelClose(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelSendReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelSendDone(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelSendState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelSend(int handle, int32_t kind, const void* data,
                            uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelReceiveReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelReceiveReadyLength(int handle, uint32_t* length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelReceiveState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t tapTelReceive(int handle, void* buffer, int32_t* kind,
                                    uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int tapTelPutSetup(int handle, const void* data, uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t tapTelGetSetup(int handle, void* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API void tapTelInitModule(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API void tapTelExitModule(void) TELEGRAM_NOEXCEPT;

TELEGRAM_API void TapProtTelGetName(char* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelGetVersion(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelOpen(void* connection, intptr_t callerValue) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelIsOpen(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void TapProtTelReset(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void TapProtTelClose(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelSendReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelSendDone(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelSendState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelSend(int handle, int32_t kind, const void* data,
                                uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelReceiveReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelReceiveReadyLength(int handle, uint32_t* length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelReceiveState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t TapProtTelReceive(int handle, void* buffer, int32_t* kind,
                                        uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int TapProtTelPutSetup(int handle, const void* data,
                                    uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t TapProtTelGetSetup(int handle, void* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API void TapProtTelInitModule(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API void TapProtTelExitModule(void) TELEGRAM_NOEXCEPT;

TELEGRAM_API void ucpTelGetName(char* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelGetVersion(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelOpen(int port, intptr_t callerValue) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelOpenSer(SerParams* params, intptr_t callerValue,
                               int* error) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelIsOpen(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void ucpTelReset(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void ucpTelClose(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelSendReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelSendDone(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelSendState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelSend(int handle, int32_t kind, const void* data,
                            uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelReceiveReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelReceiveReadyLength(int handle, uint32_t* length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelReceiveState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t ucpTelReceive(int handle, void* buffer, int32_t* kind,
                                    uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int ucpTelPutSetup(int handle, const void* data, uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t ucpTelGetSetup(int handle, void* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API void ucpTelInitModule(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API void ucpTelExitModule(void) TELEGRAM_NOEXCEPT;

TELEGRAM_API void UcpProtTelGetName(char* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelGetVersion(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelOpen(void* connection, intptr_t callerValue) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelIsOpen(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void UcpProtTelReset(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void UcpProtTelClose(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelSendReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelSendDone(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelSendState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelSend(int handle, int32_t kind, const void* data,
                                uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelReceiveReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelReceiveReadyLength(int handle, uint32_t* length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelReceiveState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t UcpProtTelReceive(int handle, void* buffer, int32_t* kind,
                                        uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int UcpProtTelPutSetup(int handle, const void* data,
                                    uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t UcpProtTelGetSetup(int handle, void* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API void UcpProtTelInitModule(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API void UcpProtTelExitModule(void) TELEGRAM_NOEXCEPT;

TELEGRAM_API void VezoTelGetName(char* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelGetVersion(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelOpen(int port, intptr_t callerValue) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelOpenSer(SerParams* params, intptr_t callerValue,
                                int* error) TELEGRAM_NOEXCEPT;
TELEGRAM_API void VezoTelReset(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void VezoTelClose(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelSendReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelSendDone(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelSendState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelSend(int handle, int32_t kind, const void* data,
                             uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelReceiveReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelReceiveReadyLength(int handle, uint32_t* length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelReceiveState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t VezoTelReceive(int handle, void* buffer, int32_t* kind,
                                     uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int VezoTelPutSetup(int handle, const void* data, uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t VezoTelGetSetup(int handle, void* buffer, uint32_t size) TELEGRAM_NOEXCEPT;

TELEGRAM_API void IEC870ProtTelGetName(char* buffer, uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelGetVersion(void) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelOpen(void* connection, intptr_t callerValue) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelIsOpen(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void IEC870ProtTelReset(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API void IEC870ProtTelClose(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelSendReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelSendDone(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelSendState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelSend(int handle, int32_t kind, const void* data,
                                   uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelReceiveReady(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelReceiveReadyLength(int handle, uint32_t* length) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelReceiveState(int handle) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t IEC870ProtTelReceive(int handle, void* buffer, int32_t* kind,
                                           uint32_t size) TELEGRAM_NOEXCEPT;
TELEGRAM_API int IEC870ProtTelPutSetup(int handle, const void* data,
                                       uint32_t length) TELEGRAM_NOEXCEPT;
TELEGRAM_API uint32_t IEC870ProtTelGetSetup(int handle, void* buffer,
                                            uint32_t size) TELEGRAM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TELEGRAM_H */
