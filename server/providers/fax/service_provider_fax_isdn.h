// `CServiceProviderFaxIsdn` (type 20, "FAX G3 ISDN"): a call's message as a
// Group 3 fax over an ISDN line. The line's `CConnectionCAPI` speaks T.30
// itself; this provider only prepares what it is to send (a ready ".SFF"
// file unchanged, or a text file with the header of "FAX G3"'s "FaxHeader"
// that the connection renders), dials with the fax B-channel protocol and
// waits for the connection's result in the sequence
//
//   "SendFax"  66 SendData (480 s)
//
// Files named in a message text are outside input: a ".TXT" name is a bare
// name or a relative path inside the own folder's "Texts", an ".SFF" name a
// bare name in the speech folder. The text file is made with mkstemp in a
// private folder (0700, the file 0600) and removed when the call ends, at
// the next call, Stop and destruction. The message text expands
// side-effect-free; the configured header in the full language.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/config/phone_number.h"
#include "server/providers/base/service_provider_isdn.h"

class CPageCall;

class CServiceProviderFaxIsdn : public CServiceProviderAutomatIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderFaxIsdn)

public:
    static constexpr std::int32_t kStateSendData = 66;
    static constexpr std::size_t kMaxTextFileBytes = 102400;
    static constexpr std::uint32_t kSendTimeoutMs = 480000;
    static constexpr std::int32_t kFaxServiceMask = 0;

    CServiceProviderFaxIsdn();
    ~CServiceProviderFaxIsdn() override;

    void Stop() override;
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_recipient; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 20; }
    [[nodiscard]] std::string GetName() const override { return "FAX G3 ISDN"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Fax Group3 /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
    void ConnectToService() override;
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;

    // Closes and deletes the temporary file; failures are ignored.
    void DeleteFaxFile();

    // What the tests look at.
    [[nodiscard]] const std::string& GetTempFileName() const { return m_sTempFile; }
    [[nodiscard]] const std::string& GetMessageText() const { return m_sMessageText; }
    [[nodiscard]] bool IsCipSpeech() const { return m_bCipSpeech; }
    // The folders of named files; empty: the own folder's "Texts" and the
    // engine's speech folder.
    void SetTextFolder(const std::string& folder) { m_sTextFolder = folder; }
    void SetSpeechFolder(const std::string& folder) { m_sSpeechFolder = folder; }

private:
    friend struct FaxIsdnStates;

    void StateSendData();
    bool FailCheck(std::int32_t result, const std::string& text);
    bool WriteTextFile(CPageCall& call);
    [[nodiscard]] std::string ResolveTextFile(const std::string& name) const;
    [[nodiscard]] std::string ResolveSffFile(const std::string& name) const;
    [[nodiscard]] std::string PrivateFolder();

    CPhoneNumber m_recipient;
    std::string m_sMessageText;
    std::string m_sTempFile;
    // The ready SFF file of this call, sent unchanged.
    std::string m_sSffFile;
    std::string m_sPrivateFolder;
    std::string m_sTextFolder;
    std::string m_sSpeechFolder;
    std::uint32_t m_nFileLength = 0;
    bool m_bCipSpeech = false;
    CTimeout m_deadline;
};
