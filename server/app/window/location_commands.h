// The location command of the window program: "Standort und
// &Telefonanschluß..." (32772) and the setup codes "L", "LM", "LI" open the
// location sheet (right 17) on the page the letters choose. Its OK hands
// every key to the setup frame's settings writer as one batch; once that is
// on disk the setup object takes the values, the frame stamps the file and
// every line automaton restarts. No change letter is announced. After
// Cancel the lines restart at once (behind what the writer still holds).
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "server/app/setup_writer.h"
#include "server/setup/location_dialogs.h"
#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CSetup;
class CSetupFrame;
class QWidget;

// The sheet's values as the setup object holds them.
[[nodiscard]] LocationValues LocationValuesOf(const CSetup& setup);

// "Location" (default 45) and "LocationArea" of "Settings"; the country's
// code and templates only with its entry (without one the file keeps
// them); "DialType" (1 tone, 2 pulse; default 1), "WaitForDialtone"
// (default 1), "LineAccess" and "LineAccessIsdn" (default empty) of
// "Modem". A value equal to its default removes the key.
[[nodiscard]] SettingChanges MakeLocationChanges(const LocationValues& values,
                                                 const std::optional<CountryEntry>& country);

class CWindowLocationCommands {
public:
    static constexpr int kSetupLocationCommand = 32772;
    static constexpr char kSetupCode = 'L';
    static constexpr int kRight = 17;

    CWindowLocationCommands(CMoltraneApp& app, CSetupFrame& frame, std::function<QWidget*()> parent,
                            SetupDialogServices services);
    CWindowLocationCommands(const CWindowLocationCommands&) = delete;
    CWindowLocationCommands& operator=(const CWindowLocationCommands&) = delete;

    // Where PhoneLst.dat is (the engine's program folder, else the
    // program's own, unless a test says).
    void SetProgramFolder(std::string folder) { m_programFolder = std::move(folder); }
    // Whether a CAPI driver is installed; unset: the engine's knowledge.
    void SetCapiInstalled(std::function<bool()> installed) {
        m_capiInstalled = std::move(installed);
    }

    // The command with the setup code's letters ("" from the menu); true
    // when the sheet was confirmed, false when refused or cancelled.
    bool SetupLocation(const std::string& code);
    // The sheet itself; the values to save, none on Cancel.
    std::optional<LocationValues> EditLocationSettings(const std::string& code,
                                                       std::optional<CountryEntry>& country);

private:
    void RestartAfterWrites();
    [[nodiscard]] std::string PhoneListPath() const;

    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    std::function<bool()> m_capiInstalled;
    std::string m_programFolder;
};
