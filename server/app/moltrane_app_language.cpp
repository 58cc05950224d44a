// CMoltraneApp: the user-interface language (its files and the switch),
// the language command and choice, the about box and the system information.
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/languages.h"
#include "base/resource_texts.h"
#include "base/trace.h"
#include "base/version.h"
#include "base/version_constants.h"
#include "comm/tambrel.h"
#include "platform/com_in_process.h"
#include "server/app/language_host.h"
#include "server/app/moltrane_app.h"
#include "server/app/pager_doc.h"
#include "server/app/system_info.h"
#include "server/app/ui_texts.h"
#include "server/engine/page_engine.h"

namespace {

constexpr int kMainMenu = 2;
// Bits 0 to 9 without bit 6, plus the top bit. The literal is unsigned and then cast because the
// top bit makes the value negative as an int32.
constexpr std::int32_t kSupportedLanguages = static_cast<std::int32_t>(0x800003BFu);
// One bit for each language index from 0 to 9. OnLanguage masks the stored set with it, so that a
// higher bit alone does not count as a quick language.
constexpr std::int32_t kQuickSetBits = 0x3FF;

// The host's wait cursor for the lifetime of the object.
class WaitCursor {
public:
    // A null host is allowed and makes the object do nothing, so SetLanguage can create one
    // without asking first.
    explicit WaitCursor(LanguageLibraryHost* host) : m_pHost(host) {
        if (m_pHost != nullptr) {
            m_pHost->SetWaitCursor(true);
        }
    }
    // A copy would switch the cursor off in its own destructor while the first object is still in
    // use.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() {
        if (m_pHost != nullptr) {
            m_pHost->SetWaitCursor(false);
        }
    }

private:
    LanguageLibraryHost* m_pHost;
};

// Releases the dialogs object when the command ends.
struct PanterinRelease {
    // The object is reference counted, so the owning pointer gives its reference back instead of
    // deleting. unique_ptr does not call this for a null pointer.
    void operator()(IPanterin* object) const { object->Release(); }
};
using PanterinPtr = std::unique_ptr<IPanterin, PanterinRelease>;

} // namespace

// Keeps the bare pointer, so the host must stay alive until another host or null is set here. The
// hook's language handler follows the host: without one, a language request through the hook no
// longer reaches SetLanguage.
void CMoltraneApp::SetLanguageHost(LanguageLibraryHost* host) {
    m_pLanguageHost = host;
    if (host != nullptr) {
        m_applicationHook.SetLanguageHandler([this](int language) { SetLanguage(language); });
    } else {
        m_applicationHook.SetLanguageHandler(nullptr);
    }
}

// A folder set explicitly wins; otherwise the files are looked for in "translations" beside the
// program.
std::string CMoltraneApp::GetLanguageFolder() const {
    if (!m_strLanguageFolder.empty()) {
        return m_strLanguageFolder;
    }
    return AppendPath(GetDirectoryPart(GetProgramFilePath()), "translations");
}

// A factory that has been set takes the place of the in-process loader. The new object's reference
// passes to the caller, who checks both the result and the pointer and then wraps it in a
// PanterinPtr.
HRESULT CMoltraneApp::CreatePanterin(IPanterin** object) {
    if (m_panterinFactory) {
        return m_panterinFactory(object);
    }
    platform::ComInProcessLoader loader(false);
    void* created = nullptr;
    const HRESULT result = loader.CreateInstance(kPanterinProgId, nullptr, IID_IPanterin, &created);
    *object = static_cast<IPanterin*>(created);
    return result;
}

