// The application's language: the language files' probing and fallbacks,
// the switch's steps, the language command's quick set, the language
// choice through the dialogs component, the about box and the system
// information, all on an application that is not started (no settings
// file is written; the window program's tests show the writes).
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/languages.h"
#include "base/resource_texts.h"
#include "base/version_constants.h"
#include "platform/com_error.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/language_host.h"
#include "server/app/moltrane_app.h"
#include "server/app/system_info.h"
#include "server/app/ui_texts.h"
#include "server/lines/capi/capi_binding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"

#include <gtest/gtest.h>

namespace {

// Records what the application asks of the window program.
class RecordingHost final : public LanguageLibraryHost, public LanguageSwitchWindow {
public:
    RecordingHost() { SetLanguageSwitchWindow(this); }
    ~RecordingHost() override { SetLanguageSwitchWindow(nullptr); }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    std::optional<std::string> ReadVersion(const std::string& path) override {
        steps.push_back("version " + FileName(path));
        const auto found = versions.find(FileName(path));
        return found != versions.end() ? std::optional(found->second) : std::nullopt;
    }
    bool Load(const std::string& path) override {
        steps.push_back("load " + FileName(path));
        return true;
    }
    void Unload() override { steps.push_back("unload"); }
    void SetPaneTips() override { steps.push_back("tips"); }
    void SetWaitCursor(bool on) override { steps.push_back(on ? "wait" : "arrow"); }
    void RecreateActiveView() override { steps.push_back("view"); }
    int ReloadMainMenu(int menu) override {
        steps.push_back("menu " + std::to_string(menu));
        return 0;
    }
    void ReloadFrameTitle() override { steps.push_back("title"); }

    static std::string FileName(const std::string& path) {
        return std::filesystem::path(path).filename().string();
    }

    std::map<std::string, std::string> versions;
    std::vector<std::string> steps;
};

struct LanguageBench {
    LanguageBench() {
        app.SetLanguageFolder(folder.Path("translations"));
        std::filesystem::create_directories(folder.Path("translations"));
        app.SetLanguageHost(&host);
    }
    ~LanguageBench() { app.SetLanguageHost(nullptr); }
    void AddFile(const std::string& name, const std::string& version = MOLTRANE_VERSION_TEXT) {
        std::ofstream(AppendPath(folder.Path("translations"), name)) << "qm";
        host.versions[name] = version;
    }
    [[nodiscard]] int Language() { return app.GetSetup().m_language; }

    TempFolder folder;
    RecordingHost host;
    CMoltraneApp app;
};

TEST(LanguageLibrary, EveryFileOfTheTableCountsAndTheIndexPicksItsFile) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int index;
        bool librariesFlag;
        int language;
        std::string loaded;
    };
    const Case cases[] = {
        {"no files: German", {}, 1, false, 0, ""},
        {"Turkish alone counts", {"vaskTR.qm"}, 6, true, 6, "vaskTR.qm"},
        {"English", {"vaskUK.qm"}, 1, true, 1, "vaskUK.qm"},
        {"Chinese takes the English file", {"vaskUK.qm"}, 9, true, 9, "vaskUK.qm"},
        {"German needs no file", {"vaskUK.qm"}, 0, true, 0, ""},
        {"system default becomes German", {"vaskUK.qm"}, -1, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LanguageBench bench;
        for (const std::string& file : c.files) {
            bench.AddFile(file);
        }
        bench.app.GetSetup().m_language = c.index;
        bench.app.LoadLanguageLibrary();
        EXPECT_EQ(bench.app.IsLanguageCommandEnabled(), c.librariesFlag);
        EXPECT_EQ(bench.Language(), c.language);
        EXPECT_EQ(RecordingHost::FileName(bench.app.GetLoadedLanguageFile()), c.loaded);
    }
}

TEST(LanguageLibrary, AFileOfAnotherVersionOrNoneOfOursFallsBackToGerman) {
    for (const char* version : {"1.0.0.0", ""}) {
        SCOPED_TRACE(version);
        LanguageBench bench;
        bench.AddFile("vaskUK.qm", version);
        if (*version == '\0') {
            bench.host.versions.clear(); // damaged: no marker can be read
        }
        bench.app.GetSetup().m_language = 1;
        bench.app.LoadLanguageLibrary();
        EXPECT_EQ(bench.Language(), 0);
        EXPECT_FALSE(bench.app.IsLanguageCommandEnabled());
        EXPECT_TRUE(bench.app.GetLoadedLanguageFile().empty());
        for (const std::string& step : bench.host.steps) {
            EXPECT_NE(step, "load vaskUK.qm");
        }
    }
}

