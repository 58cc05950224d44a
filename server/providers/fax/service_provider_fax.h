// `CServiceProviderFax` (type 2, "FAX G3"): a call's message as one Group 3
// fax page through an analog or GSM modem. CheckCall makes the fax file (a
// ready ".FAX" file, a ".TXT" file or the rendered text, FaxPageEncoder),
// the base dials the recipient in fax mode, and SendCall runs one of
//
//   "Class1SendFax"  76 Class1GetCalledInfo, 77 Class1SendCallerInfo,
//                    78 Class1SendPageData, 79 Class1EndPage
//   "Class2SendFax"  81 Class2GetCalledInfo, 82 Class2SendMessage,
//                    83 Class2SendPageData, 84 Class2EndPage
//
// In class 1 the provider speaks T.30 frame by frame through CHdlcFrame;
// in class 2 and 2.0 the modem negotiates and the provider feeds the page
// and reads the modem's reports. Nothing waits: frames are taken a step at
// a time against their 3000 ms, the pauses are deadlines, and page data
// goes in blocks the port's queue has room for.
//
// Files named in a message text are outside input: a ".TXT" name is a bare
// name or a relative path inside the own folder's "Texts", a ".FAX" name a
// bare name in the speech folder; anything else is rendered as text. The
// rendered fax file is made with mkstemp in a private folder (0700) and
// removed at the next call, Stop and destruction. The message text expands
// side-effect-free; the configured "FaxHeader" in the full language.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/config/phone_number.h"
#include "server/lines/hdlc_frame.h"
#include "server/providers/base/service_provider_automat.h"

class CPageCall;

class CServiceProviderFax : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CServiceProviderFax)

public:
    static constexpr std::int32_t kStateClass1GetCalledInfo = 76;
    static constexpr std::int32_t kStateClass1SendCallerInfo = 77;
    static constexpr std::int32_t kStateClass1SendPageData = 78;
    static constexpr std::int32_t kStateClass1EndPage = 79;
    static constexpr std::int32_t kStateClass2GetCalledInfo = 81;
    static constexpr std::int32_t kStateClass2SendMessage = 82;
    static constexpr std::int32_t kStateClass2SendPageData = 83;
    static constexpr std::int32_t kStateClass2EndPage = 84;

    static constexpr std::size_t kMaxTextFileBytes = 8096;
    static constexpr std::int32_t kMaxBlock = 32000;

    CServiceProviderFax();
    ~CServiceProviderFax() override;

    void Stop() override;
    void OnStep() override;
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_recipient; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 2; }
    [[nodiscard]] std::string GetName() const override { return "FAX G3"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Fax Group 3"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 26; }
    void ConnectToService() override;
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;

    bool CreateFaxFile(const std::string& path, std::string text, bool endOfDocument);
    void DeleteFaxFile();
    static void FaxTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // What the tests look at.
    [[nodiscard]] const std::string& GetTempFileName() const { return m_sTempFile; }
    [[nodiscard]] const std::string& GetMessageText() const { return m_sMessageText; }
    [[nodiscard]] std::int32_t GetBitRate() const { return m_nBitRate; }
    [[nodiscard]] std::int32_t GetBytesLeft() const { return m_nBytesLeft; }
    // The folders of named files; empty: the own folder's "Texts" and the
    // engine's speech folder.
    void SetTextFolder(const std::string& folder) { m_sTextFolder = folder; }
    void SetSpeechFolder(const std::string& folder) { m_sSpeechFolder = folder; }

private:
    friend struct FaxStates;

    void StateClass1GetCalledInfo();
    void StateClass1SendCallerInfo();
    void StateClass1SendPageData();
    void StateClass1EndPage();
    void StateClass2GetCalledInfo();
    void StateClass2SendMessage();
    void StateClass2SendPageData();
    void StateClass2EndPage();

    void Command(const char* text);
    void EndPageData();
    void FinishFax(std::int32_t result, const std::string& errorText = std::string());
    // Takes what there is of a frame: Pending, or the frame's end.
    CHdlcFrame::ReceiveState TakeFrame();
    void EnterCallerInfo();
    // One page data block; false when the call ended.
    bool SendPageBlock(bool class20);
    [[nodiscard]] bool OpenFaxFile(const std::string& path);
    void CloseFaxFile();
    // The hang-up report's rest as "FHNG: ..."; its number.
    long ReadHangUp(int length, bool hexadecimal);
    // The rest of a report line that is there, up to CR; nothing waits.
    std::string ReadReportLine(int length);
    [[nodiscard]] std::string ResolveTextFile(const std::string& name) const;
    [[nodiscard]] std::string ResolveFaxFile(const std::string& name) const;
    [[nodiscard]] std::string PrivateFolder();

    CPhoneNumber m_recipient;
    std::string m_sMessageText;
    std::string m_sTempFile;
    // The file SendCall sends: the temporary file or the ready fax file.
    std::string m_sFaxPath;
    std::string m_sHangUpText;
    std::string m_sPrivateFolder;
    std::string m_sTextFolder;
    std::string m_sSpeechFolder;
    std::FILE* m_pFaxFile = nullptr;
    std::int32_t m_nBytesLeft = 0;
    std::int32_t m_nFileLength = 0;
    CHdlcFrame m_frame;
    std::int32_t m_nStep = 0;
    CTimeout m_deadline;
    CTimeout m_pause;
    bool m_bReceiving = false;
    bool m_bRelisten = false;
    std::int32_t m_nRetries = 0;
    std::int32_t m_nTraining = 0;
    std::int32_t m_nBitRate = 9600;
    bool m_bFine = true;
    std::int32_t m_nScanLineMs = 20;
    bool m_bClass20 = false;
    std::vector<std::uint8_t> m_block;
};
