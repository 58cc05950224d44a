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
/* Resizes the block keeping its contents (new bytes zero), bringing length
 * and position within the new size. Returns the size in force: the old one
 * when the block could not be reallocated. */
TAMBREL_API uint32_t BufferSetSize(BufferRecord* buffer, uint32_t size) TAMBREL_NOEXCEPT;
/* The byte at the index when index < size and index < length, else 0. */
TAMBREL_API int BufferGetData(BufferRecord* buffer, uint32_t index) TAMBREL_NOEXCEPT;
/* Stores the byte at an index below size, raising the length to cover it;
 * returns the byte, or 0 when nothing was stored. */
TAMBREL_API int BufferSetData(BufferRecord* buffer, uint32_t index, uint8_t byte) TAMBREL_NOEXCEPT;
/* Sets the length, growing the block when it is above the size; returns
 * the length, or 0 when the record has no block. */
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

#ifdef __cplusplus
}
#endif

#endif /* TAMBREL_H */
