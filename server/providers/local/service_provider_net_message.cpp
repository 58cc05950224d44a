// The net-message provider: the byte form of a message, and the terminals
// of the logged-in user it goes to.
#include "server/providers/local/service_provider_net_message.h"

#include <vector>

#include "base/charset.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "script/value_storage.h"
#include "server/config/setup.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

// Shows a call's text as a banner on the terminals of logged-in users. SendCall expands the
// recipient and the text, BuildBytes packs them with the sender into zero-terminated parts, and
// the transport's Deliver picks the terminals and writes what Banner makes of those bytes. Banner
// undoes BuildBytes, so the order of the parts and their character sets must stay the same in
// both. All of it happens within SendCall, and the transport's outcome becomes the call's result.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderNetMessage, CServiceProviderAutomatOffline)

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBell = 0x07;

// The end of an escape sequence that starts at `i` (ESC or its C1 form);
// `introducer` is the byte after ESC, or the C1 code less 0x40.
std::size_t SkipSequence(std::string_view text, std::size_t i, unsigned char introducer) {
    // Callers pass the index just after the introducer and get back the index where reading goes
    // on. The cast matters because char may be signed, and bytes from 0x80 would then compare as
    // negative.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (introducer == '[') {
        // CSI: parameters and intermediates up to the final byte.
        while (i < text.size() && at(i) >= 0x20 && at(i) <= 0x3F) {
            ++i;
        }
        // For ESC [ 3 1 m the loop passes "31" and the "m" is taken as the final byte. A byte that
        // cannot end the sequence, such as a line break, is left for the caller to judge.
        return i < text.size() && at(i) >= 0x40 && at(i) <= 0x7E ? i + 1 : i;
    }
    if (introducer == ']' || introducer == 'P' || introducer == 'X' || introducer == '^' ||
        introducer == '_') {
        // A string up to BEL or the string terminator (ESC \).
        while (i < text.size()) {
            if (at(i) == kBell) {
                return i + 1;
            }
            if (at(i) == kEscape && i + 1 < text.size() && text[i + 1] == '\\') {
                return i + 2;
            }
            ++i;
        }
        // A string without a terminator swallows the rest of the text.
        return i;
    }
    if (introducer >= 0x30) {
        // ESC and one final byte.
        return i;
    }
    // Intermediates, then one final byte.
    while (i < text.size() && at(i) >= 0x20 && at(i) <= 0x2F) {
        ++i;
    }
    // In ESC ( B the introducer "(" is itself an intermediate, so the "B" still has to be skipped
    // here.
    return i < text.size() && at(i) >= 0x30 && at(i) <= 0x7E ? i + 1 : i;
}

// A UTF-8 text without control characters or escape sequences; line
// breaks become CR LF when `lines` asks, else blanks.
std::string Printable(std::string_view text, bool lines) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == kEscape) {
            if (i + 1 >= text.size()) {
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + 1]);
            // If the byte after ESC cannot belong to a sequence, ESC alone is dropped and that
            // byte is examined by itself: ESC and a line feed still give a line break, and a
            // second ESC starts its own sequence.
            i = next >= 0x20 && next <= 0x7E ? SkipSequence(text, i + 2, next) : i + 1;
            continue;
        }
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8. The pair has to be tested, as the second
        // byte alone also occurs inside printable characters, such as C3 84 for "Ä".
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control; CSI, OSC and the string introducers take their sequence along.
            const auto code = static_cast<unsigned char>(text[i + 1]);
            const bool introduces = code == 0x9B || code == 0x9D || code == 0x90 || code == 0x98 ||
                                    code == 0x9E || code == 0x9F;
            // Taking 0x40 off gives the letter of the two-byte form: 0x9B becomes 0x5B, "[".
            i = introduces ? SkipSequence(text, i + 2, static_cast<unsigned char>(code - 0x40))
                           : i + 2;
            continue;
        }
        // A carriage return falls through both branches and is dropped, so CR LF in the text comes
        // out as one CR LF, not as CR CR LF. Bytes from 0x80 pass, which keeps multi-byte
        // characters whole.
        if (c == '\n') {
            out += lines ? "\r\n" : " ";
        } else if (c >= 0x20 && c != 0x7F) {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

// The part of the byte form from `pos` to its zero byte; `pos` then after it.
std::string_view Part(std::string_view bytes, std::size_t& pos) {
    if (pos >= bytes.size()) {
        return {};
    }
    const std::size_t zero = bytes.find('\0', pos);
    const std::size_t end = zero == std::string_view::npos ? bytes.size() : zero;
    const std::string_view part = bytes.substr(pos, end - pos);
    // This may lie beyond the end when the last zero byte is missing; the check at the top then
    // makes further parts empty.
    pos = end + 1;
    return part;
}

} // namespace

// --- the transport to terminals -----------------------------------------------------

