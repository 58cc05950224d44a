#include "server/model/receiver.h"

#include <algorithm>

#include "base/profile.h"
#include "base/text.h"
#include "platform/archive.h"
#include "server/model/engine_services.h"
#include "server/xml/xml_document.h"

IMPLEMENT_CREATABLE_CLASS(CReceiver, CCallTarget)

bool IsValidReceiver(const CReceiver* receiver) {
    return IsValidObject(receiver, RUNTIME_CLASS(CReceiver));
}

CReceiver::CReceiver() {
    Reset();
}

CReceiver::CReceiver(const CReceiver& other) : CCallTarget(other) {
    Copy(other);
}

CReceiver& CReceiver::operator=(const CReceiver& other) {
    Copy(other);
    return *this;
}

void CReceiver::Reset() {
    CCallTarget::Reset();
    m_optionPreset = 3;
    m_providerType = 0;
    m_phoneNumber = CPhoneNumber();
    m_signSteps.clear();
    m_providerOption = 0;
    m_secondaryProviderType = 0;
    m_msgHandling.clear();
    m_remoteNumber.clear();
    m_remoteId.clear();
}

void CReceiver::Copy(const CReceiver& other) {
    if (&other == this) {
        return;
    }
    CCallTarget::Copy(other);
    m_providerType = other.m_providerType;
    m_phoneNumber = other.m_phoneNumber;
    m_signSteps = other.m_signSteps;
    m_providerOption = other.m_providerOption;
    m_secondaryProviderType = other.m_secondaryProviderType;
    m_msgHandling = other.m_msgHandling;
}

void CReceiver::SendEvent(int reason) {
    PageEngineServices& engine = GetEngineServices();
    const char* kind = m_active ? "LogIn" : "LogOut";
    if (engine.GetProviders().HasCapability(m_providerType, kCapabilityLogInOut)) {
        engine.SendSystemCall(m_active ? SpecialSource::LogIn : SpecialSource::LogOut, *this,
                              FormatText("%d", reason));
    }
    const std::string bracket = FormatText("[%s(%s,%d)]", kind, GetFullName().c_str(), reason);
    CXmlDocument xml("PageEvent");
    xml.SetAttribute("", "Type", kind);
    xml.SetElementText("Target", GetFullName());
    xml.SetElementInt("Reason", reason);
    engine.PostEvent(bracket, xml.GetXml());
}

std::string CReceiver::GetListName() const {
    const char* mark = "[Tnvsa]";
    switch (m_providerType) {
    case 4:
        mark = "[tnVsa]";
        break;
    case 5:
    case 12:
    case 17:
    case 18:
    case 74:
        mark = "[tNvsa]";
        break;
    case 16:
        mark = "[tnvsa]";
        break;
    default:
        break;
    }
    return m_name + mark;
}

std::string CReceiver::GetExportLine() const {
    return FormatText("%s\t%d\t%s\t%d\t%s\r\n", GetFullName().c_str(), m_providerType,
                      m_phoneNumber.GetDialString(CPhoneNumber::kModePlain, "").c_str(), m_priority,
                      m_signSteps.c_str());
}

int CReceiver::GetSignStepCount() const {
    if (m_signSteps.empty()) {
        return 0;
    }
    return 1 + static_cast<int>(std::count(m_signSteps.begin(), m_signSteps.end(), '/'));
}

std::string CReceiver::GetSignStep(int n) const {
    if (n < 0) {
        return {};
    }
    return GetToken(m_signSteps, n + 1, '/');
}

int CReceiver::GetSignMode() const {
    const std::string first = GetSignStep(0);
    if (first.empty()) {
        return 0;
    }
    return first.find('&') != std::string::npos ? 2 : 1;
}

std::string CReceiver::GetTypeAndNumberText() const {
    const std::string display = GetEngineServices().GetProviders().GetDisplayText(m_providerType);
    const std::string dial = m_phoneNumber.GetDialString(CPhoneNumber::kModePlain, "");
    return dial == display ? display : display + ", " + dial;
}

void CReceiver::Store(CArchive& archive) const {
    CCallTarget::Store(archive);
    archive.WriteUInt16(m_providerType);
    m_phoneNumber.Store(archive);
    archive.WriteString(m_signSteps);
    archive.WriteUInt16(m_providerOption);
    archive.WriteString(m_msgHandling);
}

void CReceiver::Load(CArchive& archive) {
    CCallTarget::Load(archive);
    m_providerType = archive.ReadUInt16();
    m_phoneNumber.Load(archive);
    m_signSteps = archive.ReadString();
    m_providerOption = archive.ReadUInt16();
    m_msgHandling = archive.ReadString();
}

void CReceiver::ReadSettings(const CSection& section) {
    CCallTarget::ReadSettings(section);
    m_providerType = static_cast<std::uint16_t>(section.GetInt("Type", 0));
    m_phoneNumber =
        CPhoneNumber(section.GetString("CountryCode"), section.GetString("AreaCode"),
                     section.GetString("Number"), section.GetInt("DialInternal", 0) != 0);
    m_signSteps = section.GetString("Sign");
    m_msgHandling = section.GetString("MsgHandling");
}

void CReceiver::WriteSettings(CSection& section) const {
    CCallTarget::WriteSettings(section);
    section.WriteIntDefault("Type", m_providerType, 0);
    section.WriteString("CountryCode", m_phoneNumber.GetCountryCode(), "");
    section.WriteString("AreaCode", m_phoneNumber.GetAreaCode(), "");
    section.WriteString("Number", m_phoneNumber.GetNumber(), "");
    section.WriteIntDefault("DialInternal", m_phoneNumber.IsInternal() ? 1 : 0, 0);
    section.WriteString("Sign", m_signSteps, "");
    section.WriteString("MsgHandling", m_msgHandling, "");
}
