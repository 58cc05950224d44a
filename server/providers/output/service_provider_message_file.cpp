// The message file: options from the receiver's number, the text a message
// may name, expansion that stays inside the configured folder, and the write
// through a destination on a thread of its own, so that a stalled mount
// holds the engine thread for no longer than one step.
#include "server/providers/output/service_provider_message_file.h"

#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>
#include <utility>
#include <vector>

#include "base/charset.h"
#include "base/files.h"
#include "base/regexp.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "comm/tambrel.h"
#include "script/value_storage.h"
#include "server/lines/espa444.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

// Turns a call into one line of text appended or inserted into a file, without letting the engine
// thread block on the file system. SendCall parses and expands the receiver's number, builds a
// Write object and starts a thread on it; StateWaitForWrite then polls that object until it is
// done, aborted or past its deadline, and FinishWrite maps the outcome to a result code. The
// engine thread and the writer share only the Write object, handed over through its atomic flag.
// ReleaseWriter has to run before a new thread is stored or the provider is destroyed.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderMessageFile, CServiceProviderAutomatOffline)

struct MessageFileStates {
    using C = CServiceProviderMessageFile;
    static void WaitForWrite(CAutomat& a) { static_cast<C&>(a).StateWaitForWrite(); }
};

// One write as the writer thread runs it; the provider and the thread share
// it, so a write the provider gave up on ends on what it owns.
struct CServiceProviderMessageFile::Write {
    CMsgDst destination;
    std::string bytes;
    bool deleteFirst = false;
    // Set before the thread starts and not changed afterwards, so the provider may read it for an
    // error text while the write is still running.
    std::string fullPath;
    // Stored last by the writer. The result fields below belong to the thread until this reads
    // true, so check it before reading them.
    std::atomic<bool> done{false};
    bool ok = false;
    bool exception = false;
    int systemError = 0;
    std::string errorText;
};

namespace {

using C = CServiceProviderMessageFile;

constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateWaitForWrite, &MessageFileStates::WaitForWrite, "WaitForWrite"}, kAutomatEndState};

constexpr const char* kTextsFolder = "Texts";
// 100 * 1024 bytes; a longer file is cut here, not refused.
constexpr std::size_t kMaxTextFileBytes = 102400;
constexpr std::size_t kTextFileNameLength = 260;

// Compares without regard to case: "NOTE.TXT" and "note.Txt" both match, and so does ".txt" alone.
// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
bool EndsWithTxt(std::string_view text) {
    constexpr std::string_view kTail = ".txt";
    if (text.size() < kTail.size()) {
        return false;
    }
    const std::string_view end = text.substr(text.size() - kTail.size());
    for (std::size_t i = 0; i < kTail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(end[i])) != kTail[i]) {
            return false;
        }
    }
    return true;
}

// Decides by structure whether the bytes can be UTF-8; pure ASCII and the empty text pass. For
// example, the Windows-1252 bytes E4 74 fail: E4 announces two continuation bytes, but two more
// bytes do not follow. With E4 74 65 the length fits, yet 74 & C0 is 40 and not 80, so the text is
// again taken as Windows-1252.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms and bytes from F5 up lie beyond Unicode's
        // range, so neither is accepted as a lead byte; a continuation byte standing alone is
        // refused the same way.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else {
            return false;
        }
        if (i + more >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

// A text ending in ".TXT" that names a readable file in the own folder's
// "Texts" becomes the file's first bytes (up to a zero byte), read as UTF-8
// or else as Windows-1252; anything else stays as it is.
void ReplaceTextFileReference(std::string& text) {
    if (!EndsWithTxt(text)) {
        return;
    }
    // The test for the ending saw the whole text, but only its first 260 bytes are tried as a
    // name. An empty path means that the name was not accepted, and the message is then delivered
    // literally.
    const std::string path = ResolveInsideFolder(
        GetDataDirectory(kTextsFolder), std::string_view(text).substr(0, kTextFileNameLength));
    if (path.empty()) {
        return;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return;
    }
    std::string bytes(kMaxTextFileBytes, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the stream's fail state, so the length comes from gcount
    // and not from the stream's status. An empty file gives an empty text.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (const std::size_t zero = bytes.find('\0'); zero != std::string::npos) {
        bytes.resize(zero);
    }
    text = IsUtf8(bytes) ? bytes : ConvertCharsetToUtf8(CHARSET_ANSI, bytes);
}

// The path's parts split at the "/" that stand outside expressions.
std::vector<std::string> SplitPathParts(const std::string& path) {
    // Starts with one empty part, so a leading "/" leaves an empty first part that
    // ExpandMessageFilePath uses to recognise an absolute path. "/srv/{{a/b}}/x.txt" becomes "",
    // "srv", "{{a/b}}" and "x.txt"; the slash within the braces is part of the expression. The
    // depth counter lets expressions nest.
    std::vector<std::string> parts(1);
    int depth = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path.compare(i, 2, "{{") == 0) {
            ++depth;
            parts.back() += "{{";
            ++i;
        } else if (depth > 0 && path.compare(i, 2, "}}") == 0) {
            --depth;
            parts.back() += "}}";
            ++i;
        } else if (path[i] == '/' && depth == 0) {
            parts.emplace_back();
        } else {
            parts.back() += path[i];
        }
    }
    return parts;
}

