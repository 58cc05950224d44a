/* What libpivdex.so hands its dialog library (libpivdex_dialogs.so, Qt)
 * when it shows the settings dialog. The dialog library links no part of
 * Pivdex: a private copy of libpivdex.so reaches its own service table and
 * exports only through this table of calls. Plain C, so that either side can
 * be built alone. */
#ifndef PIVDEX_DIALOG_HOST_H
#define PIVDEX_DIALOG_HOST_H

#include <stdint.h>

#include "iomanager/pivdex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PIVDEX_DIALOG_HOST_VERSION 1
#define PIVDEX_DIALOG_LIBRARY_FILE "libpivdex_dialogs.so"
#define PIVDEX_DIALOG_ENTRY "PivdexDialogsShowSettings"

/* Results of the dialog library's entry. */
#define PIVDEX_DIALOG_NOT_SHOWN (-1) /* no application object: nothing shown */
#define PIVDEX_DIALOG_CANCELLED 0    /* ended otherwise: nothing written, nothing deleted */
#define PIVDEX_DIALOG_CLOSED 1       /* ended with "Schliessen": table written */

typedef struct PivdexDialogHost {
    uint32_t version;
    void* context;
    /* The service table in memory: name of entry index (0 to 19), "" when empty. */
    int32_t (*getConfiguredName)(void* context, int32_t index, char* buffer, int32_t size);
    void (*setConfiguredName)(void* context, int32_t index, const char* name);
    /* Loads or unloads the plug-in of one entry alone; 1 when loaded. */
    int32_t (*loadService)(void* context, int32_t index);
    void (*unloadService)(void* context, int32_t index);
    /* The plug-in file of a configured name beside the library; 0 when the
     * name is refused or the buffer too small. */
    int32_t (*pluginPath)(void* context, const char* name, char* buffer, int32_t size);
    /* Writes the table to the configuration file; 1 on success. */
    int32_t (*writeConfiguration)(void* context);

    /* The library's own exports. */
    int32_t (*serviceGetName)(uint32_t service, char* buffer, int32_t size);
    int32_t (*serviceGetNumberInputs)(uint32_t service);
    int32_t (*serviceGetNumberOutputs)(uint32_t service);
    int32_t (*serviceGetInfo)(uint32_t service, uintptr_t argument);
    int32_t (*serviceConfig)(uint32_t service, void* parentWindow);
    int32_t (*serviceOpen)(uint32_t service);
    void (*serviceClose)(uint32_t service);
    int32_t (*serviceState)(uint32_t service);
    int32_t (*getInput)(int32_t input);
    int32_t (*getOutput)(int32_t output);
    void (*setOutput)(int32_t output, int32_t value);
    int32_t (*setOutputImpulse)(int32_t output, int32_t value, uint32_t durationMs);
    void (*impulseTimerProc)(void* window, uint32_t message, uintptr_t timerId, uint32_t time);
    int32_t (*install)(const char* path, int32_t replace);
    int32_t (*serviceInstalled)(const char* name);
    void (*uninstall)(const char* name);
} PivdexDialogHost;

#ifdef __cplusplus
}
#endif

#endif /* PIVDEX_DIALOG_HOST_H */
