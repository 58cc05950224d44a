// The standard dialogs' classes: CPanterin (IPanterin) and CInfoDialogs
// (IInfoDialogs, the older build's five methods), both on one set of
// methods, and their class factory. Each method runs on the caller's GUI
// thread; without a QApplication, or on another thread, it fails with E_FAIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/panterin/about_dlg.h"
#include "components/panterin/environment.h"
#include "platform/com_in_process.h"
#include "platform/com_panterin.h"

namespace panterin {

// Objects and locks alive in the library (DllCanUnloadNow).
[[nodiscard]] std::atomic<long>& ModuleReferences();

// The methods both classes share; `infoBuild` selects the older build's
// differences.
class DialogMethods {
public:
    DialogMethods(Environment environment, bool infoBuild)
        : m_environment(std::move(environment)), m_infoBuild(infoBuild) {}

    HRESULT About(const std::string& appPath, const std::string& altImagePath);
    HRESULT Splash(const std::string& appPath, const std::string& altImagePath);
    HRESULT SysInfo(const std::string& additionalInfo);
    HRESULT OpenHelp(const std::string& helpUrl);
    HRESULT OpenMaltrow(const std::string& params);
    HRESULT SelectLanguage(std::int32_t current, std::int32_t supported, std::int32_t* selected);

    // What About shows, without showing it.
    [[nodiscard]] AboutContent BuildAboutContent(const std::string& appPath,
                                                 const std::string& altImagePath) const;
    // The start window's picture.
    [[nodiscard]] QImage SplashPicture(const std::string& appPath,
                                       const std::string& altImagePath) const;
    // The system information's whole text.
    [[nodiscard]] std::string BuildSysInfoText(const std::string& additionalInfo) const;
    // One component's line: its server file's description and version line;
    // empty when it is not registered or its file has no version.
    [[nodiscard]] std::string GetComponentVersionLine(const std::string& progIdOrClassId) const;
    [[nodiscard]] std::string GetFileVersionLine(const std::string& path) const;

    [[nodiscard]] const Environment& GetEnvironment() const { return m_environment; }

private:
    Environment m_environment;
    bool m_infoBuild;
};

// True when the calling thread is the GUI thread of a QApplication.
[[nodiscard]] bool OnGuiThread();

} // namespace panterin

class CPanterin final : public IPanterin {
public:
    explicit CPanterin(panterin::Environment environment);
    CPanterin(const CPanterin&) = delete;
    CPanterin& operator=(const CPanterin&) = delete;

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT About(const std::string& AppPath, const std::string& AltImagePath) override;
    HRESULT Splash(const std::string& AppPath, const std::string& AltImagePath) override;
    HRESULT SysInfo(const std::string& AdditionalInfo) override;
    HRESULT OpenHelp(const std::string& HelpURL) override;
    HRESULT OpenMaltrow(const std::string& Params) override;
    HRESULT SelectLanguage(std::int32_t CurrentLanguage, std::int32_t SupportedLanguages,
                           std::int32_t* SelectedLanguage) override;

    [[nodiscard]] panterin::DialogMethods& Methods() { return m_methods; }

private:
    ~CPanterin();

    std::atomic<std::uint32_t> m_references{1};
    panterin::DialogMethods m_methods;
};

class CInfoDialogs final : public IInfoDialogs {
public:
    explicit CInfoDialogs(panterin::Environment environment);
    CInfoDialogs(const CInfoDialogs&) = delete;
    CInfoDialogs& operator=(const CInfoDialogs&) = delete;

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT About(const std::string& AppPath, const std::string& AltImagePath) override;
    HRESULT Splash(const std::string& AppPath, const std::string& AltImagePath) override;
    HRESULT SysInfo(const std::string& AdditionalInfo) override;
    HRESULT OpenHelp(const std::string& HelpURL) override;
    HRESULT OpenMaltrow(const std::string& Params) override;

    [[nodiscard]] panterin::DialogMethods& Methods() { return m_methods; }

private:
    ~CInfoDialogs();

    std::atomic<std::uint32_t> m_references{1};
    panterin::DialogMethods m_methods;
};

// The factory of one of the two classes.
class CPanterinFactory final : public IClassFactory {
public:
    CPanterinFactory(std::string classId, panterin::Environment environment);
    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT CreateInstance(IUnknown* outer, std::string_view iid, void** object) override;
    HRESULT LockServer(bool lock) override;

private:
    ~CPanterinFactory();

    std::atomic<std::uint32_t> m_references{1};
    std::string m_classId;
    panterin::Environment m_environment;
};
