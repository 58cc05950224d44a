// The message-queue provider: the queue a path names, the body a code page
// makes, one message sent whole without waiting.
#include "server/providers/local/service_provider_message_queue.h"

#include <iconv.h>

#include <cerrno>

#include "base/charset.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "platform/text_encoding.h"
#include "platform/user_terminals.h"
#include "script/value_storage.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/local/local_texts.h"

// Puts a call's text as one message into a local POSIX queue. CheckCall has to run before
// ConnectToService, because it stores the path that the connect turns into a queue name and opens;
// SendCall then encodes the text and sends it into the open queue. Connect and send have no state
// table and set their result before they return. QueueNameOf and EncodeMessage hold the rules for
// paths and code pages and use no member.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderMessageQueue, CServiceProviderAutomatOffline)

namespace {

// UTF-8 into UTF-7 through iconv; none when the conversion fails.
std::optional<std::string> ToUtf7(const std::string& text) {
    iconv_t converter = ::iconv_open("UTF-7", "UTF-8");
    // iconv_open reports failure as the value -1 cast to its handle type, not as a null pointer.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Five bytes for each input byte cover the worst case, a lone ASCII character that has to be
    // shifted, such as "~" written as "+AH4-". The 16 extra bytes leave room for the closing
    // shift; a text of 3 bytes gets 31.
    std::string out(text.size() * 5 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPointer = out.data();
    std::size_t outLeft = out.size();
    bool ok =
        ::iconv(converter, &in, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1);
    // The shift back to direct characters at the end.
    ok = ok && ::iconv(converter, nullptr, nullptr, &outPointer, &outLeft) !=
                   static_cast<std::size_t>(-1);
    ::iconv_close(converter);
    if (!ok) {
        return std::nullopt;
    }
    // outLeft is what the two calls left unused, so the difference is the length really written.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

CServiceProviderMessageQueue::CServiceProviderMessageQueue()
    : m_nCodePage(GetSettingLong("CodePage", 0)) {}

CServiceProviderMessageQueue::~CServiceProviderMessageQueue() {
    m_queue.Close();
}

CPhoneNumber CServiceProviderMessageQueue::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::optional<std::string> CServiceProviderMessageQueue::QueueNameOf(const std::string& path,
                                                                     std::string& error) {
    std::string rest = path;
    TrimText(rest);
    std::string name;
    // The part before the first backslash is the machine and the part after the last one the name;
    // what lies between is dropped. ".\private$\alarms" gives the machine "." and the name
    // "alarms".
    const std::size_t first = rest.find('\\');
    if (first == std::string::npos) {
        name = rest;
    } else {
        const std::string machine = rest.substr(0, first);
        // An empty machine, as in "\alarms", counts as this one.
        if (!machine.empty() && !platform::UserTerminals::NamesThisMachine(machine)) {
            error = "the queue path \"" + path + "\" names the machine " + machine +
                    ", but message queues are this machine's only";
            return std::nullopt;
        }
        name = rest.substr(rest.rfind('\\') + 1);
    }
    // A POSIX queue name starts with a slash, so "alarms" becomes "/alarms" while "/alarms" stays.
    // An empty name becomes "/" and is left to the check below.
    if (name.empty() || name.front() != '/') {
        name = std::string("/").append(name);
    }
    if (!platform::PosixQueueSender::IsValidName(name)) {
        error = "the queue path \"" + path + "\" names no queue";
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> CServiceProviderMessageQueue::EncodeMessage(const std::string& text,
                                                                       std::int32_t codePage) {
    std::string message(1, static_cast<char>(kKindBytes));
    switch (codePage) {
    case 0:
    case 1004:
        message += ConvertUtf8ToCharset(CHARSET_ANSI, text);
        return message;
    case 1200: {
        message[0] = static_cast<char>(kKindUtf16);
        // The low byte goes first: "A", U+0041, is written as 41 00. A character beyond U+FFFF
        // arrives as two units and takes four bytes.
        for (const char16_t unit : platform::Utf8ToUtf16(text)) {
            message.push_back(static_cast<char>(unit & 0xFF));
            message.push_back(static_cast<char>(unit >> 8));
        }
        return message;
    }
    case 65000: {
        // A text the conversion refuses leaves the body empty.
        if (const std::optional<std::string> bytes = ToUtf7(text)) {
            message += *bytes;
        }
        return message;
    }
    case 65001:
        message += text;
        return message;
    // The code page alone decides whether there is a result, not the text; SendCall relies on
    // that.
    default:
        return std::nullopt;
    }
}

bool CServiceProviderMessageQueue::CheckCall(CPageCall& call) {
    // The path is not judged here. An empty or unusable one fails the connect, where an error text
    // can be given.
    m_sQueuePath = call.GetReceiverNumber().GetNumber();
    return true;
}

void CServiceProviderMessageQueue::ConnectToService() {
    StartSequence("ConnectMessageQueue", nullptr);
    m_bConnected = false;
    if (m_sQueuePath.empty()) {
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderMessageQueue::ConnectToService: no queue path");
        return;
    }
    // The queue of an earlier connect is closed before the new path is examined, so a failed
    // connect cannot leave the old queue open for SendCall.
    m_queue.Close();
    std::string error;
    const std::optional<std::string> name = QueueNameOf(m_sQueuePath, error);
    if (!name) {
        FinishWithError(kResultNoConnection,
                        "CServiceProviderMessageQueue::ConnectToService: " + error);
        return;
    }
    if (!m_queue.Open(*name)) {
        FinishWithError(kResultNoConnection, m_queue.ErrorText());
        return;
    }
    m_bConnected = true;
    FinishWithError(kResultOk, std::string());
}

void CServiceProviderMessageQueue::DisconnectFromService() {
    m_queue.Close();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

void CServiceProviderMessageQueue::SendCall(CPageCall& call) {
    StartSequence("SendMessageQueue", nullptr);
    // Encoding an empty text is a probe of the code page, made before the call's text is fetched
    // and expanded.
    if (!EncodeMessage(std::string(), m_nCodePage)) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderMessageQueue::SendCall: the code page %d is "
                                   "not served (0, 1004, 1200, 65000, 65001)",
                                   m_nCodePage));
        return;
    }
    if (!m_queue.IsOpen()) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderMessageQueue::SendCall: no queue is open");
        return;
    }
    std::string text = call.GetMessageText(true, true);
    // The file's content replaces the text before the expansion, so its expressions are evaluated
    // as well.
    local_texts::ReplaceTextFileReference(text);
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        // Both passes side-effect-free: what the first inserts may itself
        // be an expression, and it came from outside.
        store.ExpandText(text, false, 2, ScriptMode::SideEffectFree);
    }
    // Dereferenced without a check: the probe above has passed, and the code page is set in the
    // constructor and not changed afterwards.
    const std::string message = *EncodeMessage(text, m_nCodePage);
    // One attempt is made. A full queue is not waited for; it fails the call with the queue's own
    // error text.
    switch (m_queue.Send(message)) {
    case platform::PosixQueueSender::SendResult::Sent:
        FinishWithError(kResultOk, std::string());
        return;
    default:
        FinishWithError(kResultTransmissionFailed, m_queue.ErrorText());
        return;
    }
}