// Drops the loaded language file and loads the one for m_setup.m_language. When that cannot be
// used it calls SetLanguage, which comes back here through ApplyLanguage, so the function must
// stand being entered again. The nesting ends at index 0: SetLanguage(0) returns at once when 0 is
// already set. Index -1, for example, leads to SetLanguage(0), a second pass with 0, and the end.
void CMoltraneApp::LoadLanguageLibrary() {
    if (!m_strLanguageFile.empty()) {
        if (m_pLanguageHost != nullptr) {
            m_pLanguageHost->Unload();
        }
        ResourceTexts::Instance().RemoveModule(kLanguageTextModule);
        ResourceTexts::Instance().SetCurrentModule(kBuiltInTextModule);
        // The empty name tells a nested or later pass that nothing is left to unload.
        m_strLanguageFile.clear();
    }
    const int index = m_setup.m_language;
    if (index != -1) {
        SetThreadLanguage(index);
    }
    // Every file of the table counts, not only the first five.
    const std::string folder = GetLanguageFolder();
    m_bLanguageLibraries = false;
    for (int language = 1; language < kLanguageCount; ++language) {
        // With an error code, a missing or unreadable folder counts as "no file" instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(AppendPath(folder, GetLanguageFileName(language)),
                                             error)) {
            m_bLanguageLibraries = true;
            break;
        }
    }
    // Index 0 needs no file, since its texts are built in. Any index outside the table, and any
    // index when the folder holds no language file, falls back to it.
    if (!m_bLanguageLibraries || index <= 0 || index >= kLanguageCount) {
        SetLanguage(0);
        return;
    }
    const std::string path = AppendPath(folder, GetLanguageFileName(index));
    // Without a host there is no version, so the comparison below fails and the file is refused
    // just like one that cannot be read.
    const std::optional<std::string> version =
        m_pLanguageHost != nullptr ? m_pLanguageHost->ReadVersion(path) : std::nullopt;
    // The version must match the program's text exactly.
    if (version != std::optional<std::string>(MOLTRANE_VERSION_TEXT)) {
        const std::string text = "CMoltraneApp::LoadLanguageLibrary: " + path +
                                 (version ? " is made for version " + *version
                                          : std::string(" is no language file of this program")) +
                                 "; the texts stay German";
        TracePrintf("%s\n", text.c_str());
        WriteEngineLog(text);
        SetLanguage(-1);
        // Must come after SetLanguage: the nested pass searches the folder again, finds the
        // refused file and sets the flag to true.
        m_bLanguageLibraries = false;
        return;
    }
    // The host cannot be null here, because without one the version check has already returned.
    // The name is kept only after a successful load, so the next pass unloads only what was
    // loaded.
    if (m_pLanguageHost->Load(path)) {
        m_strLanguageFile = path;
    }
}

// Switches setup, thread and interface to the index. The early return for an unchanged index also
// ends the recursion with LoadLanguageLibrary. The index set at the end can differ from the one
// asked for: -1 ends as 0.
void CMoltraneApp::SetLanguage(int index) {
    if (index == m_setup.m_language) {
        return;
    }
    const WaitCursor wait(m_pLanguageHost);
    // Set before ApplyLanguage, which takes the language from the setup and not from a parameter.
    m_setup.m_language = index;
    m_setup.m_languageId = GetLanguageId(index);
    CMoltraneConfiguration* configuration = m_pConfiguration.get();
    // ChooseLanguage raises the flag to write the language together with the quick set itself. The
    // posted write holds the bare pointer, so the configuration has to outlive it.
    if (configuration != nullptr && !m_bLanguageChoiceWrite) {
        m_applicationHook.GetSettingsWriter().Post(
            "Language", [configuration, index] { configuration->SaveLanguage(index); });
    }
    // The language always switches at once.
    SetThreadLanguage(index);
    ApplyLanguage();
}

// The texts are loaded first, because the view, the menu and the tips rebuilt afterwards take
// theirs from the current module.
void CMoltraneApp::ApplyLanguage() {
    LoadLanguageLibrary();
    // Both functions may be unset, so they are tested before the call. The language is read from
    // the setup again, since LoadLanguageLibrary may have fallen back to another one.
    if (m_speech.isAvailable && m_speech.setLanguage && m_speech.isAvailable()) {
        m_speech.setLanguage(static_cast<int>(GetLanguageId(m_setup.m_language)), m_setup.m_gender);
    }
    // The voice calls speak in it from now on.
    if (m_pEngine) {
        m_pEngine->SetVoiceSpeechLanguage(static_cast<int>(GetLanguageId(m_setup.m_language)),
                                          m_setup.m_gender);
    }
    ::RecreateActiveView();
    (void)::ReloadMainMenu(kMainMenu);
    if (m_pLanguageHost != nullptr) {
        m_pLanguageHost->SetPaneTips();
    }
    if (m_pStatusDocument != nullptr) {
        m_pStatusDocument->RefreshLineStates();
    }
}

// Without a quick set, or from the menu, the dialog opens. Otherwise each call moves on to the
// next language whose bit is set, going round at the end of the table. With set 0x5 and language
// 0, index 1 is passed over and 2 is chosen; from 2 the search wraps round to 0.
void CMoltraneApp::OnLanguage(bool fromMenu) {
    const std::int32_t quick = m_setup.m_quickLanguages & kQuickSetBits;
    if (quick == 0 || fromMenu) {
        ChooseLanguage();
        return;
    }
    const int current = m_setup.m_language;
    int next = current;
    // As many steps as there are languages, so the circle ends on the current language itself and
    // finds it if no other bit is set.
    for (int step = 0; step < kLanguageCount; ++step) {
        // A negative index and the last one both continue at 0.
        next = next < 0 || next >= kLanguageCount - 1 ? 0 : next + 1;
        if ((quick >> next & 1) != 0) {
            // Coming back to the current language means it is the only one in the set. The -1 then
            // settles on 0 in LoadLanguageLibrary, so a set of 0x4 switches back and forth between
            // 2 and 0.
            SetLanguage(next == current ? -1 : next);
            return;
        }
    }
}

