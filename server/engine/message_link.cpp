// The message-link intake: one "MessageLink" document per engine turn
// becomes a new message, an acknowledgement or a gone notice. Nothing goes
// back to the writer. "Signed" and "Gone" act only on the messages whose
// cookie their writer submitted (the server's own user and root on any), so
// that one writer cannot acknowledge or clear another's alarms. A link that
// cannot be served at the start is started again every 10 s, so that it
// comes up once its run-time folder is usable.
#include <unistd.h>

#include "base/caught_exception.h"
#include "base/date_parse.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/val_directory.h"
#include "server/model/call_result.h"
#include "server/model/call_result_codes.h"
#include "server/engine/page_engine.h"
#include "server/xml/message_link_server.h"
#include "server/xml/xml_document.h"

namespace {

// Takes documents out of the message link and turns each into a call of SubmitMessage, SignById or
// GoneCallsByClientId. HandleMessageLink drives it: a call first retries a failed start and
// reports a refused document, then takes at most one waiting document. RememberCookie records
// which user submitted a cookie, and MayActOnCookie looks there before an acknowledgement or a
// gone notice goes on. Both trim the cookie in the same way, so that their keys meet.
bool IsTrustedWriter(const std::optional<uid_t>& writer) {
    return writer && (*writer == 0 || *writer == ::geteuid());
}

std::string TrimmedCookie(std::string cookie) {
    TrimText(cookie);
    return cookie;
}

} // namespace

// Decides by the record RememberCookie keeps. A cookie without an entry, also one that was pushed
// out of the bounded map, is refused to ordinary users, and so is a writer whose user id is
// unknown.
bool CPageEngine::MayActOnCookie(const std::optional<uid_t>& writer,
                                 const std::string& cookie) const {
    if (IsTrustedWriter(writer)) {
        return true;
    }
    const std::string key = TrimmedCookie(cookie);
    if (!writer || key.empty() || key == "*") {
        return false; // a wildcard would reach every writer's messages
    }
    const auto found = m_linkCookies.find(key);
    return found != m_linkCookies.end() && found->second.count(*writer) != 0;
}

void CPageEngine::RememberCookie(const std::optional<uid_t>& writer, const std::string& cookie) {
    const std::string key = TrimmedCookie(cookie);
    // Root and the server's own user need no entry, because MayActOnCookie lets them through
    // before it looks at the map.
    if (!writer || IsTrustedWriter(writer) || key.empty()) {
        return;
    }
    auto [entry, added] = m_linkCookies.try_emplace(key);
    entry->second.insert(*writer);
    // Several users may share a cookie, so each is added to its set, but the cookie is queued only
    // once. That keeps the map and the order queue on the same keys.
    if (added) {
        m_linkCookieOrder.push_back(key);
        // The cookie first seen longest ago goes; using it again does not move it back in the
        // queue. Its writers can no longer act on it until one of them submits it again.
        if (m_linkCookieOrder.size() > kMaxLinkCookies) {
            m_linkCookies.erase(m_linkCookieOrder.front());
            m_linkCookieOrder.pop_front();
        }
    }
}

// Needs a message link in m_intake. Results 0 and 3 leave the retry timer stopped; any other
// result arms it, and RetryMessageLinkStart takes over from there.
void CPageEngine::StartMessageLink() {
    const int result = m_intake.MessageLink()->Start(m_strEngineName);
    if (result == 0 || result == 3) {
        m_linkRetry.Stop();
        return;
    }
    TraceLine("MessageLink: %d\n", result);
    m_linkRetry.Start(kLinkRetryMs);
}

// Called on each HandleMessageLink, but the timer sets the pace: a failed try arms it again. A
// stopped engine does not bring its link up again.
void CPageEngine::RetryMessageLinkStart() {
    if (!m_linkRetry.IsExpired() || m_bStopped || m_intake.MessageLink() == nullptr) {
        return;
    }
    if (m_intake.MessageLink()->Start(m_strEngineName) == 0) {
        m_linkRetry.Stop();
        m_linkRetryTraced = false;
        TraceLine("CPageEngine::RetryMessageLinkStart: the message link runs\n");
        return;
    }
    // The flag keeps a lasting failure to one trace line. A successful start clears it, so that a
    // later series of failures is traced again.
    if (!m_linkRetryTraced) {
        m_linkRetryTraced = true;
        TraceLine("CPageEngine::RetryMessageLinkStart: the message link cannot be served yet, "
                  "tried again every %u s\n",
                  kLinkRetryMs / 1000U);
    }
    m_linkRetry.Start(kLinkRetryMs);
}

// Reports at most one refused document per call. The text goes to the trace and to the log, with
// the user id of the writer if it is known.
void CPageEngine::LogMessageLinkRefusal() {
    MessageLinkRefusal refusal;
    if (!m_intake.MessageLink()->TakeRefusal(refusal)) {
        return;
    }
    const std::string writer =
        refusal.writer ? "user " + std::to_string(*refusal.writer) : std::string("a writer");
    const std::string text = "CPageEngine::HandleMessageLink: a document of " +
                             std::to_string(refusal.bytes) + " bytes from " + writer +
                             " is above " + std::to_string(CMessageLinkServer::kMaxDocumentBytes) +
                             " bytes and was refused";
    TraceLine("%s\n", text.c_str());
    WriteLog(CCallResult(kResultGeneralError, text), text); // a message is lost
}