TEST(LanguageSwitch, RunsItsStepsInOrderAndTheCurrentIndexDoesNothing) {
    LanguageBench bench;
    bench.AddFile("vaskUK.qm");
    bench.app.GetSetup().m_language = 0;
    bench.app.SetLanguage(1);
    EXPECT_EQ(bench.host.steps,
              (std::vector<std::string>{"wait", "version vaskUK.qm", "load vaskUK.qm", "view",
                                        "menu 2", "tips", "arrow"}));
    EXPECT_EQ(bench.app.GetSetup().m_languageId, GetLanguageId(1));
    EXPECT_EQ(GetThreadLanguageId(), GetLanguageId(1));
    bench.host.steps.clear();
    bench.app.SetLanguage(1);
    EXPECT_TRUE(bench.host.steps.empty());
    // Back to German: the file goes first.
    bench.app.SetLanguage(0);
    ASSERT_GE(bench.host.steps.size(), 2U);
    EXPECT_EQ(bench.host.steps[1], "unload");
    EXPECT_TRUE(bench.app.GetLoadedLanguageFile().empty());
    SetThreadLanguage(-1);
}

TEST(LanguageSwitch, TheEngineHookRunsTheSwitchOnceAWindowProgramIsThere) {
    LanguageBench bench;
    bench.AddFile("vaskUK.qm");
    bench.app.GetSetup().m_language = 0;
    IEngineApplication& hook = bench.app.GetEngineApplication();
    hook.SetLanguage(1);
    EXPECT_EQ(bench.Language(), 1);
    EXPECT_EQ(RecordingHost::FileName(bench.app.GetLoadedLanguageFile()), "vaskUK.qm");
    hook.SetLanguage(-1);
    EXPECT_EQ(bench.Language(), 0); // the system default without its file falls to German
    SetThreadLanguage(-1);
}

TEST(LanguageSwitch, TheQuickSetTakesTheNextLanguageAndTheMenuAlwaysChooses) {
    struct Case {
        const char* what;
        std::int32_t quick;
        int current;
        bool fromMenu;
        int expected;
        int choices;
    };
    const Case cases[] = {
        {"0 to 2", 0b101, 0, false, 2, 0},
        {"2 wraps to 0", 0b101, 2, false, 0, 0},
        {"9 is followed by 0", 0b1000000001, 9, false, 0, 0},
        {"only the current: -1", 0b1, 0, false, 0 /* -1 then German */, 0},
        {"empty set opens the choice", 0, 0, false, 0, 1},
        {"bits above the ten are no set", 1 << 12, 0, false, 0, 1},
        {"the menu opens the choice", 0b101, 0, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LanguageBench bench;
        bench.AddFile("vaskUK.qm");
        bench.AddFile("vaskF.qm");
        int choices = 0;
        bench.app.SetPanterinFactory([&](IPanterin**) {
            ++choices;
            return E_FAIL;
        });
        bench.app.GetSetup().m_quickLanguages = c.quick;
        bench.app.GetSetup().m_language = c.current;
        bench.app.OnLanguage(c.fromMenu);
        EXPECT_EQ(bench.Language(), c.expected);
        EXPECT_EQ(choices, c.choices);
    }
    SetThreadLanguage(-1);
}

// Answers the language choice and keeps what it was asked.
class StandInPanterin : public IPanterin {
public:
    HRESULT QueryInterface(std::string_view, void**) override { return E_NOINTERFACE; }
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }
    HRESULT About(const std::string& path, const std::string& image) override {
        about = path + "|" + image;
        return result;
    }
    HRESULT Splash(const std::string&, const std::string&) override { return S_OK; }
    HRESULT SysInfo(const std::string& text) override {
        sysInfo = text;
        return result;
    }
    HRESULT OpenHelp(const std::string&) override { return S_OK; }
    HRESULT OpenMaltrow(const std::string&) override { return S_OK; }
    HRESULT SelectLanguage(std::int32_t current, std::int32_t supported,
                           std::int32_t* selected) override {
        asked = {current, supported};
        if (SUCCEEDED(result)) {
            *selected = answer;
        }
        return result;
    }

    std::uint32_t references = 0;
    HRESULT result = S_OK;
    std::int32_t answer = 0;
    std::pair<std::int32_t, std::int32_t> asked{};
    std::string about;
    std::string sysInfo;
};

