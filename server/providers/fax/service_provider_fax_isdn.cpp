// The ISDN fax provider: the file the connection sends, and the wait for
// the connection's fax transfer.
#include "server/providers/fax/service_provider_fax_isdn.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/charset.h"
#include "base/files.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "script/value_storage.h"
#include "server/config/setup.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/standard_messages.h"

// Turns one call's message into one file on disk, dials, hands that file to the line's connection
// and reports how the transfer ended. CheckCall has to run first: it picks a ready SFF file or
// writes a temporary text file, and it also sets the calling number that ConnectToService dials
// with. SendCall then hands over the same path and starts a one-state sequence, in which
// StateSendData polls until the connection is done, the deadline passes or an abort arrives.
// m_sTempFile and m_sSffFile carry the choice between these steps, and each way out of the
// transfer deletes the temporary file.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderFaxIsdn, CServiceProviderAutomatIsdn)

struct FaxIsdnStates {
    // The state table takes plain functions on CAutomat, so this friend struct forwards to the
    // private member. The downcast holds because only this provider starts a sequence with
    // kSendFaxStates.
    static void SendData(CAutomat& a) { static_cast<CServiceProviderFaxIsdn&>(a).StateSendData(); }
};

namespace {

constexpr AutomatStateRecord kSendFaxStates[] = {
    {CServiceProviderFaxIsdn::kStateSendData, &FaxIsdnStates::SendData, "SendData"},
    kAutomatEndState};

// The header is the modem fax type's setting.
constexpr const char* kHeaderSection = "FAX G3";
constexpr const char* kDefaultHeader = ":{{$STATIONNAME}} * {{$DATE}} {{$TIME}}";
constexpr std::size_t kDashCount = 70;

// The suffix must be given in upper case, since only the text is folded: "page.sff" (8 characters)
// is compared from index 4 with ".SFF". The cast to unsigned char is needed because toupper is
// undefined for negative char values, which UTF-8 bytes can be.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (text.size() < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// Each two-character sequence "\n" becomes CR LF.
std::string ExpandLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound check keeps a lone backslash at the end of the text as it is. Real CR or LF
        // characters also pass through unchanged.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A relative path of plain parts: no "..", ".", empty part or leading "/".
bool IsPlainRelativePath(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    std::size_t start = 0;
    // The loop runs while start equals the size as well, so that a trailing slash is seen as an
    // empty part: for "a/" the second round starts at 2, takes "" and refuses. For "a" start
    // becomes 2, beyond the size 1, and the loop ends.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

CServiceProviderFaxIsdn::CServiceProviderFaxIsdn() {
    // Read once here, so a changed setting takes effect only in a newly created provider.
    m_bCipSpeech = GetSettingLong("UseCIPSpeech", 0) != 0;
}

CServiceProviderFaxIsdn::~CServiceProviderFaxIsdn() {
    // The file has to go first, as rmdir removes only an empty folder.
    DeleteFaxFile();
    if (!m_sPrivateFolder.empty()) {
        (void)::rmdir(m_sPrivateFolder.c_str());
    }
}

void CServiceProviderFaxIsdn::Stop() {
    DeleteFaxFile();
    CServiceProviderAutomatIsdn::Stop();
}

void CServiceProviderFaxIsdn::DeleteFaxFile() {
    if (!m_sTempFile.empty()) {
        (void)::unlink(m_sTempFile.c_str());
        // With the name cleared a repeated call does nothing, which lets every failure path call
        // this without checking. The name is dropped even when unlink fails.
        m_sTempFile.clear();
    }
}

// The protocol and the fax service's calling number are put on the connection before ConnectIsdn
// starts the dialling. "CIP=1" is added to "FaxG3" and does not replace the fax protocol call.
void CServiceProviderFaxIsdn::ConnectToService() {
    if (m_pConnection) {
        (void)m_pConnection->SetBProtocol("FaxG3");
        if (m_bCipSpeech) {
            (void)m_pConnection->SetBProtocol("CIP=1");
        }
        // The fax call's own number: this call's "MSN", else the line's.
        std::string calling = m_sCallingNumber;
        if (calling.empty()) {
            const CSetup* setup = GetInstalledSetup();
            const std::string own = setup != nullptr ? setup->GetIsdnOwnNumber(GetLine()) : "";
            // The own number may be a list, of which the first entry counts: "4711;12" gives
            // "4711".
            calling = own.empty() ? std::string() : GetToken(own, 1, ';');
        }
        (void)m_pConnection->SetCallParameter(kServiceFax, calling);
    }
    ConnectIsdn(kFaxServiceMask, m_sCallingNumber, kConnectTimeoutSeconds);
}

// --- the file ---------------------------------------------------------------

std::string CServiceProviderFaxIsdn::PrivateFolder() {
    // Made on first use and kept until destruction. After a failure the member stays empty, so the
    // next call tries again. mkdtemp writes the final name into the pattern's own buffer.
    if (m_sPrivateFolder.empty()) {
        std::string pattern = GetTempDirectory() + "moltrane-faxisdn-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_sPrivateFolder = pattern;
        }
    }
    return m_sPrivateFolder;
}

std::string CServiceProviderFaxIsdn::ResolveTextFile(const std::string& name) const {
    if (!IsPlainRelativePath(name)) {
        return {};
    }
    const std::string folder =
        m_sTextFolder.empty() ? AppendPath(GetDataDirectory(), "Texts") : m_sTextFolder;
    // realpath resolves symbolic links, so a link inside the folder that leads out of it is
    // refused by the prefix test below. It also gives null for a missing file, which ends in an
    // empty result and the name being sent as text.
    char* base = ::realpath(folder.c_str(), nullptr);
    char* full = ::realpath(AppendPath(folder, name).c_str(), nullptr);
    std::string result;
    if (base != nullptr && full != nullptr) {
        // The added slash keeps a sibling such as "/data/Texts2/a.TXT" from matching the folder
        // "/data/Texts".
        const std::string prefix = std::string(base) + "/";
        if (std::string(full).rfind(prefix, 0) == 0) {
            result = full;
        }
    }
    // realpath allocated both buffers with malloc; free accepts null, so a failed lookup needs no
    // case of its own.
    std::free(base);
    std::free(full);
    return result;
}

// Checks the name only, not whether the file exists; CheckCall finds that out by opening it.
// Without a set folder, the directory of the engine's sign file 1 is used, and "Speech" in the
// data directory if there is none.
std::string CServiceProviderFaxIsdn::ResolveSffFile(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return {};
    }
    std::string folder = m_sSpeechFolder;
    if (folder.empty()) {
        const std::string any = GetEngineServices().GetSignFileName(1);
        folder = any.empty() ? AppendPath(GetDataDirectory(), "Speech") : GetDirectoryPart(any);
    }
    return AppendPath(folder, name);
}

