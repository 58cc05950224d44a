/*
 * Tambrel, the communication library: the one public header of
 * libtambrel.so. Plain C functions, grouped by family; every name declared
 * here with TAMBREL_API is exported, and comm/exports.txt lists exactly
 * those names (the library's link step and its export test read that list).
 *
 * Records passed in are owned by the caller; blocks the library allocates
 * into them are released only by the library. No function blocks except
 * where its family says so, and none lets a C++ exception out.
 */
#ifndef TAMBREL_H
#define TAMBREL_H

#include <stdint.h>

#if defined(__GNUC__)
#define TAMBREL_API __attribute__((visibility("default")))
#else
#define TAMBREL_API
#endif

#ifdef __cplusplus
#define TAMBREL_NOEXCEPT noexcept
extern "C" {
#else
#define TAMBREL_NOEXCEPT
#endif

/* ---------------------------------------------------------------------
 * Library frame
 * ------------------------------------------------------------------ */

/* Copies the library banner, at most size - 1 characters and a zero;
 * returns the number of characters copied. */
TAMBREL_API int TambrelGetDllInfo(char* buffer, int size) TAMBREL_NOEXCEPT;

/* ---------------------------------------------------------------------
 * Timer family: millisecond deadlines on the 32-bit tick count, compared
 * modulo 2^32. A deadline is reached when it lies less than 2^31 ms in the
 * past; TimerStart never gives one less than 110 ms ahead.
 * ------------------------------------------------------------------ */

/* The tick count + interval + 55 ms (at least 110 ms, at most 0x7FFFFFFF
 * ms ahead), from the live tick count even while the time is frozen. */
TAMBREL_API uint32_t TimerStart(uint32_t interval) TAMBREL_NOEXCEPT;
/* deadline + interval, wrapping: moves a periodic deadline by one period. */
TAMBREL_API uint32_t TimerStartInterval(uint32_t deadline, uint32_t interval) TAMBREL_NOEXCEPT;
/* 1 when the deadline has been reached (frozen time while locked), else 0. */
TAMBREL_API int TimerTimeout(uint32_t deadline) TAMBREL_NOEXCEPT;
/* Freezes "now" for TimerTimeout on every thread; returns the frozen tick
 * count. Locks do not nest. */
TAMBREL_API uint32_t TimerLock(void) TAMBREL_NOEXCEPT;
/* Ends the frozen time, whatever number of TimerLock calls made it. */
TAMBREL_API void TimerUnlock(void) TAMBREL_NOEXCEPT;
/* 55: the resolution in ms that TimerStart adds to every interval. */
TAMBREL_API uint32_t TimerGetResolution(void) TAMBREL_NOEXCEPT;

/* ---------------------------------------------------------------------
 * Buffer family: a byte buffer whose record the caller owns and whose data
 * block the library owns. Preset size before first use; call BufferFree
 * before the record is discarded. A length of size + 1 marks an overflow.
 * While data is null every query answers as for an empty buffer.
 * ------------------------------------------------------------------ */

typedef struct BufferRecord {
    uint32_t position; /* read and write cursor */
    uint32_t length;   /* valid bytes; size + 1 after an overflow */
    uint32_t size;     /* capacity of the data block */
    int32_t station;   /* caller's tag: telegram kind, station address */
    uint8_t* data;     /* the block, null until first use */
} BufferRecord;

/* Position, length and station 0; allocates a zero-filled block of size
 * bytes when there is none (an existing block keeps its contents).
 * 1 when the record has a block afterwards, else 0. */
TAMBREL_API int BufferNew(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Position, length and station 0; the block is released. */
TAMBREL_API void BufferFree(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Stores the byte at the position and advances it; returns the new
 * position, size + 1 when the buffer is full (overflow), 0 when no block
 * could be allocated. */
TAMBREL_API uint32_t BufferPut(BufferRecord* buffer, uint8_t byte) TAMBREL_NOEXCEPT;
/* The byte at the position (0 to 255), advancing; 0 at the end. */
TAMBREL_API int BufferGet(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* As BufferGet without advancing. */
TAMBREL_API int BufferNext(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* 1 when no block or position >= length. */
TAMBREL_API int BufferEmpty(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* 1 when no block or length >= size. */
TAMBREL_API int BufferFull(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* 1 when no block or length > size. */
TAMBREL_API int BufferOverflow(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Position 0: rewind for reading back or rewriting. */
TAMBREL_API void BufferReset(BufferRecord* buffer) TAMBREL_NOEXCEPT;
TAMBREL_API int32_t BufferGetStation(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Stores the station; returns it. */
TAMBREL_API int32_t BufferSetStation(BufferRecord* buffer, int32_t station) TAMBREL_NOEXCEPT;
/* The length, 0 without a block. */
TAMBREL_API uint32_t BufferGetLength(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Length minus position (0 when the position is at or behind the length,
 * or without a block). */
TAMBREL_API uint32_t BufferRemain(BufferRecord* buffer) TAMBREL_NOEXCEPT;
TAMBREL_API uint32_t BufferGetPos(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Sets a position below size (raising the length to cover it); a position
 * at or above size changes nothing. Returns the position in force. */
TAMBREL_API uint32_t BufferSetPos(BufferRecord* buffer, uint32_t position) TAMBREL_NOEXCEPT;
TAMBREL_API uint32_t BufferGetSize(BufferRecord* buffer) TAMBREL_NOEXCEPT;
/* Resizes the block keeping its contents (new bytes zero); without a block
 * only the size is set. Either way the length and the position are brought
 * within the new size, the same size included: an overflow mark is cut to
 * the size it overflowed. Returns the size in force: the old one when the
 * block could not be reallocated (then nothing changes). */
TAMBREL_API uint32_t BufferSetSize(BufferRecord* buffer, uint32_t size) TAMBREL_NOEXCEPT;
/* The byte at the index when index < size and index < length, else 0. */
TAMBREL_API int BufferGetData(BufferRecord* buffer, uint32_t index) TAMBREL_NOEXCEPT;
/* Stores the byte at an index below size, raising the length to cover it;
 * returns the byte, or 0 when nothing was stored. */
TAMBREL_API int BufferSetData(BufferRecord* buffer, uint32_t index, uint8_t byte) TAMBREL_NOEXCEPT;
/* Sets the length, allocating the block first when there is none (as
 * BufferNew) and growing it when the length is above the size; returns the
 * length, or 0 when no block could be allocated or grown. */
TAMBREL_API uint32_t BufferSetLength(BufferRecord* buffer, uint32_t length) TAMBREL_NOEXCEPT;

/* ---------------------------------------------------------------------
 * Crc16 family: the reflected CRC-16 of x^16 + x^12 + x^5 + 1 (0x8408 in
 * reflected form), least-significant bit first, with the caller's preset
 * and no final inversion. Preset 0 gives CRC-16/KERMIT; preset 0xFFFF and
 * the caller inverting the result give the HDLC / X.25 frame check.
 * ------------------------------------------------------------------ */

typedef struct Crc16Record {
    uint16_t value;      /* the running CRC register */
    uint16_t preset;     /* what Crc16Reset loads; written by the caller */
    uint16_t polynomial; /* reflected form, 0x8408 for the CCITT polynomial */
} Crc16Record;

TAMBREL_API void Crc16SetPolynom(Crc16Record* crc, uint16_t polynomial) TAMBREL_NOEXCEPT;
/* The register becomes the preset. */
TAMBREL_API void Crc16Reset(Crc16Record* crc) TAMBREL_NOEXCEPT;
/* Adds one byte; returns the new register value. */
TAMBREL_API uint16_t Crc16Build(Crc16Record* crc, uint8_t byte) TAMBREL_NOEXCEPT;
TAMBREL_API uint16_t Crc16Get(Crc16Record* crc) TAMBREL_NOEXCEPT;

/* ---------------------------------------------------------------------
 * Ser family: serial ports 1 to 32 and the IrDA port 33. The handle is the
 * port number; 0 means failure. Each open port has a send thread, so the
 * send calls only queue; reads never wait in the driver. Port n is the
 * device named by key "COM<n>" of section "Ports" in Tambrel's settings
 * file (default /dev/ttyS<n-1>).
 * ------------------------------------------------------------------ */

#pragma pack(push, 1)
/* The serial parameter record: packed, 30 bytes, checked and corrected in
 * place by SerOpen and SerSetParams. */
typedef struct SerParams {
    uint16_t size;         /* record size, at most 30 */
    uint16_t port;         /* 1 to 32; 33 the IrDA port */
    uint32_t baud;         /* at most 115200 and a rate 115200 / n */
    int8_t dataBits;       /* 5 to 8 */
    char parity;           /* 'N', 'E', 'O', 'M' or 'S'; 0 also means none */
    int8_t stopBits;       /* 1 or 2 */
    int8_t handshake;      /* one of SER_HANDSHAKE_... */
    uint8_t xonChar;       /* SER_XON by default */
    uint8_t xoffChar;      /* SER_XOFF by default */
    uint32_t outQueueSize; /* the send buffer, at most 32767 */
    uint32_t inQueueSize;  /* at most 32767 */
    uint32_t xoffLimit;    /* at most the input queue size */
    uint32_t xonLimit;     /* at most the input queue size */
} SerParams;
#pragma pack(pop)

/* The handshake of SerParams: who paces the line. */
#define SER_HANDSHAKE_NONE 0
#define SER_HANDSHAKE_RTS_CTS 1
#define SER_HANDSHAKE_XON_XOFF 2
#define SER_HANDSHAKE_DTR_DSR 3

/* The flow-control characters: the record's defaults, and what
 * SER_CONTROL_SEND_XON and SER_CONTROL_SEND_XOFF send whatever it holds. */
#define SER_XON 17
#define SER_XOFF 19

#ifdef __cplusplus
static_assert(sizeof(SerParams) == 30, "SerParams is a packed 30-byte record");
#else
_Static_assert(sizeof(SerParams) == 30, "SerParams is a packed 30-byte record");
#endif

/* The flag word of SerOpen, SerSetParams and ParOpen. The low five bits are
 * errors (nothing was opened or changed); the others report values that
 * were corrected and written back into the caller's record. */
#define TAMBREL_FLAG_BAD_PORT 0x0001u
#define TAMBREL_FLAG_ALREADY_OPEN 0x0002u
#define TAMBREL_FLAG_NOT_OPENABLE 0x0004u
#define TAMBREL_FLAG_REFUSED 0x0010u
#define TAMBREL_FLAG_ERRORS 0x001Fu
#define TAMBREL_FLAG_BAUD 0x0100u
#define TAMBREL_FLAG_DATA_BITS 0x0200u
#define TAMBREL_FLAG_STOP_BITS 0x0400u
#define TAMBREL_FLAG_PARITY 0x0800u
#define TAMBREL_FLAG_HANDSHAKE 0x1000u
#define TAMBREL_FLAG_INPUT_QUEUE 0x2000u
#define TAMBREL_FLAG_OUTPUT_QUEUE 0x4000u

/* Checks and corrects the record, opens the port and returns its handle,
 * or 0; the flag word goes to *flags. A baud rate of 0 is refused. */
TAMBREL_API int SerOpen(SerParams* params, uint32_t* flags) TAMBREL_NOEXCEPT;
/* Applies a corrected record to an open port; returns the flag word (0
 * when nothing needed correcting). An unchanged record changes nothing. */
TAMBREL_API uint32_t SerSetParams(int handle, SerParams* params) TAMBREL_NOEXCEPT;
/* Copies the first params->size bytes of the last stored record of a port
 * 1 to 32 (open or not) and returns 1; 0 for a size above 30. */
TAMBREL_API int SerGetParams(int handle, SerParams* params) TAMBREL_NOEXCEPT;
/* Lowers RTS and DTR, drops queued data and closes the port; waits at most
 * 1000 ms for the send thread. */
TAMBREL_API void SerClose(int handle) TAMBREL_NOEXCEPT;
/* Queues one byte, waiting for room at most as long as the line needs to
 * send a full send buffer plus one second: 1 when queued, 0 when not. */
TAMBREL_API int SerSendChar(int handle, uint8_t byte) TAMBREL_NOEXCEPT;
/* Queues the bytes in pieces as room comes free; returns the number queued,
 * fewer than count only when no room came within the bound of SerSendChar. */
TAMBREL_API int SerSendBuffer(int handle, const uint8_t* bytes, int count) TAMBREL_NOEXCEPT;
/* Free room in the send buffer, in bytes (1024 for the IrDA port). */
TAMBREL_API int SerSendReady(int handle) TAMBREL_NOEXCEPT;
/* Nonzero when nothing is queued, no write is outstanding and the driver
 * has sent its output queue. */
TAMBREL_API int SerSendDone(int handle) TAMBREL_NOEXCEPT;
/* Drops queued output and aborts the driver's output. */
TAMBREL_API void SerSendFlush(int handle) TAMBREL_NOEXCEPT;
/* Received bytes waiting, the byte held ahead included. */
TAMBREL_API int SerReceiveReady(int handle) TAMBREL_NOEXCEPT;
/* The next received byte, waiting at most 1000 ms; -1 when none came. */
TAMBREL_API int SerReceiveChar(int handle) TAMBREL_NOEXCEPT;
/* The next received byte without taking it; 0 when none is waiting. */
TAMBREL_API int SerReceiveNext(int handle) TAMBREL_NOEXCEPT;
/* The same as SerReceiveNext. */
TAMBREL_API int SerReceiveLast(int handle) TAMBREL_NOEXCEPT;
/* Takes up to size waiting bytes without waiting; returns the count. */
TAMBREL_API int SerReceiveBuffer(int handle, uint8_t* buffer, int size) TAMBREL_NOEXCEPT;
/* Clears the driver's input queue; a byte already held ahead stays. */
TAMBREL_API void SerReceiveFlush(int handle) TAMBREL_NOEXCEPT;
/* The command of SerControl: any of these action bits, carried out in this
 * order, and at most one query in bits 8 to 11. */
#define SER_CONTROL_RTS_ON 0x0001u
#define SER_CONTROL_DTR_ON 0x0002u
#define SER_CONTROL_RTS_OFF 0x0004u
#define SER_CONTROL_DTR_OFF 0x0008u
#define SER_CONTROL_BREAK_ON 0x0010u
#define SER_CONTROL_BREAK_OFF 0x0020u
#define SER_CONTROL_RESUME 0x1000u /* output held by SER_CONTROL_HOLD goes on */
#define SER_CONTROL_HOLD 0x2000u
#define SER_CONTROL_SEND_XON 0x4000u /* ahead of the send buffer */
#define SER_CONTROL_SEND_XOFF 0x8000u
#define SER_QUERY_MASK 0x0F00u
/* Queries and what they answer when the line or state is on (else 0). */
#define SER_QUERY_RTS 0x0100u            /* 1, as last set */
#define SER_QUERY_DTR 0x0200u            /* 1, as last set */
#define SER_QUERY_CTS 0x0300u            /* SER_LINE_CTS */
#define SER_QUERY_DSR 0x0400u            /* SER_LINE_DSR */
#define SER_QUERY_BREAK_RECEIVED 0x0500u /* SER_LINE_BREAK_RECEIVED */
#define SER_QUERY_RING 0x0600u           /* SER_LINE_RING */
#define SER_QUERY_CARRIER 0x0700u        /* SER_LINE_CARRIER */
#define SER_QUERY_BREAK_SET 0x0800u      /* 1 */
#define SER_LINE_CTS 0x10
#define SER_LINE_DSR 0x20
#define SER_LINE_BREAK_RECEIVED 0x10
#define SER_LINE_RING 0x40
#define SER_LINE_CARRIER 0x80

/* Sets line states and answers a query, both by the SER_CONTROL_... and
 * SER_QUERY_... bits above; 0 without a query. */
TAMBREL_API int SerControl(int handle, uint32_t command) TAMBREL_NOEXCEPT;

/* The bits of SerState. */
#define SER_STATE_INPUT_OVERFLOW 0x01
#define SER_STATE_OVERRUN 0x02
#define SER_STATE_PARITY 0x04
#define SER_STATE_FRAMING 0x08
#define SER_STATE_SEND_BUFFER_FULL 0x20
#define SER_STATE_OUTPUT_HELD 0x40 /* by CTS or DSR */

/* Line errors since the last status read, and the send side now: the
 * SER_STATE_... bits. */
TAMBREL_API int SerState(int handle) TAMBREL_NOEXCEPT;
/* Copies the family's banner, at most size - 1 characters and a zero. */
TAMBREL_API int SerGetInfo(char* buffer, int size) TAMBREL_NOEXCEPT;
/* 1300. */
TAMBREL_API int SerGetVersion(void) TAMBREL_NOEXCEPT;
/* 0: no UART type is known. */
TAMBREL_API int SerGetChip(int handle) TAMBREL_NOEXCEPT;
/* For an open port 1 to 32 and size at most 12: the first size bytes of the
 * 12-byte hardware record, result 1; else 0. */
TAMBREL_API int SerGetHardwareInfo(int handle, void* buffer, int size) TAMBREL_NOEXCEPT;
/* The device of serial port n as the settings file gives it, at most
 * size - 1 characters and a zero; returns the characters copied (0 for a
 * port outside 1 to 33). */
TAMBREL_API int SerGetDevicePath(int port, char* buffer, int size) TAMBREL_NOEXCEPT;
/* 1 when the trace viewer asks for serial data. */
TAMBREL_API int SerLineMonitorOn(void) TAMBREL_NOEXCEPT;
/* The direction of a line-monitor entry. */
#define SER_MONITOR_SENT 0x10
#define SER_MONITOR_RECEIVED 0x20

/* Takes the oldest line-monitor entry: 1 with the byte and its direction
 * (SER_MONITOR_...), 0 when off or empty. PINs and passwords of commands
 * that carry them are recorded as '*'. */
TAMBREL_API int SerLineMonitor(uint8_t* byte, uint16_t* flags) TAMBREL_NOEXCEPT;

/* ---------------------------------------------------------------------
 * Modem family: a Hayes modem layer on an open serial port; the handle is
 * the port's. Commands are queued and sent in pieces ("~" a pause of 3 s,
 * "^X" a control character) while the caller polls; received characters
 * are matched against 16 fixed answers and 8 caller prompts.
 * ------------------------------------------------------------------ */

#define MODEM_RESULT_OK 0x100u
#define MODEM_RESULT_CONNECT 0x200u
#define MODEM_RESULT_RING 0x300u
#define MODEM_RESULT_NO_CARRIER 0x400u
#define MODEM_RESULT_ERROR 0x500u
#define MODEM_RESULT_NO_DIALTONE 0x600u
#define MODEM_RESULT_BUSY 0x700u
#define MODEM_RESULT_NO_ANSWER 0x800u
#define MODEM_RESULT_VOICE 0x900u
#define MODEM_RESULT_DELAYED 0xA00u
#define MODEM_RESULT_NO_MORE_DIALLING 0xB00u
#define MODEM_RESULT_CARRIER 0xC00u
#define MODEM_RESULT_COMPRESSION 0xD00u
#define MODEM_RESULT_PROTOCOL 0xE00u
#define MODEM_RESULT_DIAL_LOCKED 0xF00u
#define MODEM_RESULT_RINGING 0x1000u
/* User prompt n (1 to 8) gives n * MODEM_RESULT_PROMPT. */
#define MODEM_RESULT_PROMPT 0x10000u
/* The result for handle 0, a line without a modem. */
#define MODEM_RESULT_OFFLINE 0x80000000u

/* Opens port 1 to 32 (1 stop bit, XON 17, XOFF 19, queues 32000, limits
 * 320) and attaches the modem layer; the handle or 0 with the flag word. */
TAMBREL_API int ModemOpen(int port, uint32_t baud, int dataBits, char parity, int handshake,
                          uint32_t* flags) TAMBREL_NOEXCEPT;
/* Attaches the modem layer to an open port: the handle, 0 for handle 0 or
 * an entry already attached. */
TAMBREL_API int ModemConnectSer(int handle) TAMBREL_NOEXCEPT;
/* Detaches the modem layer; the port stays open. */
TAMBREL_API void ModemDisconnectSer(int handle) TAMBREL_NOEXCEPT;
/* Detaches and closes the port of an attached entry. */
TAMBREL_API void ModemClose(int handle) TAMBREL_NOEXCEPT;
/* Queues a command text and sends what is due: 1 when queued, 0 when the
 * text is null or would make the queue longer than 254 characters (then
 * nothing of it is queued). */
TAMBREL_API int ModemSendCommand(int handle, const char* text) TAMBREL_NOEXCEPT;
/* Sends the next due piece of the queue; call it on every step. */
TAMBREL_API void ModemPoll(int handle) TAMBREL_NOEXCEPT;
/* Empties the queue and ends a running pause. */
TAMBREL_API void ModemFlushCommand(int handle) TAMBREL_NOEXCEPT;
/* 1 when the queue is empty (handed to the port counts as sent). */
TAMBREL_API int ModemSendCommandDone(int handle) TAMBREL_NOEXCEPT;
/* Forgets every partial and unreported match. */
TAMBREL_API void ModemResultReset(int handle) TAMBREL_NOEXCEPT;
/* Reads waiting characters: a result code, the character after a DLE (0
 * to 255), 0 while nothing is recognised, MODEM_RESULT_OFFLINE for 0. */
TAMBREL_API uint32_t ModemResult(int handle) TAMBREL_NOEXCEPT;
/* 1 when a matched, unreported pattern has a code bit in the mask. */
TAMBREL_API int ModemResultTriggered(int handle, uint32_t mask) TAMBREL_NOEXCEPT;
/* Collects received characters up to the terminator (not stored), size
 * characters or 1000 ms of silence; the buffer needs size + 1 bytes.
 * Returns the number stored. */
TAMBREL_API int ModemResponse(int handle, char* buffer, int size, char terminator) TAMBREL_NOEXCEPT;
/* Sets prompt n (code n * 0x10000, n 1 to 8) to the first 39 characters of
 * text (null clears it) and resets the matches. */
TAMBREL_API void ModemSetUserPrompt(int handle, uint32_t code, const char* text) TAMBREL_NOEXCEPT;

/* ---------------------------------------------------------------------
 * Par family: parallel ports 1 to 4. Buffered access writes the printer
 * device (key "LPT<n>" of section "Ports", default /dev/lp<n-1>); direct
 * access reads and writes the data, status and control registers through
 * ppdev (key "PARPORT<n>", default /dev/parport<n-1>) once the port's base
 * address is known (section "386Enh", key "LPT<n>Base"; 0x378 and 0x278 for
 * LPT1 and LPT2, 0 = no direct access).
 * ------------------------------------------------------------------ */

/* Opens the printer device: the port number, or 0 with 0x0001 (port
 * outside 1 to 4), 0x0002 (already open) or 0x0004 (not openable). */
TAMBREL_API int ParOpen(int port, uint32_t* flags) TAMBREL_NOEXCEPT;
TAMBREL_API void ParClose(int port) TAMBREL_NOEXCEPT;
/* Writes one byte, waiting at most 1000 ms for the printer to take it: 1
 * when written, else 0 (and the time-out is reported by ParState). */
TAMBREL_API int ParSendChar(int port, uint8_t byte) TAMBREL_NOEXCEPT;
/* ParSendChar for each byte until one fails; returns the number written. */
TAMBREL_API int ParSendBuffer(int port, const uint8_t* bytes, int count) TAMBREL_NOEXCEPT;
/* Command bit 0x0001 resets the printer; the selector in bits 8 to 11
 * answers 1 or 0: 0x200 not selected, 0x300 out of paper, 0x400 I/O error. */
TAMBREL_API int ParControl(int port, uint32_t command) TAMBREL_NOEXCEPT;
/* 1 I/O error, 2 time-out, 4 not selected, 8 out of paper, combined; the
 * error flags are cleared by the read. */
TAMBREL_API int ParState(int port) TAMBREL_NOEXCEPT;
/* The data register; 0 without base address. */
TAMBREL_API int ParDirectIn(int port) TAMBREL_NOEXCEPT;
TAMBREL_API int ParReadChar(int port) TAMBREL_NOEXCEPT;
TAMBREL_API void ParDirectOut(int port, uint8_t byte) TAMBREL_NOEXCEPT;
/* The status register; 0 without base address. */
TAMBREL_API int ParDirectState(int port) TAMBREL_NOEXCEPT;
/* Writes the control register (bit 0x20: data register reads input). */
TAMBREL_API void ParDirectSetState(int port, uint8_t byte) TAMBREL_NOEXCEPT;
/* Sets or clears bit 0x20 of the control register. */
TAMBREL_API void ParSetDataDirection(int port, int input) TAMBREL_NOEXCEPT;
/* For an open port and size at most 4: the first size bytes of the record
 * (16-bit size 4, 16-bit base address), result 1; else 0. */
TAMBREL_API int ParGetHardwareInfo(int port, void* buffer, int size) TAMBREL_NOEXCEPT;
TAMBREL_API int ParGetInfo(char* buffer, int size) TAMBREL_NOEXCEPT;
/* 256. */
TAMBREL_API int ParGetVersion(void) TAMBREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAMBREL_H */