// Judges a whole part after expansion, so "log-{{X}}" with ".." for X gives "log-..", an ordinary
// name, and passes. The explicit length 2 keeps the zero byte in the search set; a plain literal
// would end before it.
bool InsertedPartLeavesFolder(const std::string& part) {
    return part.empty() || part == "." || part == ".." ||
           part.find_first_of(std::string_view("/\0", 2)) != std::string::npos;
}

void RunWrite(CServiceProviderMessageFile::Write& write);

} // namespace

// --- receiver numbers, paths and character sets ---------------------------------------

MessageFileTarget ParseMessageFileTarget(std::string_view number) {
    MessageFileTarget target;
    target.path = std::string(number);
    // The first group is greedy, so the split falls at the last "[" that has a "]" after it.
    // Without brackets the whole number is the path and the options keep their defaults.
    CRegExp bracketed("(.*)\\[(.*)\\]");
    if (!bracketed.Match(number)) {
        return target;
    }
    target.path = bracketed.GetSubMatch(1);
    const std::string options = bracketed.GetSubMatch(2);
    if (options == "-") {
        target.deleteFirst = true;
        return target;
    }
    // "out.txt[64k!]" gives 64, then 64 * 1024 = 65536 for the "k", and insertAtStart for the "!".
    // The letters are looked for anywhere in the options, so their order does not matter.
    target.maximumSize = TextToULong(options, 0);
    if (options.find('k') != std::string::npos) {
        target.maximumSize *= 1024;
    }
    target.insertAtStart = options.find('!') != std::string::npos;
    return target;
}

