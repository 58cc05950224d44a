/* A C program that includes only the public header and links libpivdex.so.
 * Beside the built library lies no configuration file, so the manager has
 * nothing to open; every export is called once and must answer as for an
 * empty configuration. */
#include <stdio.h>

#include "iomanager/pivdex.h"

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "pivdex_c_client: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char name[80] = "unchanged";
    Expect(PivdexState() == PIVDEX_STATE_INACTIVE, "state after load");
    Expect(PivdexOpen() == PIVDEX_OPEN_NOTHING_CONFIGURED, "open without services");
    Expect(PivdexState() == PIVDEX_STATE_INACTIVE, "state after open without services");
    Expect(PivdexGetInput(0) == 0, "input 0");
    Expect(PivdexGetOutput(0) == 0, "output 0");
    PivdexSetOutput(0, 1);
    Expect(PivdexSetOutputImpulse(0, 1, 1000) == PIVDEX_IMPULSE_UNMAPPED, "impulse");
    ImpulseTimerProc(NULL, 0, 0, 0);
    Expect(PivdexIsInputAvailable(0) == 0, "input available");
    Expect(PivdexIsOutputAvailable(0) == 0, "output available");
    Expect(PivdexGetFirstService() == 0, "first service");
    Expect(PivdexGetNextService() == 0, "next service");
    Expect(PivdexServiceGetName(0, name, (int32_t)sizeof name) == 0, "service name");
    Expect(PivdexServiceGetNumberInputs(0) == 0, "service inputs");
    Expect(PivdexServiceGetNumberOutputs(0) == 0, "service outputs");
    Expect(PivdexServiceGetInfo(0, 0) == 0, "service info");
    Expect(PivdexServiceConfig(0, NULL) == 0, "service config");
    Expect(PivdexServiceOpen(0) == 2, "service open");
    PivdexServiceClose(0);
    Expect(PivdexServiceState(0) == PIVDEX_STATE_ERROR, "service state");
    PivdexConfig(NULL);
    Expect(PivdexInstall("/nonexistent/X.IOS", 0) == PIVDEX_INSTALL_SOURCE_UNREADABLE, "install");
    Expect(PivdexServiceInstalled("NONEXISTENT") == 0, "installed");
    PivdexUninstall("NONEXISTENT");
    PivdexClose();
    Expect(PivdexState() == PIVDEX_STATE_INACTIVE, "state after close");
    return failures == 0 ? 0 : 1;
}