// Common exit of the failed checks: removes a half-made file, then opens a "CheckCall" sequence
// without states to carry the error. It returns false so that callers can return its result
// directly.
bool CServiceProviderFaxIsdn::FailCheck(std::int32_t result, const std::string& text) {
    DeleteFaxFile();
    StartSequence("CheckCall", nullptr);
    FinishWithError(result, text);
    return false;
}

bool CServiceProviderFaxIsdn::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomatIsdn::CheckCall(call)) {
        return false;
    }
    m_recipient = call.GetReceiverNumber();
    m_sMessageText = call.GetMessageText(true, true);
    // Each call its own number: an earlier call's "MSN" does not carry over.
    std::string msn;
    m_sCallingNumber = call.LookupAttribute("MSN", msn) ? msn : std::string();
    // What the previous call left must go before a new choice is made. A leftover m_sSffFile would
    // be sent again, and a temporary file whose name is overwritten could no longer be deleted.
    DeleteFaxFile();
    m_sSffFile.clear();
    m_nFileLength = 0;
    bool configured = false;
    if (const CSetup* setup = GetInstalledSetup()) {
        // A standard message may stand for a configured file text. That text is then used as the
        // path itself, without the folder rules for names found in a message.
        const std::string fileText = GetStdMessageFileText(setup->GetStdMessages(), m_sMessageText);
        if (!fileText.empty()) {
            m_sMessageText = fileText;
            configured = true;
        }
    }
    // When the named file is refused or does not open, m_sMessageText still holds the name, and
    // the name itself goes out as the fax text.
    if (EndsWithNoCase(m_sMessageText, ".SFF")) {
        const std::string path = configured ? m_sMessageText : ResolveSffFile(m_sMessageText);
        if (path.empty()) {
            TracePrintf("CServiceProviderFaxIsdn::CheckCall: \"%s\" is no bare name in the speech "
                        "folder: sent as text\n",
                        m_sMessageText.c_str());
        } else if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            (void)std::fclose(file);
            m_sSffFile = path;
        }
    } else if (EndsWithNoCase(m_sMessageText, ".TXT")) {
        const std::string path = configured ? m_sMessageText : ResolveTextFile(m_sMessageText);
        if (path.empty()) {
            TracePrintf("CServiceProviderFaxIsdn::CheckCall: \"%s\" is no file of the texts "
                        "folder: sent as text\n",
                        m_sMessageText.c_str());
        } else if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            // One byte more than the limit is asked for, so a longer file shows itself without a
            // size query: 110000 bytes on disk give n = 102401, which is traced and cut to 102400.
            std::string bytes(kMaxTextFileBytes + 1, '\0');
            const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
            (void)std::fclose(file);
            if (n > kMaxTextFileBytes) {
                TracePrintf("CServiceProviderFaxIsdn::CheckCall: \"%s\" cut to %zu bytes\n",
                            path.c_str(), kMaxTextFileBytes);
            }
            bytes.resize(std::min(n, kMaxTextFileBytes));
            // WriteTextFile expects UTF-8. Cutting before this conversion counts file bytes and
            // cannot split a UTF-8 sequence.
            m_sMessageText = ConvertCharsetToUtf8(CHARSET_ANSI, bytes);
        }
    }
    std::string sendPath = m_sSffFile;
    if (sendPath.empty()) {
        if (!WriteTextFile(call)) {
            return false;
        }
        sendPath = m_sTempFile;
    }
    struct stat info {};
    // This mostly concerns ready SFF files, as a written text file holds at least its closing two
    // CR LF pairs, 4 bytes.
    if (::stat(sendPath.c_str(), &info) != 0 || info.st_size <= 0) {
        return FailCheck(kResultFileError, "CServiceProviderFaxIsdn::CheckCall: the fax file is "
                                           "empty or does not open");
    }
    m_nFileLength = static_cast<std::uint32_t>(std::min<off_t>(info.st_size, 0x7FFFFFFF));
    const CSetup* setup = GetInstalledSetup();
    // A missing connection does not fail the check; SendCall reports it later.
    if (m_pConnection) {
        (void)m_pConnection->PrepareFax(sendPath, setup != nullptr ? setup->m_number : "",
                                        setup != nullptr ? setup->m_name : "");
    }
    return true;
}