TEST(ChooseLanguage, TheAnswerIsALanguageOrAQuickSetAndAnErrorChangesNothing) {
    constexpr auto kTop = static_cast<std::int32_t>(0x80000000u);
    struct Case {
        const char* what;
        std::int32_t quick;
        int current;
        HRESULT result;
        std::int32_t answer;
        std::int32_t askedCurrent;
        int language;
        std::int32_t quickAfter;
    };
    const Case cases[] = {
        {"a language", 0, 0, S_OK, 1, 0, 1, 0},
        {"a language clears the set", 0b101, 0, S_OK, 1, kTop | 0b101, 1, 0},
        {"a quick set", 0, 0, S_OK, kTop | 0b11, 0, 0, 0b11},
        {"the same answer", 0, 1, S_OK, 1, 1, 1, 0},
        {"a COM error", 0b101, 0, E_FAIL, 1, kTop | 0b101, 0, 0b101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LanguageBench bench;
        bench.AddFile("vaskUK.qm");
        StandInPanterin panterin;
        panterin.result = c.result;
        panterin.answer = c.answer;
        bench.app.SetPanterinFactory([&](IPanterin** object) {
            panterin.AddRef();
            *object = &panterin;
            return S_OK;
        });
        bench.app.GetSetup().m_quickLanguages = c.quick;
        bench.app.GetSetup().m_language = c.current;
        bench.app.ChooseLanguage();
        EXPECT_EQ(panterin.asked.first, c.askedCurrent);
        EXPECT_EQ(panterin.asked.second, static_cast<std::int32_t>(0x800003BFu));
        EXPECT_EQ(bench.Language(), c.language);
        EXPECT_EQ(bench.app.GetSetup().m_quickLanguages, c.quickAfter);
        EXPECT_EQ(panterin.references, 0U);
    }
    SetThreadLanguage(-1);
}

TEST(AppAbout, ShowsTheProgramThroughTheDialogsAndDropsTheirErrors) {
    CMoltraneApp app;
    StandInPanterin panterin;
    app.SetPanterinFactory([&](IPanterin** object) {
        panterin.AddRef();
        *object = &panterin;
        return S_OK;
    });
    app.OnAppAbout();
    EXPECT_EQ(panterin.about, GetProgramFilePath() + ".EXE|");
    panterin.result = E_FAIL;
    app.OnAppAbout();
    app.OnSystemInfo();
    EXPECT_EQ(panterin.sysInfo.rfind("Beim Beenden der Anwendung:\r\n    Programm beenden\r\n", 0),
              0U)
        << panterin.sysInfo;
    EXPECT_EQ(panterin.references, 0U);
    // A missing component: nothing happens.
    app.SetPanterinFactory([](IPanterin**) { return static_cast<HRESULT>(0x80040154); });
    app.OnAppAbout();
    app.OnSystemInfo();
}

SystemInfoInputs BaseInputs() {
    SystemInfoInputs inputs;
    inputs.programFolder = "/opt/moltrane";
    inputs.dataFolder = "/home/op/.local/share/moltrane";
    inputs.logFolder = "/home/op/.local/share/moltrane/log";
    inputs.tambrelBanner = "Tambrel 6.3";
    inputs.ostrixVersion = "6.3.0.0";
    inputs.ostrixDate = "01-Dec-2026";
    inputs.quemblyVersion = "6.3.0.0";
    inputs.quemblyDate = "02-Dec-2026";
    return inputs;
}

constexpr const char* kFolders =
    "Anwendungsverzeichnis:\r\n    /opt/moltrane\r\n\r\n"
    "Konfiguration in Verzeichnis: \r\n    /home/op/.local/share/moltrane\r\n\r\n"
    "Log-Dateien in Verzeichnis:\r\n    /home/op/.local/share/moltrane/log\r\n\r\n";
constexpr const char* kCompanions = "Tambrel 6.3\r\n"
                                    "Moltrane ActiveX  V6.3.0.0 * 01-Dec-2026\r\n"
                                    "Quembly  V6.3.0.0 * 02-Dec-2026\r\n"
                                    "\r\n";

TEST(SystemInfo, TheTextByteForByte) {
    struct Case {
        const char* what;
        std::function<void(SystemInfoInputs&)> change;
        std::string ending;
        std::string middle;
        std::string isdn;
    };
    CapiSystemInfo avm;
    avm.manufacturer = "AVM-GmbH";
    avm.version = {2, 0, 0x31, 0x02};
    avm.controllers = 2;
    avm.bChannels = 4;
    avm.registered = true;
    avm.fax = true;
    avm.modem = true;
    avm.dtmf = true;
    CapiSystemInfo other = avm;
    other.manufacturer = "Simulated";
    other.registered = false;
    const Case cases[] = {
        {"service stopped, installed",
         [](SystemInfoInputs& in) {
             in.serviceStopped = true;
             in.hiddenStart = true;
             in.serviceInstalled = true;
         },
         "Dienst wieder starten", "Moltrane ist als Dienst installiert.\r\n\r\n",
         "Keine CAPI 2.0 installiert\r\n\r\n"},
        {"hidden start, speech, second file",
         [](SystemInfoInputs& in) {
             in.hiddenStart = true;
             in.speechEngine = "espeak-ng 1.51";
         },
         "Fenster wieder verstecken", "espeak-ng 1.51 Text-to-Speech\r\n\r\n",
         "Keine CAPI 2.0 installiert\r\n\r\n"},
        {"ISDN disabled wins over a controller",
         [&](SystemInfoInputs& in) {
             in.isdnDisabled = true;
             in.capi = avm;
         },
         "Programm beenden", "", "Verwendung von CAPI 2.0 deaktiviert\r\n\r\n"},
        {"the AVM form and the features in order", [&](SystemInfoInputs& in) { in.capi = avm; },
         "Programm beenden", "",
         "CAPI 2.0: AVM-GmbH V3.10-02\r\n2 S0-Port(s), 4 B-Channels\r\n"
         " - FAX G3 - Analog-Modem - DTMF-Erkennung\r\n\r\n"},
        {"another maker, not registered", [&](SystemInfoInputs& in) { in.capi = other; },
         "Programm beenden", "", "CAPI 2.0: Simulated V49.2\r\n2 S0-Port(s), 4 B-Channels\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemInfoInputs inputs = BaseInputs();
        c.change(inputs);
        const std::string expected = "Beim Beenden der Anwendung:\r\n    " + c.ending + "\r\n\r\n" +
                                     kFolders + c.middle + kCompanions + c.isdn;
        EXPECT_EQ(ComposeSystemInfo(inputs), expected);
    }
}

TEST(SystemInfo, ASecondSettingsFileAddsItsFolder) {
    SystemInfoInputs inputs = BaseInputs();
    inputs.secondSettingsFolder = "/srv/shared";
    EXPECT_NE(ComposeSystemInfo(inputs).find(
                  "/home/op/.local/share/moltrane\r\n    /srv/shared\r\n\r\nLog-Dateien"),
              std::string::npos);
}

TEST(SystemInfo, TheSimulatedControllerThroughTheBinding) {
    setenv(kCapiLibraryVariable, CAPI_SIMULATOR, 1);
    capisim::Reset();
    capisim::SetManufacturer("AVM-GmbH");
    capisim::SetVersion(2, 0, 0x31, 0x02);
    capisim::Profile profile;
    profile.b3 = 0x91; // T.30 fax and the modem protocol
    capisim::SetControllers(2, profile);
    const std::optional<CapiSystemInfo> capi = ReadCapiSystemInfo();
    ASSERT_TRUE(capi.has_value());
    SystemInfoInputs inputs = BaseInputs();
    inputs.capi = capi;
    const std::string text = ComposeSystemInfo(inputs);
    EXPECT_EQ(text.substr(text.find("CAPI ")),
              "CAPI 2.0: AVM-GmbH V3.10-02\r\n2 S0-Port(s), 4 B-Channels\r\n"
              " - FAX G3 - Analog-Modem - DTMF-Erkennung\r\n\r\n");
    // Another maker: the plain version form.
    capisim::SetInstalled(false);
    capisim::SetManufacturer("Other");
    capisim::SetVersion(2, 0, 1, 5);
    capisim::SetInstalled(true);
    capisim::SetControllers(1);
    inputs.capi = ReadCapiSystemInfo();
    const std::string other = ComposeSystemInfo(inputs);
    EXPECT_EQ(other.substr(other.find("CAPI ")),
              "CAPI 2.0: Other V1.5\r\n1 S0-Port(s), 2 B-Channels\r\n - FAX G3 - "
              "DTMF-Erkennung\r\n\r\n");
    capisim::Reset();
}

TEST(SystemInfo, TheServiceLineFollowsTheInstalledUnit) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        TempFolder folder;
        const std::string systemctl = folder.Path("systemctl");
        std::ofstream(systemctl) << "#!/bin/sh\necho LoadState="
                                 << (installed ? "loaded" : "not-found")
                                 << "\necho ActiveState=inactive\n";
        std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
        CMoltraneApp app(ApplicationParts{}, ServiceControl(systemctl));
        const std::string text = app.ComposeSystemInformation();
        EXPECT_EQ(text.find("Moltrane ist als Dienst installiert.\r\n\r\n") != std::string::npos,
                  installed)
            << text;
        // No engine found CAPI.
        EXPECT_EQ(text.substr(text.size() - 30), "Keine CAPI 2.0 installiert\r\n\r\n");
    }
}

TEST(LanguageLibrary, EveryTextOfTheTableHasAnEnglishText) {
    std::vector<std::string> missing;
    for (const UiTextRow& row : GetUiTextRows()) {
        if (!row.translated) {
            missing.push_back(row.id != 0 ? std::to_string(row.id)
                                          : std::string(row.context) + ":" + row.german);
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

} // namespace
