/*
 * Takes the location settings from the setup object through a modal sheet to the settings writer
 * and back. SetupLocation checks the right, lets EditLocationSettings run the sheet, and turns the
 * confirmed values into key changes with MakeLocationChanges. The setup object stays untouched
 * until the save's written callback runs; the readBack callback then restarts the lines. A
 * cancelled sheet ends in a save without changes that only carries the restart.
 */
#include "server/app/window/location_commands.h"

#include <QCoreApplication>

#include <utility>

#include "base/trace.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/config/phone_number.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"

// The two extension switches have no field of their own in the setup: a non-empty access string
// means on. A line access of "0" opens the sheet with modemExtension set, an empty one with it
// cleared. A dial type other than 1 shows as pulse.
LocationValues LocationValuesOf(const CSetup& setup) {
    LocationValues values;
    values.country = setup.m_location;
    values.areaCode = setup.GetOwnLocationNumber().GetAreaCode();
    values.lineAccess = setup.m_lineAccess;
    values.modemExtension = !setup.m_lineAccess.empty();
    values.toneDialling = setup.m_dialType == 1;
    values.waitForDialtone = setup.m_waitForDialtone;
    values.lineAccessIsdn = setup.m_lineAccessIsdn;
    values.isdnExtension = !setup.m_lineAccessIsdn.empty();
    return values;
}

SettingChanges MakeLocationChanges(const LocationValues& values,
                                   const std::optional<CountryEntry>& country) {
    SettingChanges changes;
    // This number is the key under which the phone list finds the entry, not the dialling code;
    // that goes to LocationCountry, which is why the two defaults differ.
    PutSetting(changes, "Settings", "Location", std::to_string(values.country), "45");
    if (country) {
        PutSetting(changes, "Settings", "LocationCountry", country->countryCode, "49");
        PutSetting(changes, "Settings", "LocationDialInternational", country->international,
                   "00EFG");
        PutSetting(changes, "Settings", "LocationDialLongDistance", country->longDistance, "0FG");
        PutSetting(changes, "Settings", "LocationDialLocal", country->local, "G");
    }
    PutSetting(changes, "Settings", "LocationArea", values.areaCode, "");
    PutSetting(changes, "Modem", "DialType", values.toneDialling ? "1" : "2", "1");
    PutSetting(changes, "Modem", "WaitForDialtone", values.waitForDialtone ? "1" : "0", "1");
    // A switched-off extension is written as empty, which equals the default, so text left in the
    // sheet's field is not kept.
    PutSetting(changes, "Modem", "LineAccess", values.modemExtension ? values.lineAccess : "", "");
    PutSetting(changes, "Modem", "LineAccessIsdn",
               values.isdnExtension ? values.lineAccessIsdn : "", "");
    return changes;
}

CWindowLocationCommands::CWindowLocationCommands(CMoltraneApp& app, CSetupFrame& frame,
                                                 std::function<QWidget*()> parent,
                                                 SetupDialogServices services)
    : m_app(app), m_frame(frame), m_parent(std::move(parent)), m_services(std::move(services)) {
    // Both handlers capture this, so the object must live as long as the frame can call them.
    m_frame.Register(kSetupLocationCommand, 0,
                     [this](const std::string&) { (void)SetupLocation(""); });
    m_frame.Register(0, kSetupCode, [this](const std::string& code) { (void)SetupLocation(code); });
}

std::string CWindowLocationCommands::PhoneListPath() const {
    std::string folder = m_programFolder;
    if (folder.empty()) {
        if (const CPageEngine* engine = m_app.GetEngine()) {
            folder = engine->GetProgramFolder();
        }
    }
    // Also reached when an engine exists but reports an empty folder.
    if (folder.empty()) {
        folder = QCoreApplication::applicationDirPath().toStdString();
    }
    return CPhoneList::PathIn(folder);
}

std::optional<LocationValues>
CWindowLocationCommands::EditLocationSettings(const std::string& code,
                                              std::optional<CountryEntry>& country) {
    const CPageEngine* engine = m_app.GetEngine();
    // A set callback decides alone, even against the engine; without callback and engine, ISDN
    // counts as absent.
    const bool withIsdn =
        m_capiInstalled ? m_capiInstalled() : (engine != nullptr && engine->HasCapi());
    CSetupLinePropDlg sheet(LocationValuesOf(m_app.GetSetup()), PhoneListPath(), withIsdn,
                            m_parent ? m_parent() : nullptr, m_services);
    sheet.OpenPage(code);
    if (sheet.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // Looked up while the sheet and its phone list still exist. On Cancel the caller's country
    // stays as it was.
    country = sheet.GetPhoneList().Get(sheet.GetValues().country);
    return sheet.GetValues();
}

bool CWindowLocationCommands::SetupLocation(const std::string& code) {
    if (!m_app.CheckRight(kRight, true)) {
        return false;
    }
    std::optional<CountryEntry> country;
    const std::optional<LocationValues> values = EditLocationSettings(code, country);
    if (!values) {
        RestartAfterWrites();
        return false;
    }
    SetupSave save;
    save.changes = MakeLocationChanges(*values, country);
    // Values and country are captured by copy because the callback may run after SetupLocation has
    // returned.
    save.written = [this, chosen = *values, country] {
        // The setup object takes what is on disk now.
        CSetup& setup = m_app.GetSetup();
        setup.m_location = chosen.country;
        // The sheet edits only country and area code, so the subscriber number comes from the old
        // number. Without a country entry, code and templates also stay, matching the keys
        // MakeLocationChanges leaves alone.
        const CPhoneNumber old = setup.GetOwnLocationNumber();
        CPhoneNumber own(country ? country->countryCode : old.GetCountryCode(), chosen.areaCode,
                         old.GetNumber(), false);
        if (country) {
            own.SetTemplates(country->international, country->longDistance, country->local);
        } else {
            own.SetTemplates(old.GetInternationalTemplate(), old.GetNationalTemplate(),
                             old.GetLocalTemplate());
        }
        setup.m_ownLocation = own;
        // The same 1 and 2 that go to DialType, so LocationValuesOf reads the choice back
        // correctly.
        setup.m_dialType = chosen.toneDialling ? 1 : 2;
        setup.m_waitForDialtone = chosen.waitForDialtone;
        setup.m_lineAccess = chosen.modemExtension ? chosen.lineAccess : "";
        setup.m_lineAccessIsdn = chosen.isdnExtension ? chosen.lineAccessIsdn : "";
    };
    save.readBack = [this] {
        // The engine is fetched when the callback runs, not captured, since it may be absent by
        // then.
        if (CPageEngine* engine = m_app.GetEngine()) {
            engine->RestartAllLines();
        }
    };
    m_frame.Save(std::move(save));
    return true;
}

// Sends the restart through the frame's save path instead of calling the engine directly, which
// keeps it behind earlier saves. With no changes to record, the stamp is turned off.
void CWindowLocationCommands::RestartAfterWrites() {
    SetupSave save;
    save.stamp = false;
    save.readBack = [this] {
        if (CPageEngine* engine = m_app.GetEngine()) {
            engine->RestartAllLines();
            TracePrintf("CWindowLocationCommands::RestartAfterWrites: the line automata restart\n");
        }
    };
    m_frame.Save(std::move(save));
}