bool CServiceProviderFaxIsdn::WriteTextFile(CPageCall& call) {
    const std::string folder = PrivateFolder();
    if (folder.empty()) {
        return FailCheck(kResultFileError,
                         "CServiceProviderFaxIsdn::CheckCall: no private folder for the fax file");
    }
    // The connection tells the file's format by its extension.
    std::string name = AppendPath(folder, "MTFXXXXXX.TXT");
    // The 4 is the length of ".TXT", which mkstemps leaves alone while it replaces the six X
    // before it in name.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        return FailCheck(kResultFileError,
                         "CServiceProviderFaxIsdn::CheckCall: the fax file cannot be created");
    }
    // Stored before anything is written, so that FailCheck can delete the file if a later step
    // fails.
    m_sTempFile = name;
    std::string header =
        GetInstalledSetup() != nullptr
            ? GetInstalledSetup()->GetServiceSetting(kHeaderSection, "FaxHeader", kDefaultHeader)
            : std::string(kDefaultHeader);
    std::string text = m_sMessageText;
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        // The lock spans setting the call's variables and both expansions; released in between,
        // another user of the shared storage could replace the values that the texts read.
        ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        if (!header.empty()) {
            // The configured header is the operator's: the full language.
            store.ExpandText(header, false, 1, ScriptMode::Full);
        }
        // The message text came from outside: it may read values, never act.
        store.ExpandText(text, false, 1, ScriptMode::SideEffectFree);
    }
    const std::string dashes = std::string(kDashCount, '-') + "\r\n";
    std::string bytes;
    // Tested again after the expansion: a header that expands to nothing writes no dash lines
    // either.
    if (!header.empty()) {
        bytes =
            dashes + ConvertUtf8ToCharset(CHARSET_ANSI, ExpandLineBreaks(header) + "\r\n") + dashes;
    }
    // Header and body use different character sets: "ü" becomes FC in the header and 81 in the
    // body. Line breaks are replaced after the expansion, so a "\n" coming from an expanded value
    // breaks the line too.
    bytes += ConvertUtf8ToCharset(CHARSET_IBMPC, ExpandLineBreaks(text));
    bytes += "\r\n\r\n";
    std::size_t written = 0;
    // write may take only part of the data, so the loop continues from the count reached. An error
    // ends it early and shows below as a length mismatch.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Closed before the result is judged, so the descriptor is released on failure too. close
    // itself can report a write error.
    const bool closed = ::close(fd) == 0;
    if (written != bytes.size() || !closed) {
        return FailCheck(kResultFileError,
                         "CServiceProviderFaxIsdn::CheckCall: the fax file cannot be written");
    }
    return true;
}

