/* A C client of libtelegram.so: it sees only the public header, links the
 * shared library and calls every operation of the six families through
 * the real exports, on instances whose transport is absent (a serial port
 * that is not open, no data channel), so that no device is needed. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "server/lines/telegram/telegram.h"

/* Counted and not acted on at once, so one run reports every check that fails; main turns the
   count into the exit status. */
static int failures = 0;

/* The do-while wrapper makes the macro a single statement, so it can stand after an if without
   braces. The condition is evaluated once, which matters because many checks call an export with
   side effects. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Lets the same checks run over all six families. The initialisers in FAMILY_WITH go by position,
   so a field added or moved here must be added or moved there too. */
typedef struct Family {
    const char* name;
    void (*getName)(char*, uint32_t);
    int (*getVersion)(void);
    int (*isOpen)(int); /* null for VezoTel */
    void (*reset)(int);
    void (*close)(int);
    int (*sendReady)(int);
    int (*sendDone)(int);
    int (*sendState)(int);
    int (*send)(int, int32_t, const void*, uint32_t);
    int (*receiveReady)(int);
    int (*receiveReadyLength)(int, uint32_t*);
    int (*receiveState)(int);
    uint32_t (*receive)(int, void*, int32_t*, uint32_t);
    int (*putSetup)(int, const void*, uint32_t);
    uint32_t (*getSetup)(int, void*, uint32_t);
    void (*initModule)(void); /* null for VezoTel and IEC870ProtTel */
    void (*exitModule)(void);
} Family;

/* Pastes the prefix onto each operation name, so a missing export shows up when this client is
   built. Several neighbouring fields have the same signature, such as sendReady and sendDone, and
   the compiler would not notice if two of them were swapped. */
#define FAMILY_WITH(prefix, name, isOpen, initModule, exitModule)                                  \
    {                                                                                              \
        name, prefix##GetName, prefix##GetVersion, isOpen, prefix##Reset, prefix##Close,           \
            prefix##SendReady, prefix##SendDone, prefix##SendState, prefix##Send,                  \
            prefix##ReceiveReady, prefix##ReceiveReadyLength, prefix##ReceiveState,                \
            prefix##Receive, prefix##PutSetup, prefix##GetSetup, initModule, exitModule            \
    }
/* For the families that export all three optional operations; the others name theirs, or NULL,
   through FAMILY_WITH. */
