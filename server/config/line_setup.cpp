// One line's setup: reading its section, its description and list row, and
// the modem automaton's view of it.
#include "server/config/line_setup.h"

#include <functional>

#include "base/profile.h"
#include "base/text.h"
#include "server/config/code_texts.h"
#include "server/config/setup.h"

namespace {

// Fills one line's settings from its section and turns them into the texts and answers that others
// ask for. The constructor, Read and GetModemText all index one table of member pointers by the
// numeric ModemText value, so defaults, reading and lookup share a single mapping. GetListText
// builds on GetDescription and IsMobileLine, which both go by the port. The signal level, the
// full-initialisation request and the refused PIN are run-time state that Read leaves alone.
constexpr ModemText kModemTexts[] = {
    ModemText::Init,     ModemText::HangUp,   ModemText::Reset,   ModemText::DialPulse,
    ModemText::DialTone, ModemText::Answer,   ModemText::BlindOn, ModemText::BlindOff,
    ModemText::Escape,   ModemText::CnAnalog, ModemText::CnIsdn,  ModemText::T70On,
    ModemText::T70Off,   ModemText::Pin,
};

// The field that holds a modem text, in the order of ModemText.
constexpr std::string CLineSetup::*kModemTextFields[] = {
    &CLineSetup::m_init,      &CLineSetup::m_hangUp,   &CLineSetup::m_reset,
    &CLineSetup::m_dialPulse, &CLineSetup::m_dialTone, &CLineSetup::m_answer,
    &CLineSetup::m_blindOn,   &CLineSetup::m_blindOff, &CLineSetup::m_escape,
    &CLineSetup::m_cnAnalog,  &CLineSetup::m_cnIsdn,   &CLineSetup::m_t70On,
    &CLineSetup::m_t70Off,    &CLineSetup::m_pin,
};
// This compares only the lengths. The order must be kept by hand: a new text needs its member
// pointer at the index equal to its enum value.
static_assert(std::size(kModemTexts) == std::size(kModemTextFields));

constexpr int kSignalBarSteps = 8;
constexpr int kSignalBarStepSize = 4;

// std::hash need only be stable within one run of the program, so the result must not be written
// to a file.
std::size_t PinHash(std::string_view pin) {
    return std::hash<std::string_view>{}(pin);
}

} // namespace

CLineSetup::CLineSetup(std::int32_t lineIndex) : m_lineIndex(lineIndex) {
    for (const ModemText text : kModemTexts) {
        this->*kModemTextFields[static_cast<std::size_t>(text)] =
            GetModemTextKey(text).defaultValue;
    }
}

void CLineSetup::Read(const CSection& section) {
    if (m_lineIndex <= 0) {
        m_port = section.GetInt("CommPort", kPortNone);
    } else {
        m_port = section.GetInt("CommPort", m_port);
        m_usage = section.GetInt("SignOnly", m_usage);
    }
    m_maxBaudRate = section.GetLong("MaxBaudrate", 57600);
    m_controller = section.GetInt("Controller", 1);
    // The PIN is one of these texts, so the loop leaves m_pin as stored; the reveal step below has
    // to come after it.
    for (const ModemText text : kModemTexts) {
        const ModemTextKey& key = GetModemTextKey(text);
        this->*kModemTextFields[static_cast<std::size_t>(text)] =
            section.GetString(key.key, key.defaultValue);
    }
    // The PIN is kept scrambled; an older plain one is taken as it stands.
    m_pin = RevealProtectedSetting(CSection(section.GetProfile(), "Settings"), m_pin);
    m_isdn = section.GetInt("ISDN", 0) != 0;
    m_gsm = section.GetInt("GSM", 0) != 0;
    m_unicode = section.GetInt("Unicode", 0) != 0;
    m_tetra = section.GetInt("TETRA", 0) != 0;
    m_davedez = section.GetInt("DAVedez", 0) != 0;
    m_messageFormat = section.GetInt("MessageFormat", 0);
    m_msn = section.GetString("MSN", "");
}

bool CLineSetup::IsMobileLine() const {
    return m_port >= 1 && (m_gsm || m_tetra || m_davedez);
}

std::string CLineSetup::GetDescription(SetupCodeTexts& texts) const {
    switch (m_port) {
    case kPortNone:
        return texts.GetCodeText(kLineTextGroup, 0, "");
    case kPortIsdn:
        return FormatCodeText(texts.GetCodeText(kLineTextGroup, 2, ""), {m_controller});
    case kPortIsdnSecond:
        // The values are taken by position, so the text of code 4 must name controller, MSN and
        // baud rate in this order.
        return FormatCodeText(texts.GetCodeText(kLineTextGroup, 4, ""),
                              {m_controller, m_msn, m_maxBaudRate});
    case kPortNetwork:
        return texts.GetCodeText(kLineTextGroup, 5, "");
    default:
        break;
    }
    std::string kind;
    // With a text "COM%d, %d baud", a GSM modem on port 3 at 57600 gives "GSM COM3, 57600 baud".
    if (m_tetra) {
        kind = "TETRA ";
    } else if (m_davedez) {
        kind = "DAVedez ";
    } else if (m_gsm) {
        kind = "GSM ";
    }
    return kind + FormatCodeText(texts.GetCodeText(kLineTextGroup, 1, ""), {m_port, m_maxBaudRate});
}

std::string CLineSetup::GetListText(SetupCodeTexts& texts) const {
    const int number = m_lineIndex + 1;
    std::string text = FormatText(number < 10 ? "%5d: " : "%4d: ", number);
    text += GetDescription(texts);
    if (m_usage == 1) {
        text += texts.GetCodeText(kLineTextGroup, 3, "");
    } else if (m_usage == 2) {
        text += texts.GetCodeText(kLineTextGroup, 6, "");
    }
    if (IsMobileLine()) {
        text += " [";
        for (int i = 0; i < kSignalBarSteps; ++i) {
            // The first step's threshold is 0, so the extra test for 1 keeps the bar empty at
            // level 0. Level 9 reaches 0, 4 and 8 and shows "###====="; a full bar needs 28.
            text += m_signalLevel >= 1 && m_signalLevel >= kSignalBarStepSize * i ? '#' : '=';
        }
        text += ']';
    }
    return text;
}

std::string CLineSetup::GetModemText(ModemText text) const {
    return this->*kModemTextFields[static_cast<std::size_t>(text)];
}

bool CLineSetup::HasModemFlag(ModemFlag flag) const {
    switch (flag) {
    case ModemFlag::Gsm:
        return m_gsm;
    case ModemFlag::Tetra:
        return m_tetra;
    case ModemFlag::DAVedez:
        return m_davedez;
    case ModemFlag::Isdn:
        return m_isdn;
    }
    return false;
}

bool CLineSetup::IsRefusedPin(std::string_view pin) const {
    // The flag is needed because any number, 0 included, can be a real hash.
    return m_hasRefusedPin && m_refusedPinHash == PinHash(pin);
}

// Only the latest refused PIN is remembered; a further call replaces it.
void CLineSetup::SetRefusedPin(std::string_view pin) {
    m_hasRefusedPin = true;
    m_refusedPinHash = PinHash(pin);
}