std::string MessageFilePath::FullPath() const {
    if (folder.empty()) {
        return relative;
    }
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

MessageFilePath ExpandMessageFilePath(CDataValueStorage& store, const std::string& configured) {
    MessageFilePath result;
    const std::vector<std::string> parts = SplitPathParts(configured);
    // The folder: the parts before the first expression, never the name.
    std::size_t folderParts = 0;
    // Stops one short of the last part, so a path without expressions still leaves its file name
    // to the relative side. "/srv/out/{{X}}/a.txt" gives the folder "/srv/out" and the rest
    // "{{X}}/a.txt"; a plain "a.txt" gives an empty folder.
    while (folderParts + 1 < parts.size() && parts[folderParts].find("{{") == std::string::npos) {
        ++folderParts;
    }
    for (std::size_t i = 0; i < folderParts; ++i) {
        if (i > 0) {
            result.folder += '/';
        }
        result.folder += parts[i];
    }
    // "/a.txt" has only the empty first part as its folder, which would otherwise look like a
    // relative path. FullPath adds no second "/" after this one.
    if (folderParts > 0 && result.folder.empty()) {
        result.folder.push_back('/'); // gcc 12 takes the assignment of "/" for an overlapping copy
    }
    for (std::size_t i = folderParts; i < parts.size(); ++i) {
        std::string part = parts[i];
        if (part.find("{{") != std::string::npos) {
            // Each part is expanded by itself, after the split. A "/" brought in by a value
            // therefore stays visible inside its part and can be refused, instead of passing for a
            // configured separator.
            store.ExpandText(part, false, 1, ScriptMode::Full);
            if (InsertedPartLeavesFolder(part) && !result.refused) {
                // The loop goes on after a refusal so that FullPath can show the complete expanded
                // path in the error text; the caller must check the flag before using the path.
                result.refused = true;
                result.refusedPart = part;
            }
        }
        if (i > folderParts) {
            result.relative += '/';
        }
        result.relative += part;
    }
    return result;
}

std::string ConvertCharsetForOutput(std::string_view ansiText) {
    return ConvertCharsetString(CHARSET_ANSI, CHARSET_IBMPC, ansiText);
}

std::string CServiceProviderMessageFile::ConvertForFile(const std::string& text,
                                                        std::int32_t characterSet) {
    // Both other character sets are reached by way of Windows-1252, so a character missing there
    // cannot survive into them. An unknown setting falls through to plain Windows-1252.
    const std::string ansi = ConvertUtf8ToCharset(CHARSET_ANSI, text);
    switch (characterSet) {
    case CHARSET_IBMPC:
        return ConvertCharsetForOutput(ansi);
    case CHARSET_DIN:
        return ConvertTextToGerman7Bit(ansi);
    default:
        return ansi;
    }
}

// --- the provider -----------------------------------------------------------------------

CServiceProviderMessageFile::CServiceProviderMessageFile() {
    m_destination.m_nKind = CMsgDst::kKindFile;
    m_destination.m_bCloseAfterWrite = true;
    m_nCharacterSet = GetSettingLong("CharSet", CHARSET_ANSI);
}

CServiceProviderMessageFile::~CServiceProviderMessageFile() {
    // Destroying a std::thread that is still joinable ends the process, so the thread has to be
    // joined or detached first.
    ReleaseWriter();
}

CPhoneNumber CServiceProviderMessageFile::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

CPhoneNumber CServiceProviderMessageFile::GetAccessNumber() const {
    std::string description = m_destination.GetDescription(true);
    TrimText(description);
    return CPhoneNumber("", "", description, false);
}

void CServiceProviderMessageFile::Stop() {
    ReleaseWriter();
    CServiceProviderAutomatOffline::Stop();
}

void CServiceProviderMessageFile::ReleaseWriter() {
    if (!m_writer.joinable()) {
        return;
    }
    // Joins only when the flag shows that the thread has nothing left but to return; joining
    // earlier could block the engine thread on a stalled mount. This reads m_write, so callers
    // release the writer before they reset it.
    if (m_write != nullptr && m_write->done.load(std::memory_order_acquire)) {
        m_writer.join();
    } else {
        m_writer.detach();
    }
}

void CServiceProviderMessageFile::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    // A writer left from an earlier call must go before m_writer is assigned below, since
    // assigning to a joinable std::thread terminates the process.
    ReleaseWriter();
    const MessageFileTarget target =
        ParseMessageFileTarget(call.GetReceiverNumber().ApplyTemplate("G"));
    m_destination.m_nMaxSize = target.maximumSize;
    m_destination.m_bInsertAtStart = target.insertAtStart;
    m_destination.m_bCloseAfterWrite = true;

    std::string text = call.GetMessageText(true, true);
    // Done before the expansion, so that expressions inside the file's text are expanded like
    // those of a message.
    ReplaceTextFileReference(text);
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    MessageFilePath path;
    {
        // Variables set and both texts expanded in one span, so that no other
        // evaluation sees this call's variables half set. The message came
        // from outside: neither of its passes may act.
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        path = ExpandMessageFilePath(store, target.path);
        store.ExpandText(text, false, 1, ScriptMode::SideEffectFree);
        store.ExpandText(text, false, 1, ScriptMode::SideEffectFree);
    }
    if (path.refused) {
        FinishWithError(kResultAccessDenied,
                        FormatText("CServiceProviderMessageFile::SendCall: \"%s\" leaves the "
                                   "folder \"%s\" (an inserted part \"%s\")",
                                   path.FullPath().c_str(), path.folder.c_str(),
                                   path.refusedPart.c_str()));
        return;
    }

    m_destination.m_sBaseFolder = path.folder;
    // This member only describes the target for GetAccessNumber and GetDestination, so it carries
    // the full path. The destination that is really written to gets the relative path and the
    // folder separately.
    m_destination.m_sFileName = path.FullPath();
    m_destination.m_sEffectiveFileName.clear();

    auto write = std::make_shared<Write>();
    write->destination.m_nKind = CMsgDst::kKindFile;
    write->destination.m_sBaseFolder = path.folder;
    write->destination.m_sFileName = path.relative;
    write->destination.m_nMaxSize = target.maximumSize;
    write->destination.m_bInsertAtStart = target.insertAtStart;
    write->destination.m_bCloseAfterWrite = true;
    write->deleteFirst = target.deleteFirst;
    write->fullPath = path.FullPath();
    write->bytes = ConvertForFile(text + "\r\n", m_nCharacterSet);
    m_write = write;
    m_tWriteDeadline = TimerStart(kWriteWaitMs);
    try {
        // The lambda holds its own shared_ptr, which keeps the object alive after the provider
        // resets m_write or is destroyed. It must not capture the provider itself.
        m_writer = std::thread([write] {
            RunWrite(*write);
            // The release store pairs with the acquire loads in StateWaitForWrite and
            // ReleaseWriter; it makes the results RunWrite stored visible to the engine thread.
            write->done.store(true, std::memory_order_release);
        });
    } catch (const std::exception& e) {
        m_write.reset();
        FinishWithError(kResultFileError,
                        FormatText("CServiceProviderMessageFile::SendCall: no writer for \"%s\": "
                                   "%s",
                                   path.FullPath().c_str(), e.what()));
        return;
    }
    GoState(kStateWaitForWrite);
}