void CPageEngine::HandleMessageLink() {
    try {
        if (m_intake.MessageLink() == nullptr) {
            return;
        }
        // These two run before the checks for waiting documents and for activation. A link that is
        // not up yet may have no documents, so a retry placed further down might not be reached.
        RetryMessageLinkStart();
        LogMessageLinkRefusal();
        if (m_intake.MessageLink()->GetMessageCount() == 0) {
            return;
        }
        // Documents wait in the link's bounded cache until the activation.
        if (!m_bActivated.load()) {
            return;
        }
        MessageLinkDocument message;
        // From here on the document has been taken from the link, so each early return below drops
        // it.
        if (!m_intake.MessageLink()->GetNextMessage(message)) {
            return;
        }
        CXmlDocument document;
        // Text that is no XML, or has another root element, ends here without a trace line, as the
        // trace comes after this check.
        if (!document.LoadXml(message.text) || document.GetName() != "MessageLink") {
            return;
        }
        if ((TraceGetMask() & kTraceCategory) != 0) {
            TraceSetCategory(kTraceCategory);
            TracePrintf("%s: MessageLink: %s\n", m_strEngineName.c_str(), message.text.c_str());
        }
        const CXmlNode source = document.GetNode("Source");
        if (source.IsEmpty()) {
            return;
        }
        const std::string state = source.GetChildText("State");
        std::string name = source.GetChildText("Name");
        // The name falls back to the actor. It becomes the source of a new message, or the name
        // handed to SignById for an acknowledgement.
        if (name.empty()) {
            name = source.GetChildText("Actor");
        }
        const std::string cookie = source.GetChildText("Cookie");

        // A missing state means a new message, and both spellings are accepted.
        if (state.empty() || state == "Coming" || state == "Comming") {
            const CXmlNode text = document.GetNode("Message");
            const CXmlNode target = document.GetNode("Target");
            if (text.IsEmpty() || target.IsEmpty()) {
                return;
            }
            const COleDateTime now = COleDateTime::GetCurrentTime();
            COleDateTime sendTime = now;
            const std::string delivery = target.GetChildText("Delivery");
            const std::string stamp = source.GetChildText("TimeStamp");
            // The delivery time wins over the time stamp. With neither, the message is due now.
            if (!delivery.empty()) {
                (void)ParseDateTime(delivery, sendTime, now);
            } else if (!stamp.empty()) {
                (void)ParseDateTime(stamp, sendTime, now);
            }
            CValDirectory values;
            CXmlMessageElementArray children;
            (void)document.GetChildNodes("Values", children);
            for (const CXmlNode& child : children) {
                if (child.GetName() == "Data") {
                    values.SetAt(child.GetAttribute("", "Name"), child.GetText());
                }
            }
            MessageSubmission submission;
            submission.automatic = true;
            submission.source = name;
            submission.clientId = cookie;
            submission.target = target.GetChildText("Name");
            submission.priority = source.GetChildInt("Priority", 0);
            submission.text = text.GetChildText("Text");
            submission.sendTime = sendTime;
            // Only a pointer is handed over. SubmitMessage copies the values into the job, so the
            // local directory has to live until that call returns.
            submission.values = &values;
            // The link's socket has the command pipe's modes: its writers
            // count as the pipe's peers.
            submission.caller = CommandCaller{
                static_cast<std::uint32_t>(ClientKind::Pipe) << 24U,
                "LINK:" + (message.writer ? std::to_string(*message.writer) : std::string("?")),
                false};
            // Recorded before the submission, so that the writer may act on the cookie as soon as
            // a call carries it. The record stays even if the submission yields no job.
            RememberCookie(message.writer, cookie);
            (void)SubmitMessage(submission);
        } else if (state == "Signed") {
            const CXmlNode sign = document.GetNode("Sign");
            if (sign.IsEmpty()) {
                return;
            }
            if (!MayActOnCookie(message.writer, cookie)) {
                TraceCategoryPrintf(kTraceCategory,
                                    "%s: MessageLink: Signed(%s) of another writer ignored\n",
                                    m_strEngineName.c_str(), cookie.c_str());
                return;
            }
            const std::string code = sign.GetChildText("Code");
            const std::string remark = sign.GetChildText("Text");
            // The blank is put in only between two non-empty parts: "7" and "on my way" give "7 on
            // my way", while "7" alone stays "7".
            const std::string answer =
                !code.empty() && !remark.empty() ? code + " " + remark : code + remark;
            (void)SignById(name, cookie, 1, answer, 1);
        } else if (state == "Gone") {
            // The same check as for "Signed": for an ordinary writer an empty cookie or "*" never
            // gets as far as GoneCallsByClientId.
            if (!MayActOnCookie(message.writer, cookie)) {
                TraceCategoryPrintf(kTraceCategory,
                                    "%s: MessageLink: Gone(%s) of another writer ignored\n",
                                    m_strEngineName.c_str(), cookie.c_str());
                return;
            }
            (void)GoneCallsByClientId(cookie, 1, nullptr);
        }
    } catch (...) {
        // A document that cannot be handled is dropped, never the turn.
        TraceCaughtException("CPageEngine::HandleMessageLink", "a document is dropped");
    }
}