void CMoltraneApp::ChooseLanguage() {
    IPanterin* created = nullptr;
    if (FAILED(CreatePanterin(&created)) || created == nullptr) {
        return;
    }
    const PanterinPtr panterin(created);
    const std::int32_t quick = m_setup.m_quickLanguages;
    // The dialog takes one value for two cases: a plain language index, or a set of quick
    // languages marked by kLanguageMaskFlag.
    const std::int32_t current =
        quick != 0
            ? static_cast<std::int32_t>(static_cast<std::uint32_t>(quick) | kLanguageMaskFlag)
            : m_setup.m_language;
    // Starts as the current value, so a dialog that leaves it untouched counts as no change.
    std::int32_t selected = current;
    if (FAILED(panterin->SelectLanguage(current, kSupportedLanguages, &selected)) ||
        selected == current) {
        return;
    }
    // A set changes only what OnLanguage steps through; the language in use stays. The flag is
    // removed before storing, since it only marks the value for the dialog.
    if ((static_cast<std::uint32_t>(selected) & kLanguageMaskFlag) != 0) {
        m_setup.m_quickLanguages =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(selected) & ~kLanguageMaskFlag);
    } else {
        m_setup.m_quickLanguages = 0;
        // The switch's "Language" goes into the choice's one batch below.
        m_bLanguageChoiceWrite = true;
        // The flag also holds back the writes of nested switches, when the chosen file is refused
        // and the language falls back.
        SetLanguage(selected);
        m_bLanguageChoiceWrite = false;
    }
    if (CMoltraneConfiguration* configuration = m_pConfiguration.get()) {
        // Read after the switch, so the language really in use is saved: if 3 was chosen and its
        // file refused for its version, this is 0.
        const std::int32_t language = m_setup.m_language;
        const std::int32_t languages = m_setup.m_quickLanguages;
        // Under the key of the switch's own write, which a waiting one gives way to.
        m_applicationHook.GetSettingsWriter().Post(
            "Language", [configuration, language, languages] {
                configuration->SaveLanguageChoice(language, languages);
            });
    }
}

void CMoltraneApp::OnAppAbout() {
    IPanterin* created = nullptr;
    if (FAILED(CreatePanterin(&created)) || created == nullptr) {
        return;
    }
    const PanterinPtr panterin(created);
    (void)panterin->About(GetProgramFilePath() + ".EXE", std::string());
}

void CMoltraneApp::OnSystemInfo() {
    IPanterin* created = nullptr;
    if (FAILED(CreatePanterin(&created)) || created == nullptr) {
        return;
    }
    const PanterinPtr panterin(created);
    (void)panterin->SysInfo(ComposeSystemInformation());
}

// Collects the values and leaves the wording to ComposeSystemInfo. Whatever does not apply, such
// as a second settings folder, the speech engine or CAPI, keeps its default in the inputs.
std::string CMoltraneApp::ComposeSystemInformation() {
    SystemInfoInputs inputs;
    inputs.serviceStopped = m_bServiceStopped;
    inputs.hiddenStart = m_bHiddenStart;
    const std::string programFolder = GetDirectoryPart(GetProgramFilePath());
    inputs.programFolder = programFolder;
    inputs.dataFolder = m_strDataFolder;
    if (!m_strSecondSettingsFile.empty()) {
        inputs.secondSettingsFolder = GetDirectoryPart(m_strSecondSettingsFile);
    }
    inputs.logFolder = m_setup.GetLogFolder();
    inputs.serviceInstalled = m_services.GetServiceState(kServiceName) != 0;
    if (m_speech.isAvailable && m_speech.isAvailable()) {
        // The name stands in when the speech engine is available but offers no text of its own.
        inputs.speechEngine = m_speech.engineText ? m_speech.engineText() : "espeak-ng";
    }
    char banner[80] = {};
    if (TambrelGetDllInfo(banner, static_cast<int>(sizeof banner)) > 0) {
        inputs.tambrelBanner = banner;
    }
    // No version block in ELF files: the build's version, the files' dates.
    inputs.ostrixVersion = MOLTRANE_VERSION_TEXT;
    inputs.ostrixDate = GetFileDateText(AppendPath(programFolder, "libostrix.so").c_str());
    inputs.quemblyVersion = MOLTRANE_VERSION_TEXT;
    // Installed, the sender lies in bin beside lib/moltrane.
    std::string quembly = AppendPath(programFolder, "quembly");
    // From /usr/lib/moltrane the second path leads to /usr/bin/quembly.
    if (!FileExists(quembly)) {
        quembly = AppendPath(programFolder, "../../bin/quembly");
    }
    inputs.quemblyDate = GetFileDateText(quembly.c_str());
    inputs.isdnDisabled = m_settings.GetInt("Settings", "DisableISDN", 0) != 0;
    // CAPI is queried only when ISDN is not disabled and the engine has it.
    if (!inputs.isdnDisabled && m_pEngine && m_pEngine->HasCapi()) {
        inputs.capi = ReadCapiSystemInfo();
    }
    return ComposeSystemInfo(inputs);
}