std::string TerminalMessageTransport::Banner(std::string_view bytes) {
    std::size_t pos = 0;
    // Each Part call moves pos, so the three must run in the order of the byte form. Separate
    // statements ensure that; the operands of one long expression would not.
    const std::string sender = ConvertCharsetToUtf8(CHARSET_ANSI, Part(bytes, pos));
    const std::string recipient = ConvertCharsetToUtf8(CHARSET_ANSI, Part(bytes, pos));
    const std::string text = ConvertCharsetToUtf8(CHARSET_IBMPC, Part(bytes, pos));
    // The clean-up comes after the conversion to UTF-8, because Printable looks for the UTF-8 form
    // of the C1 controls.
    return "\r\nMessage from " + Printable(sender, false) + " to " + Printable(recipient, false) +
           ":\r\n" + Printable(text, true) + "\r\n";
}

NetMessageTransport::Outcome TerminalMessageTransport::Deliver(const std::string& recipient,
                                                               std::string_view bytes) {
    std::string name = recipient;
    TrimText(name);
    // A network-style name loses its leading backslashes: "\\HOST" is looked up as "HOST".
    while (!name.empty() && name.front() == '\\') {
        name.erase(0, 1);
    }
    const char* routine = "TerminalMessageTransport::Deliver: ";
    std::vector<platform::UserTerminal> terminals;
    // The machine's name is tried first, so a user who bears the same name is reached as part of
    // everybody. The empty name passed to Find stands for all logged-in users.
    if (platform::UserTerminals::NamesThisMachine(name)) {
        terminals = m_terminals.Find(std::string());
    } else if (platform::UserTerminals::IsLocalUser(name)) {
        terminals = m_terminals.Find(name);
    } else {
        return {CServiceProviderNetMessage::kResultNotReachable,
                routine + ("\"" + name + "\" is neither a user nor the name of this machine")};
    }
    if (terminals.empty()) {
        return {CServiceProviderNetMessage::kResultNotReachable,
                routine + ("\"" + name + "\" is logged in on no terminal")};
    }
    const platform::TerminalDelivery delivery = m_terminals.Write(terminals, Banner(bytes));
    // One terminal that took the banner makes the call a success, even if others were busy or
    // failed.
    if (delivery.written > 0) {
        return {kResultOk, std::string()};
    }
    // Nothing written, yet nothing busy or failed either, means that the terminals found do not
    // accept messages. That is reported as not reachable, not as a failed transmission.
    if (delivery.busy == 0 && delivery.failed == 0) {
        return {CServiceProviderNetMessage::kResultNotReachable,
                routine + ("no terminal of \"" + name + "\" accepts messages")};
    }
    return {kResultTransmissionFailed,
            routine + FormatText("no terminal of \"%s\" took the message at once (%zu busy, "
                                 "%zu failed)",
                                 name.c_str(), delivery.busy, delivery.failed)};
}

// --- the provider ---------------------------------------------------------------------

CServiceProviderNetMessage::CServiceProviderNetMessage()
    : m_transport(std::make_unique<TerminalMessageTransport>()) {}

CServiceProviderNetMessage::~CServiceProviderNetMessage() = default;

CPhoneNumber CServiceProviderNetMessage::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderNetMessage::BuildBytes(const std::string& sender,
                                                   const std::string& recipient,
                                                   const std::string& text) {
    std::string oem = ConvertUtf8ToCharset(CHARSET_IBMPC, text);
    // A zero byte ends a part, so the text is cut at its first one; otherwise the rest would
    // follow as an extra part.
    if (const std::size_t zero = oem.find('\0'); zero != std::string::npos) {
        oem.resize(zero);
    }
    std::string bytes = ConvertUtf8ToCharset(CHARSET_ANSI, sender);
    bytes.push_back('\0');
    bytes += ConvertUtf8ToCharset(CHARSET_ANSI, recipient);
    bytes.push_back('\0');
    bytes += oem;
    bytes.push_back('\0');
    return bytes;
}

void CServiceProviderNetMessage::SendCall(CPageCall& call) {
    StartSequence("SendNetMessage", nullptr);
    std::string recipient = call.GetReceiverNumber().ApplyTemplate("G");
    std::string text = call.GetMessageText(true, true);
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        // The recipient is expanded too, so the receiver's number may be an expression. Both
        // expansions run under the one lock that also covers setting the call's variables.
        store.ExpandText(recipient, false, 1, ScriptMode::SideEffectFree);
        store.ExpandText(text, false, 1, ScriptMode::SideEffectFree);
    }
    const CSetup* setup = GetInstalledSetup();
    std::string sender = setup != nullptr ? setup->m_name : std::string();
    std::string attribute;
    // The call's own "SENDER" attribute takes precedence over the server's name, even when it is
    // empty.
    if (call.LookupAttribute("SENDER", attribute)) {
        sender = attribute;
    }
    // Stored before the delivery, so GetBytes shows the message even if the transport fails.
    m_sBytes = BuildBytes(sender, recipient, text);
    const NetMessageTransport::Outcome outcome = m_transport->Deliver(recipient, m_sBytes);
    FinishWithError(outcome.result, outcome.errorText);
}
