// The signalling element of a call, written with the XML document class so
// that every attribute value and the text are escaped by its writer.
#include "server/model/signalling_xml.h"

#include <cstdint>
#include <string>

#include "base/text.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/xml/xml_document.h"

namespace {

// Characters of a UTF-8 text (continuation bytes do not count).
std::size_t CountCharacters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The first `characters` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == characters) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

std::int32_t SignallingLevel(const CPageCall& call) {
    std::string value;
    if (!call.LookupAttribute("SIGNALLING", value)) {
        return 1;
    }
    const std::int32_t level = TextToLong(value, 0);
    return level < 0 || level > 2 ? 1 : level;
}

} // namespace

int GetSignallingKind(const CPageCall& call) {
    const std::string& source = call.m_source;
    if (source == GetSpecialSourceText(static_cast<int>(SpecialSource::Gone))) {
        return kSignallingGone;
    }
    if (source == GetSpecialSourceText(static_cast<int>(SpecialSource::Option))) {
        return kSignallingOption;
    }
    if (source == GetSpecialSourceText(static_cast<int>(SpecialSource::Processing))) {
        return kSignallingProcessing;
    }
    if (source == GetSpecialSourceText(static_cast<int>(SpecialSource::LogIn))) {
        return kSignallingLogIn;
    }
    if (source == GetSpecialSourceText(static_cast<int>(SpecialSource::LogOut))) {
        return kSignallingLogOut;
    }
    return kSignallingMessage;
}

const char* GetSignallingElementName(int kind) {
    switch (kind) {
    case kSignallingProcessing:
        return "proc";
    case kSignallingGone:
        return "gone";
    case kSignallingOption:
        return "option";
    case kSignallingLogIn:
        return "login";
    case kSignallingLogOut:
        return "logout";
    default:
        return "msg";
    }
}

std::string BuildSignallingXml(int kind, CPageCall& call, std::size_t maxLength) {
    const bool validReceiver = IsValidReceiver(&call.GetReceiver());
    const int signMode = call.GetReceiverSignMode();
    const std::int32_t level = SignallingLevel(call);
    if (kind < kSignallingMessage || kind > kSignallingLogOut) {
        kind = GetSignallingKind(call);
    }
    const std::string element = GetSignallingElementName(kind);

    std::string text = call.GetMessageText(true, true);
    TrimText(text);
    {
        CXmlMessageBag given;
        if (given.LoadXml(text)) {
            if (given.GetName() == element) {
                return text;
            }
            text = given.GetRootText();
        }
    }

    CXmlMessageBag bag(element);
    (void)bag.GetNode("", kXmlFindOrCreate); // the root, also for an element without attributes
    const bool login = kind == kSignallingLogIn || kind == kSignallingLogOut;
    if (kind == kSignallingGone) {
        (void)bag.SetAttributeInt("", "reason", call.m_noticeCode);
    }
    if (kind == kSignallingOption) {
        (void)bag.SetAttribute("", "o", std::to_string(call.m_optionValue));
        (void)bag.SetAttributeInt("", "result", call.m_optionState);
        text = call.GetOptionText();
    }
    if (login) {
        (void)bag.SetAttributeInt("", "reason", TextToLong(call.GetMessageText(false, false), 0));
    }
    if ((login || kind == kSignallingProcessing) && validReceiver) {
        (void)bag.SetAttribute("", "usr", call.GetReceiver().GetFullName());
    }
    if (!login) {
        if (signMode != 0) {
            (void)bag.SetAttribute("", "id", call.GetShortCallId());
        }
        if (kind == kSignallingMessage && signMode == 2) {
            (void)bag.SetAttributeInt("", "y", 2);
        }
        (void)bag.SetRootText(text);
    }
    if (kind == kSignallingMessage) {
        const std::uint16_t priority = call.GetPriority();
        if (priority != 0 && priority != 5) {
            (void)bag.SetAttributeInt("", "p", priority);
        }
        if (level != 1) {
            (void)bag.SetAttributeInt("", "s", level);
        }
        if (call.m_optionMask != 0) {
            (void)bag.SetAttribute("", "o", std::to_string(call.m_optionMask));
        }
        std::string subject;
        if (call.LookupAttribute("SUBJECT", subject)) {
            (void)bag.SetAttribute("", "u", subject);
        }
    }
    if (kind == kSignallingProcessing && !call.m_processorName.empty()) {
        (void)bag.SetAttribute("", "usr", call.m_processorName);
    }

    std::string result = bag.GetXml();
    const std::size_t length = CountCharacters(result);
    if (length > maxLength) {
        const std::string own = login ? std::string() : text;
        const std::size_t excess = length - maxLength;
        const std::size_t kept = CountCharacters(own) > excess ? CountCharacters(own) - excess : 0;
        (void)bag.SetRootText(FirstCharacters(own, kept));
        result = bag.GetXml();
    }
    return result;
}
