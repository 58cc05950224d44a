// The two classes share DialogMethods; this file holds the COM side and the
// about box, start window, system information and language methods.
#include "components/panterin/panterin.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <new>

#include <QApplication>
#include <QThread>

#include "base/com_lookups.h"
#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "components/panterin/about_dlg.h"
#include "components/panterin/language_dlg.h"
#include "components/panterin/pictures.h"
#include "components/panterin/splash_wnd.h"
#include "components/panterin/sys_info_dlg.h"
#include "components/panterin/system_components.h"
#include "components/panterin/texts.h"
#include "platform/com_class_registry.h"
#include "platform/com_tts.h"
#include "platform/com_voice_convert.h"

namespace panterin {
namespace {

// Every two-character "\n" becomes CR LF.
std::string WithLineBreaks(std::string text) {
    std::string result;
    // Two characters are replaced by two, so the length never changes and this reserve is exact.
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound check keeps a backslash at the very end as an ordinary character.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            result += "\r\n";
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

// `names` goes in as the version keys and comes back as their values at the same positions, which
// is how the callers index it. They take a result of 0 or less as no version information.
int ReadVersions(const Environment& environment, const std::string& file,
                 std::vector<std::string>& names) {
    if (environment.versionReader)
        return environment.versionReader(file.c_str(), names);
    return GetVersionStrings(file.c_str(), names);
}

// The number after "#" in an image text, `fallback` for 0; 0 when the text
// names no resource.
int ResourceNumberOf(const std::string& altImagePath, int fallback) {
    // A lone "#" counts as no resource, like a text without the mark.
    if (altImagePath.size() <= 1 || altImagePath[0] != '#')
        return 0;
    const int number = TextToLong(std::string_view(altImagePath).substr(1), 10);
    // "#0" asks for the component's own picture, unlike the 0 returned above, which says that no
    // resource was named at all.
    return number <= 0 ? fallback : number;
}

platform::ComClassRegistry RegistryOf(const Environment& environment) {
    return platform::ComClassRegistry(environment.classFolder.empty()
                                          ? platform::ComClassRegistry::DefaultFolder(false)
                                          : environment.classFolder);
}

} // namespace

// A local static exists from its first use on, whichever object or lock comes first. The
// constructors and destructors of both dialog classes and of the factory, and LockServer, all move
// this one count.
std::atomic<long>& ModuleReferences() {
    static std::atomic<long> references{0};
    return references;
}

// The cast also turns away a plain QCoreApplication, under which no widget may be created, and
// yields null when there is no application.
bool OnGuiThread() {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    return application != nullptr && QThread::currentThread() == application->thread();
}

// Filled in layers: first the version strings of the file at appPath, then the company data beside
// a picture file, which overrides the maker's fields, and last the line breaks over the finished
// texts. The order matters, as the later steps overwrite or convert what the earlier ones left.
AboutContent DialogMethods::BuildAboutContent(const std::string& appPath,
                                              const std::string& altImagePath) const {
    AboutContent content;
    std::vector<std::string> values = {"ProductName", "FileDescription", "ProductVersion",
                                       "FileVersion", "LegalCopyright",  "CompanyName",
                                       "Comments"};
    if (ReadVersions(m_environment, appPath, values) > 0) {
        content.product = values[0] + " " + values[2];
        // A description equal to the product name is dropped, so the box does not show the same
        // text twice.
        content.description = values[1] == values[0] ? std::string() : values[1];
        content.version = VersionLine(values[3], GetFileDateText(appPath.c_str()));
        content.copyright = values[4];
        content.company = values[5];
        content.comment = values[6];
        content.mail = kSupportMail;
        content.web = kMakerWeb;
        content.icon = QApplication::windowIcon();
    } else {
        // Without version information the file name stands as the product and its folder as the
        // version. Mail, web and icon stay empty here.
        content.product = GetFileNamePart(appPath);
        content.version = GetDirectoryPart(appPath);
    }
    content.title = kAboutTitle;
    const std::string picture =
        FindImageFile("ABOUT.BMP", altImagePath, appPath, m_environment.libraryFolder);
    if (!picture.empty()) {
        content.pictureFile = picture;
        // The company data belongs to the picture's folder and replaces all five fields, even
        // those it leaves empty; the product, description and version read above stay.
        const CompanyInfo company = ReadCompanyInfo(GetDirectoryPart(picture));
        content.company = company.company;
        content.copyright = company.copyright;
        content.comment = company.comment;
        content.mail = company.mail;
        content.web = company.web;
    } else if (const int number = ResourceNumberOf(altImagePath, kOwnAboutPicture); number > 0) {
        // Reached only when no picture file was found. With neither a file nor a number,
        // pictureResource stays 0 and AboutPicture falls back to the own picture.
        content.pictureResource = number;
        // A "!" at the end, as in "#12!", asks for light colours. A number above 0 implies a text
        // of at least two characters, so back() has one to read.
        content.lightColors = altImagePath.back() == '!';
    }
    // Mail and web are left out: they are link targets, not running text.
    for (std::string* text :
         {&content.product, &content.description, &content.version, &content.copyright,
          &content.company, &content.comment, &content.title})
        *text = WithLineBreaks(*text);
    return content;
}

QImage DialogMethods::SplashPicture(const std::string& appPath,
                                    const std::string& altImagePath) const {
    // Only the picture fields are used; the content merely carries them to AboutPicture. A text
    // that names no resource leaves the number 0, and kOwnSplashPicture is shown.
    AboutContent source;
    source.pictureFile =
        FindImageFile("SPLASH.BMP", altImagePath, appPath, m_environment.libraryFolder);
    if (source.pictureFile.empty())
        source.pictureResource = ResourceNumberOf(altImagePath, kOwnSplashPicture);
    return AboutPicture(source, kOwnSplashPicture);
}

HRESULT DialogMethods::About(const std::string& appPath, const std::string& altImagePath) {
    // Checked before any content is built, as reading the window icon and creating the dialog both
    // need the GUI application.
    if (!OnGuiThread())
        return E_FAIL;
    CAboutDlg dialog(BuildAboutContent(appPath, altImagePath));
    // Runs its own event loop until the box is closed, so the caller is held here while its other
    // windows still get events.
    dialog.exec();
    return S_OK;
}

HRESULT DialogMethods::Splash(const std::string& appPath, const std::string& altImagePath) {
    if (!OnGuiThread())
        return E_FAIL;
    // The window owns itself from here on.
    new CSplashWnd(SplashPicture(appPath, altImagePath));
    // Returns while the window is still open, unlike About and SysInfo.
    return S_OK;
}

// The line is the description, a tab, the version line and CR LF. A file without version
// information gives an empty string, which callers can append without leaving a blank line.
std::string DialogMethods::GetFileVersionLine(const std::string& path) const {
    std::vector<std::string> values = {"FileDescription", "FileVersion", "InternalName"};
    if (ReadVersions(m_environment, path, values) <= 0)
        return {};
    // InternalName stands in when the file has no description.
    const std::string& description = values[0].empty() ? values[2] : values[0];
    return description + "\t" + VersionLine(values[1], GetFileDateText(path.c_str())) + "\r\n";
}

// Goes from the class registration to the server's file and from there to its version line. Quotes
// are removed only when they enclose the whole registered path, so the file can be opened by its
// bare name.
std::string DialogMethods::GetComponentVersionLine(const std::string& progIdOrClassId) const {
    std::string path;
    if (!GetComServerPath(RegistryOf(m_environment), progIdOrClassId, path) || path.empty())
        return {};
    // The path as registered: no case change (file names are case-sensitive here).
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    return GetFileVersionLine(path);
}

// The caller's text comes first, then the speech, database, XML and maker parts. Nothing is put
// between them here, so each part must bring its own line ends. A heading stays even when its
// component gives no line.
std::string DialogMethods::BuildSysInfoText(const std::string& additionalInfo) const {
    std::string text = additionalInfo;
    text += kHeadingSpeech;
    text += SpeechEngineLine();
    // The older build leaves this line out; its other difference here is the class it names first
    // in the list below.
    if (!m_infoBuild)
        text += GetComponentVersionLine(std::string(CLSID_TTS));
    text += kHeadingDatabase;
    text += DatabaseLines();
    text += kHeadingXml;
    text += XmlLibraryLine();
    text += kHeadingMaker;
    const char* ours[] = {m_infoBuild ? kInfoDialogsProgId : kPanterinVersionIndependentProgId,
                          kVoiceConvertVersionIndependentProgId, kTtsVersionIndependentProgId};
    for (const char* progId : ours)
        text += GetComponentVersionLine(progId);
    return text;
}

HRESULT DialogMethods::SysInfo(const std::string& additionalInfo) {
    if (!OnGuiThread())
        return E_FAIL;
    // The dialog gets the opener and printer from the environment, so replacing those programs
    // there also reaches this window.
    CSysInfoDlg dialog(BuildSysInfoText(additionalInfo),
                       DesktopShell(m_environment.opener, m_environment.printer), nullptr,
                       m_infoBuild);
    dialog.exec();
    return S_OK;
}

HRESULT DialogMethods::SelectLanguage(std::int32_t current, std::int32_t supported,
                                      std::int32_t* selected) {
    // The result is set to the current value before the thread check, so a caller that ignores the
    // error, or whose user cancels, still holds a valid choice.
    if (selected == nullptr)
        return E_POINTER;
    *selected = current;
    if (!OnGuiThread())
        return E_FAIL;
    // The casts keep the bits. A set has bit 31 and is therefore negative to the caller:
    // 0x80000008 arrives as -2147483640.
    CLanguageDlg dialog(static_cast<std::uint32_t>(current), static_cast<std::uint32_t>(supported));
    if (dialog.exec() == QDialog::Accepted)
        *selected = static_cast<std::int32_t>(dialog.GetValue());
    // Cancel also ends in S_OK; the caller sees only that the value is unchanged.
    return S_OK;
}

} // namespace panterin

namespace {

// Answers for IUnknown and the class's own interface and clears the output for any other id. The
// same pointer serves both ids, which fits classes with a single interface base; a second base
// would need a cast for each interface.
template <typename Object>
HRESULT QueryOf(Object* self, std::string_view own, std::string_view iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (platform::SameComId(iid, IID_IUnknown) || platform::SameComId(iid, own)) {
        *object = self;
        // The caller now owns this reference and must give it back with Release.
        self->AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

} // namespace

// The object starts with one reference, which belongs to whoever created it. Counting it in the
// module keeps the library loaded while it lives.
CPanterin::CPanterin(panterin::Environment environment) : m_methods(std::move(environment), false) {
    ++panterin::ModuleReferences();
}

CPanterin::~CPanterin() {
    --panterin::ModuleReferences();
}

HRESULT CPanterin::QueryInterface(std::string_view iid, void** object) {
    return QueryOf(this, IID_IPanterin, iid, object);
}

std::uint32_t CPanterin::AddRef() {
    return ++m_references;
}

// The count is kept in a local because no member may be read after the delete. The atomic
// decrement lets just one caller see 0. The destructor is private, so objects must live on the
// heap and end here.
std::uint32_t CPanterin::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CPanterin::About(const std::string& AppPath, const std::string& AltImagePath) {
    return m_methods.About(AppPath, AltImagePath);
}
HRESULT CPanterin::Splash(const std::string& AppPath, const std::string& AltImagePath) {
    return m_methods.Splash(AppPath, AltImagePath);
}
HRESULT CPanterin::SysInfo(const std::string& AdditionalInfo) {
    return m_methods.SysInfo(AdditionalInfo);
}
HRESULT CPanterin::OpenHelp(const std::string& HelpURL) {
    return m_methods.OpenHelp(HelpURL);
}
HRESULT CPanterin::OpenMaltrow(const std::string& Params) {
    return m_methods.OpenMaltrow(Params);
}
HRESULT CPanterin::SelectLanguage(std::int32_t CurrentLanguage, std::int32_t SupportedLanguages,
                                  std::int32_t* SelectedLanguage) {
    return m_methods.SelectLanguage(CurrentLanguage, SupportedLanguages, SelectedLanguage);
}

// The true selects the older build's form of the system information, both its text and its dialog.
CInfoDialogs::CInfoDialogs(panterin::Environment environment)
    : m_methods(std::move(environment), true) {
    ++panterin::ModuleReferences();
}

CInfoDialogs::~CInfoDialogs() {
    --panterin::ModuleReferences();
}

HRESULT CInfoDialogs::QueryInterface(std::string_view iid, void** object) {
    return QueryOf(this, IID_IInfoDialogs, iid, object);
}

std::uint32_t CInfoDialogs::AddRef() {
    return ++m_references;
}

std::uint32_t CInfoDialogs::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CInfoDialogs::About(const std::string& AppPath, const std::string& AltImagePath) {
    return m_methods.About(AppPath, AltImagePath);
}
HRESULT CInfoDialogs::Splash(const std::string& AppPath, const std::string& AltImagePath) {
    return m_methods.Splash(AppPath, AltImagePath);
}
HRESULT CInfoDialogs::SysInfo(const std::string& AdditionalInfo) {
    return m_methods.SysInfo(AdditionalInfo);
}
HRESULT CInfoDialogs::OpenHelp(const std::string& HelpURL) {
    return m_methods.OpenHelp(HelpURL);
}
HRESULT CInfoDialogs::OpenMaltrow(const std::string& Params) {
    return m_methods.OpenMaltrow(Params);
}

// The class id is kept to choose the class in CreateInstance. The factory counts as a module
// reference itself, so holding one keeps the library loaded.
CPanterinFactory::CPanterinFactory(std::string classId, panterin::Environment environment)
    : m_classId(std::move(classId)), m_environment(std::move(environment)) {
    ++panterin::ModuleReferences();
}

CPanterinFactory::~CPanterinFactory() {
    --panterin::ModuleReferences();
}

HRESULT CPanterinFactory::QueryInterface(std::string_view iid, void** object) {
    return QueryOf(this, IID_IClassFactory, iid, object);
}

std::uint32_t CPanterinFactory::AddRef() {
    return ++m_references;
}

std::uint32_t CPanterinFactory::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CPanterinFactory::CreateInstance(IUnknown* outer, std::string_view iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Neither class can be part of an outer object.
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    HRESULT result = E_NOINTERFACE;
    // Every id other than CLSID_InfoDialogs yields a CPanterin; the factory does not check that
    // the id is a known one.
    if (platform::SameComId(m_classId, CLSID_InfoDialogs)) {
        auto* created = new (std::nothrow) CInfoDialogs(m_environment);
        if (created == nullptr)
            return E_OUTOFMEMORY;
        result = created->QueryInterface(iid, object);
        // The new object starts at 1, QueryInterface raises it to 2 and this Release leaves 1 for
        // the caller. If the interface was refused, the count falls from 1 to 0 and the object is
        // deleted.
        created->Release();
    } else {
        auto* created = new (std::nothrow) CPanterin(m_environment);
        if (created == nullptr)
            return E_OUTOFMEMORY;
        result = created->QueryInterface(iid, object);
        // The same hand-over as above: the creator's reference is dropped whether or not the query
        // succeeded.
        created->Release();
    }
    return result;
}

// Moves only the module's count, not the factory's own, so a lock outlives the factory. Each lock
// needs exactly one unlock, or the count no longer matches what is alive.
HRESULT CPanterinFactory::LockServer(bool lock) {
    if (lock)
        ++panterin::ModuleReferences();
    else
        --panterin::ModuleReferences();
    return S_OK;
}