// --- the transfer -----------------------------------------------------------

void CServiceProviderFaxIsdn::SendCall(CPageCall& /*call*/) {
    const std::string file = m_sTempFile.empty() ? m_sSffFile : m_sTempFile;
    // Started before the checks, so that their errors finish the "SendFax" sequence.
    StartSequence("SendFax", kSendFaxStates);
    if (file.empty() || !FileExists(file)) {
        DeleteFaxFile();
        FinishWithError(kResultFileError,
                        "CServiceProviderFaxIsdn::SendCall: the file to send does not exist");
        return;
    }
    if (!m_pConnection || !m_pConnection->SendFax(file)) {
        DeleteFaxFile();
        FinishWithError(kResultGeneralError, "Connection SendFax failed.");
    }
}

// Runs once per step and stays in the state when no branch applies. m_pConnection is used
// unchecked because SendCall ends the sequence at once when there is none.
void CServiceProviderFaxIsdn::StateSendData() {
    if (TakeStateChanged()) {
        m_deadline.Start(kSendTimeoutMs);
    }
    // The order decides ties: an abort wins over an expired deadline, and both win over a transfer
    // that ended in the same step.
    if (CAutomat::IsAbortRequested()) {
        (void)m_pConnection->Disconnect();
        DeleteFaxFile();
        Finish(kResultAborted);
    } else if (m_deadline.IsExpired()) {
        DeleteFaxFile();
        FinishWithError(kResultNoConfirmation,
                        "CServiceProviderFaxIsdn::SendData: the fax took longer than 480 s");
    } else if (!m_pConnection->CanRun()) {
        // The connection's automaton ran first in this step (the base's Run).
        DeleteFaxFile();
        // The connection's result becomes the call's result unchanged, 0 for a fax that went
        // through.
        Finish(m_pConnection->GetResult());
    }
}
