// The standard dialogs' classes as their clients and their library see
// them: Panterin (IPanterin, six methods) and the older InfoDialogs
// (IInfoDialogs, the first five). Texts cross as UTF-8. The classes live in
// the in-process server of components/panterin; a method shows its dialog
// on the calling thread, which must be the GUI thread of a QApplication
// (E_FAIL otherwise).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com_base.h"

inline constexpr std::string_view CLSID_Panterin = "{6223D337-5AEA-498D-AE07-94794D864052}";
inline constexpr std::string_view IID_IPanterin = "{1B775BE7-FE40-4459-BA61-3089B987CC27}";
inline constexpr std::string_view LIBID_PanterinLib = "{2E587981-DED8-4F8C-85C0-046AEF7DAEC9}";
inline constexpr std::string_view APPID_Panterin = "{93C2AD92-755E-47CF-9B6F-304A2D9FFD6F}";
inline constexpr const char* kPanterinProgId = "Valdrin.Panterin.1";
inline constexpr const char* kPanterinVersionIndependentProgId = "Valdrin.Panterin";
inline constexpr const char* kPanterinDisplayName = "Panterin Class";

inline constexpr std::string_view CLSID_InfoDialogs = "{F1EF331C-4325-4910-9400-906B417403EE}";
inline constexpr std::string_view IID_IInfoDialogs = "{30FAECF7-F2FF-4D62-8965-521331FCD7DC}";
inline constexpr std::string_view LIBID_InfoDialogsLib = "{62047193-48A6-46A3-8038-B347DC4842E3}";
inline constexpr const char* kInfoDialogsProgId = "Valdrin.InfoDialogs";
inline constexpr const char* kInfoDialogsDisplayName = "InfoDialogs Class";

// The class context the callers create the classes with.
inline constexpr std::uint32_t kPanterinClassContext = 0x17;

// Bit 31 of a language value: a mask of language bits instead of an index.
inline constexpr std::uint32_t kLanguageMaskFlag = 0x80000000u;

class IInfoDialogs : public IUnknown {
public:
    virtual HRESULT About(const std::string& AppPath, const std::string& AltImagePath) = 0;
    virtual HRESULT Splash(const std::string& AppPath, const std::string& AltImagePath) = 0;
    virtual HRESULT SysInfo(const std::string& AdditionalInfo) = 0;
    virtual HRESULT OpenHelp(const std::string& HelpURL) = 0;
    virtual HRESULT OpenMaltrow(const std::string& Params) = 0;

protected:
    ~IInfoDialogs() = default;
};

class IPanterin : public IUnknown {
public:
    virtual HRESULT About(const std::string& AppPath, const std::string& AltImagePath) = 0;
    virtual HRESULT Splash(const std::string& AppPath, const std::string& AltImagePath) = 0;
    virtual HRESULT SysInfo(const std::string& AdditionalInfo) = 0;
    virtual HRESULT OpenHelp(const std::string& HelpURL) = 0;
    virtual HRESULT OpenMaltrow(const std::string& Params) = 0;
    virtual HRESULT SelectLanguage(std::int32_t CurrentLanguage, std::int32_t SupportedLanguages,
                                   std::int32_t* SelectedLanguage) = 0;

protected:
    ~IPanterin() = default;
};
