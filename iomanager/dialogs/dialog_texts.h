// The dialogs' texts, German as the users have always read them.
#pragma once

namespace pivdex_dialogs::texts {

// Holds the German captions, labels, questions and messages of the settings and test dialogs as
// constants, so the wording can change without touching the logic. In button and label texts "&"
// marks the letter Qt uses as the keyboard shortcut. CIoServiceTable::InstallResultText chooses
// among the kInstall messages by result code.
inline constexpr const char* kSettingsCaption = "Einstellungen I/O-Services";
inline constexpr const char* kServiceLabel = "&Service:";
inline constexpr const char* kClose = "Schließen";
inline constexpr const char* kAdd = "&Hinzufügen...";
inline constexpr const char* kRemove = "Ent&fernen";
inline constexpr const char* kHelp = "&Hilfe";
inline constexpr const char* kProperties = "&Eigenschaften";
inline constexpr const char* kTest = "&Test";
inline constexpr const char* kFailedName = "<Fehler>";

inline constexpr const char* kRemoveQuestion =
    "Soll der Treiber von der Festplatte gelöscht werden ?.";
inline constexpr const char* kAlreadyConfigured =
    "Der ausgewählte Service ist bereits installiert.";
inline constexpr const char* kReplaceQuestion =
    "Ein Treiber für den ausgewählten Service existiert bereits. Soll dieser Treiber mit dem "
    "neuen ersetzt werden ?";
inline constexpr const char* kInstallDone = "Der Treiber wurde erfolgreich installiert.";
// For a source that is unreadable from the start; kInstallReadError belongs to the separate read
// error result.
inline constexpr const char* kInstallUnreadable =
    "Die Datei des Treibers konnte nicht gelesen werden.";
inline constexpr const char* kInstallNotAService =
    "Die ausgewählte Datei ist kein Treiber für einen I/O-Service.";
inline constexpr const char* kInstallExists = "Der angegebene Treiber ist bereits installiert.";
// Serves two results: a replacement that failed, and a driver reported as existing although
// replacing was asked for.
inline constexpr const char* kInstallCannotReplace =
    "Der bereits installierte Treiber konnte nicht ersetzt werden.";
inline constexpr const char* kInstallCannotCreate =
    "Die Datei des Treibers konnte nicht erzeugt werden.";
inline constexpr const char* kInstallReadError = "Die Quelldatei konnte nicht gelesen werden.";
inline constexpr const char* kInstallWriteError = "Die Zieldatei konnte nicht geschrieben werden.";
// Also the fallback for result codes that InstallResultText does not list.
inline constexpr const char* kInstallNoMemory = "Zu wenig Speicher um den Treiber zu installieren.";
inline constexpr const char* kMaximum = "Es ist bereits die maximale Anzahl Treiber installiert.";
inline constexpr const char* kCannotLoad = "Der Service konnte nicht geladen werden";
inline constexpr const char* kCannotStart = "Der Testbetrieb konnte nicht gestartet werden";
inline constexpr const char* kInvalidConfiguration = "Ungültige Konfiguration.";

inline constexpr const char* kFileDialogCaption = "I/O-Service installieren";
// Qt's filter syntax: ";;" separates the entries and spaces separate the patterns in the brackets.
// Both spellings of the ending are given because file names on Linux are usually case-sensitive.
// The text before the brackets can be translated freely, the patterns cannot.
inline constexpr const char* kFileFilter =
    "I/O-Services (*.ios *.IOS);;Bibliotheken (*.dll *.so);;Alle Dateien (*)";

inline constexpr const char* kTestCaption = "Test";
inline constexpr const char* kInputs = "Eingänge";
inline constexpr const char* kOutputs = "Ausgänge";
inline constexpr const char* kServiceGroup = "Service";
inline constexpr const char* kStatus = "Status:";
inline constexpr const char* kInputsCount = "Eingänge:";
inline constexpr const char* kOutputsCount = "Ausgänge:";
inline constexpr const char* kMode = "Modus";
inline constexpr const char* kAutomatic = "Automatik";
inline constexpr const char* kImpulse = "Impuls";
inline constexpr const char* kUnknownState = "unbekannt";

} // namespace pivdex_dialogs::texts