#define FAMILY(prefix, name)                                                                       \
    FAMILY_WITH(prefix, name, prefix##IsOpen, prefix##InitModule, prefix##ExitModule)

/* Every operation on a handle that is not open gives the closed answer. */
static void CheckClosedHandle(const Family* family, int handle) {
    /* The 99 is a marker: length must be overwritten with 0, while kind must still be 99 after a
       receive that had no instance to read from. */
    uint32_t length = 99;
    int32_t kind = 99;
    char buffer[4];
    CHECK(family->isOpen == NULL || family->isOpen(handle) == 0);
    CHECK(family->sendReady(handle) == 0);
    /* The one query here answered with yes: a closed handle has nothing left to send, so a caller
       that polls until done does not loop forever. */
    CHECK(family->sendDone(handle) == 1);
    CHECK(family->sendState(handle) == TELEGRAM_STATE_CLOSED);
    CHECK(family->send(handle, 0, "x", 1) == 0);
    CHECK(family->receiveReady(handle) == 0);
    CHECK(family->receiveReadyLength(handle, &length) == 0 && length == 0);
    CHECK(family->receiveState(handle) == TELEGRAM_STATE_CLOSED);
    CHECK(family->receive(handle, buffer, &kind, sizeof buffer) == 0 && kind == 99);
    CHECK(family->putSetup(handle, "x", 1) == 0);
    CHECK(family->getSetup(handle, buffer, sizeof buffer) == 0);
    /* Neither returns anything to check; the calls only have to come back without harm. */
    family->reset(handle);
    family->close(handle);
}

/* An open instance: the setup round trip and a reset, then Close. */
static void CheckInstance(const Family* family, int handle) {
    unsigned char setup[3] = {7, 9, 11};
    unsigned char back[8];
    uint32_t length = 99;
    /* An open that failed passes 0, and this is the check that reports it. */
    CHECK(handle >= 1 && handle <= 20);
    CHECK(family->isOpen == NULL || family->isOpen(handle) == 1);
    CHECK(family->putSetup(handle, setup, sizeof setup) == 1);
    /* Cleared first, so a call that returned 3 without copying anything would fail the comparison
       below. */
    memset(back, 0, sizeof back);
    CHECK(family->getSetup(handle, back, sizeof back) == 3);
    CHECK(memcmp(back, setup, 3) == 0);
    /* One byte of room, yet the answer is still 3: the return value is the stored length and not
       the number of bytes copied. */
    CHECK(family->getSetup(handle, back, 1) == 3);
    /* PutSetup has reset the instance, so both states are expected to be 0 for every family,
       although a fresh TAP instance reports send state 2 further down. */
    CHECK(family->sendState(handle) == 0 && family->receiveState(handle) == 0);
    CHECK(family->sendReady(handle) == 1 && family->sendDone(handle) == 1);
    CHECK(family->receiveReadyLength(handle, &length) == 0 && length == 0);
    family->reset(handle);
    /* A reset abandons transfers but must not close the handle. */
    CHECK(family->isOpen == NULL || family->isOpen(handle) == 1);
    family->close(handle);
    /* The handle just closed must now answer exactly like one that was never opened. */
    CheckClosedHandle(family, handle);
}

static void CheckFamily(const Family* family, int handle) {
    char name[64];
    char cut[4];
    family->getName(name, sizeof name);
    CHECK(strcmp(name, family->name) == 0);
    /* Four bytes hold three characters and the zero, so "UCP V1.00" must come back as "UCP". */
    family->getName(cut, sizeof cut);
    CHECK(strncmp(cut, family->name, 3) == 0 && cut[3] == '\0');
    CHECK(family->getVersion() == TELEGRAM_VERSION);
    /* Valid handles run from 1 to 20, so 0 and 21 are the nearest values outside the range, and -1
       covers a negative one. */
    CheckClosedHandle(family, 0);
    CheckClosedHandle(family, 21);
    CheckClosedHandle(family, -1);
    CheckInstance(family, handle);
    if (family->exitModule != NULL) {
        /* The instance is closed already, so this runs the module's stop on a table without open
           instances. The TAP and UCP opens further down show that the module can still be used
           afterwards. */
        family->exitModule();
    }
}

int main(void) {
    static const Family tap = FAMILY(tapTel, "TAP V2.10");
    static const Family tapProt = FAMILY(TapProtTel, "TAP V2.10");
    static const Family ucp = FAMILY(ucpTel, "UCP V1.00");
    static const Family ucpProt = FAMILY(UcpProtTel, "UCP V1.01");
    static const Family vezo = FAMILY_WITH(VezoTel, "VEZO * V1.00 31-Jul-2001", NULL, NULL, NULL);
    static const Family iec =
        FAMILY_WITH(IEC870ProtTel, "IEC870 V1.00 DIN EN 60 870-5-1, DIN EN 60 870-5-2",
                    IEC870ProtTelIsOpen, NULL, NULL);
    SerParams params;
    int error = -1;
    int handle;

    /* The VEZO and IEC 870 families have no such call, and their tables work without one. */
    tapTelInitModule();
    TapProtTelInitModule();
    ucpTelInitModule();
    UcpProtTelInitModule();

    /* Port 32 is never opened here: the transport is silent. */
    CheckFamily(&tap, tapTelOpen(32, 1));
    /* The null channel gives a transport that never has input and never has room, so the handlers
       see a silent line here as well. */
    CheckFamily(&tapProt, TapProtTelOpen(NULL, 2));
    CheckFamily(&ucp, ucpTelOpen(32, 3));
    CheckFamily(&ucpProt, UcpProtTelOpen(NULL, 4));
    CheckFamily(&vezo, VezoTelOpen(32, 5));
    CheckFamily(&iec, IEC870ProtTelOpen(NULL, 6));

    /* A TAP instance starts logged off with the default answer times. */
    handle = tapTelOpen(32, 0);
    {
        unsigned char setup[4];
        CHECK(tapTelSendState(handle) == 2);
        /* The buffer has 4 bytes but the built-in setup only 2, so just the first two are
           compared. */
        CHECK(tapTelGetSetup(handle, setup, sizeof setup) == 2 && setup[0] == 5 && setup[1] == 20);
    }
    /* The handle is left open on purpose: the module's stop has to close it, which the next check
       confirms. */
    tapTelExitModule();
    CHECK(tapTelIsOpen(handle) == 0);

    /* A UCP body with ETX would cut its own frame: refused unsent. */
    handle = ucpTelOpen(32, 0);
    CHECK(ucpTelSend(handle, 7, "O/\003", 3) == 0);
    /* This body holds no ETX, but kind 100 has to be refused as well. */
    CHECK(ucpTelSend(handle, 100, "O/51", 4) == 0);
    ucpTelClose(handle);

    /* A port that does not open: no handle, its error bits reported. */
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.port = 1;
    params.baud = 0;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    /* Handle 0 could also mean a full table, so the error bits are checked with it. */
    CHECK(tapTelOpenSer(&params, 0, &error) == 0 && (error & TAMBREL_FLAG_ERRORS) != 0);
    error = -1;
    CHECK(ucpTelOpenSer(&params, 0, &error) == 0 && (error & TAMBREL_FLAG_ERRORS) != 0);
    error = -1;
    CHECK(VezoTelOpenSer(&params, 0, &error) == 0 && (error & TAMBREL_FLAG_ERRORS) != 0);

    /* The non-zero exit status is what tells a test runner that something failed. */
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("telegram C client: all checks passed\n");
    return 0;
}
