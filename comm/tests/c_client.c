/* A C client of libtambrel.so: it sees only the public header, links the
 * shared library and calls every function of the library frame, Timer,
 * Buffer and Crc16 families once through the real exports; of the port
 * families it checks the record layout and the answers that need no device. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "comm/tambrel.h"

/* Counted by CHECK and turned into the exit status by main. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement, so it also works before an else. A failed
   check is printed and counted but does not stop the run, so one run shows all failures. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void CheckLibraryFrame(void) {
    char banner[128];
    char cut[10];
    /* The result leaves out the closing zero, whereas the size passed in includes it: 10 bytes
       give 9 characters below. */
    CHECK(TambrelGetDllInfo(banner, (int)sizeof banner) == 35);
    CHECK(strcmp(banner, "Tambrel/WNT V6.40.001 * 22-Jan-2007") == 0);
    CHECK(TambrelGetDllInfo(cut, (int)sizeof cut) == 9);
    CHECK(strcmp(cut, "Tambrel/W") == 0);
}

static void CheckTimers(void) {
    uint32_t now;
    uint32_t deadline;
    CHECK(TimerGetResolution() == 55);
    /* TimerLock freezes the library's time and returns it, which makes the comparisons one tick
       either side of `now` exact. */
    now = TimerLock();
    /* A deadline counts as passed at its own tick, not one tick later. */
    CHECK(TimerTimeout(now) == 1);
    CHECK(TimerTimeout(now - 1) == 1);
    CHECK(TimerTimeout(now + 1) == 0);
    deadline = TimerStart(0);
    /* Even an interval of 0 gives at least two steps of the 55 ms resolution, 110 ms. The unsigned
       difference stays right when the tick count wraps between the two values; up to a minute of
       slack is accepted above the minimum. */
    CHECK(deadline - now >= 110 && deadline - now < 110 + 60000);
    CHECK(TimerTimeout(deadline) == 0);
    /* Adds to the given deadline and not to the current time, so a chain of intervals does not
       drift. */
    CHECK(TimerStartInterval(deadline, 1000) == deadline + 1000);
    /* 0xFFFFFF00 + 0x200 passes 32 bits and wraps to 0x100, as the tick count itself does. */
    CHECK(TimerStartInterval(0xFFFFFF00u, 0x200) == 0x100);
    TimerUnlock();
    CHECK(TimerTimeout(now - 1) == 1);
}

static void CheckBuffer(void) {
    BufferRecord buffer;
    memset(&buffer, 0, sizeof buffer);
    /* The one field a caller must fill in; the memset has made `data` null, which means no block
       yet. */
    buffer.size = 4;
    CHECK(BufferEmpty(&buffer) == 1 && BufferFull(&buffer) == 1 && BufferOverflow(&buffer) == 1);
    CHECK(BufferNew(&buffer) == 1 && buffer.data != NULL);
    CHECK(BufferSetStation(&buffer, 7) == 7 && BufferGetStation(&buffer) == 7);
    CHECK(BufferPut(&buffer, 'A') == 1);
    CHECK(BufferPut(&buffer, 'B') == 2);
    /* Both bytes lie before the position, so there is nothing to read until the reset. */
    CHECK(BufferEmpty(&buffer) == 1);
    BufferReset(&buffer);
    CHECK(BufferGetPos(&buffer) == 0 && BufferGetLength(&buffer) == 2 &&
          BufferRemain(&buffer) == 2);
    CHECK(BufferNext(&buffer) == 'A' && BufferGet(&buffer) == 'A' && BufferGet(&buffer) == 'B');
    CHECK(BufferGet(&buffer) == 0);
    /* Position 3 is the last index of four, so the length becomes 4 and the buffer counts as full
       although index 2 was not written. */
    CHECK(BufferSetPos(&buffer, 3) == 3 && BufferGetLength(&buffer) == 4 &&
          BufferFull(&buffer) == 1);
    /* Fills the last place and leaves the length at 4; the next put finds no room and returns the
       mark, 5. */
    CHECK(BufferPut(&buffer, 'D') == 4);
    CHECK(BufferPut(&buffer, 'E') == 5 && BufferOverflow(&buffer) == 1);
    CHECK(BufferGetData(&buffer, 3) == 'D' && BufferSetData(&buffer, 2, 'C') == 'C');
    CHECK(BufferSetSize(&buffer, 8) == 8 && BufferGetSize(&buffer) == 8);
    CHECK(BufferSetLength(&buffer, 16) == 16 && BufferGetSize(&buffer) == 16);
    /* The first byte has survived both enlargements, and the new end is filled with zeros. */
    CHECK(BufferGetData(&buffer, 0) == 'A' && BufferGetData(&buffer, 15) == 0);
    BufferFree(&buffer);
    CHECK(buffer.data == NULL && BufferGetLength(&buffer) == 0);
}

static void CheckCrc16(void) {
    static const char digits[] = "123456789";
    Crc16Record crc;
    size_t i;
    uint16_t inverted;
    memset(&crc, 0, sizeof crc);
    Crc16SetPolynom(&crc, 0x8408);
    crc.preset = 0xFFFF;
    /* The preset is only a stored field; Crc16Reset copies it into the running value, so it has to
       be set first. */
    Crc16Reset(&crc);
    CHECK(Crc16Get(&crc) == 0xFFFF);
    for (i = 0; i < 9; ++i) {
        Crc16Build(&crc, (uint8_t)digits[i]);
    }
    CHECK(Crc16Get(&crc) == 0x6F91);
    /* The exclusive or is calculated as an int, so the result is cast back to 16 bits: 0x6F91
       becomes 0x906E. */
    inverted = (uint16_t)(Crc16Get(&crc) ^ 0xFFFFu);
    CHECK(inverted == 0x906E);
}

static void CheckPortFamilies(void) {
    SerParams params;
    uint32_t flags = 0;
    char info[64];
    /* The layout a C caller fills: XOFF limit before XON limit. */
    CHECK(sizeof params == 30);
    /* Caller and library are compiled separately and share this record by its offsets alone, so a
       different packing on either side would shift the fields. */
    CHECK(offsetof(SerParams, outQueueSize) == 14);
    CHECK(offsetof(SerParams, xoffLimit) == 22 && offsetof(SerParams, xonLimit) == 26);
    memset(&params, 0, sizeof params);
    params.size = 30;
    params.port = 34;
    /* Ports 34 and 33 are both refused with 0; only the flag tells a number out of range from a
       port that cannot be opened. */
    CHECK(SerOpen(&params, &flags) == 0 && flags == TAMBREL_FLAG_BAD_PORT);
    params.port = 33;
    CHECK(SerOpen(&params, &flags) == 0 && flags == TAMBREL_FLAG_NOT_OPENABLE);
    CHECK(SerGetInfo(info, (int)sizeof info) == 42);
    CHECK(strcmp(info, "Tambrel-Serial/Win32/M V5.20 * 07-Jul-2005") == 0);
    /* Handle 0 is what a failed open returns, so polling it must give a definite answer. */
    CHECK(ModemResult(0) == MODEM_RESULT_OFFLINE);
    CHECK(ParOpen(5, &flags) == 0 && flags == TAMBREL_FLAG_BAD_PORT);
    CHECK(ParGetInfo(info, (int)sizeof info) == 42);
    CHECK(strcmp(info, "Tambrel-Parallel/Win32 V1.00 * 17-Nov-1998") == 0);
}

int main(void) {
    CheckLibraryFrame();
    CheckPortFamilies();
    CheckTimers();
    CheckBuffer();
    CheckCrc16();
    /* A nonzero exit status is what reports the failure to whatever runs this program. */
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