void CServiceProviderMessageFile::StateWaitForWrite() {
    if (m_write == nullptr) {
        FinishWithError(kResultFileError, "CServiceProviderMessageFile::WaitForWrite: no write");
        return;
    }
    // Checked ahead of abort and deadline, so a write that has ended is reported by its real
    // outcome even when either of them applies too.
    if (m_write->done.load(std::memory_order_acquire)) {
        m_writer.join();
        // Moving leaves m_write empty before the call is finished, while the local pointer keeps
        // the results alive for FinishWrite.
        const std::shared_ptr<Write> write = std::move(m_write);
        FinishWrite(*write);
        return;
    }
    // Given up on, the thread keeps what it writes to and ends whenever the
    // file system lets it.
    if (IsAbortRequested()) {
        // Copied first, because the reset may drop the last reference if the thread has just
        // ended.
        const std::string name = m_write->fullPath;
        ReleaseWriter();
        m_write.reset();
        FinishWithError(kResultAborted,
                        FormatText("CServiceProviderMessageFile::WaitForWrite: the write to \"%s\" "
                                   "was aborted",
                                   name.c_str()));
        return;
    }
    if (TimerTimeout(m_tWriteDeadline) != 0) {
        const std::string name = m_write->fullPath;
        ReleaseWriter();
        m_write.reset();
        FinishWithError(kResultFileError,
                        FormatText("CServiceProviderMessageFile::WaitForWrite: the write to \"%s\" "
                                   "has not ended within %u ms",
                                   name.c_str(), kWriteWaitMs));
    }
}

void CServiceProviderMessageFile::FinishWrite(const Write& write) {
    // Tested before the error number, which an exception leaves unset.
    if (write.exception) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderMessageFile::SendCall: " + write.errorText);
        return;
    }
    if (write.ok) {
        FinishWithError(kResultOk, std::string());
        return;
    }
    const std::string text = "CServiceProviderMessageFile::SendCall: " + write.errorText;
    // ENOENT and ENOTDIR report only the directory, as it is the part of the path that is missing.
    // ELOOP and EXDEV stand with the permission errors because they can arise from links or from
    // leaving a folder. EWOULDBLOCK becomes "busy", so the call can be told apart from one that
    // failed for good.
    switch (write.systemError) {
    case ENOENT:
    case ENOTDIR:
        FinishWithError(kResultRecipientUnknown, GetDirectoryPart(write.fullPath));
        return;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EXDEV:
        FinishWithError(kResultAccessDenied, text);
        return;
    case EWOULDBLOCK:
        FinishWithError(kResultBusy, text);
        return;
    default:
        FinishWithError(kResultFileError, text);
        return;
    }
}

namespace {

// Runs on the writer thread and touches nothing but the Write object. Exceptions are turned into
// fields here, because one leaving a std::thread's function would end the process.
void RunWrite(CServiceProviderMessageFile::Write& write) {
    try {
        CMsgDst& destination = write.destination;
        if (write.deleteFirst) {
            (void)destination.DeleteFile();
        }
        write.ok = destination.Write(write.bytes.data(), write.bytes.size(), nullptr, nullptr);
        if (!write.ok) {
            // Both error values are taken before Close, which could otherwise change them.
            write.systemError = destination.LastSystemError();
            write.errorText = destination.LastErrorText();
        }
        destination.Close();
    } catch (const std::exception& e) {
        write.ok = false;
        write.exception = true;
        write.errorText = FormatText("writing \"%s\" failed: %s", write.fullPath.c_str(), e.what());
    }
}

} // namespace
