#include "server/app/line_settings_changes.h"

#include <optional>

#include "base/profile.h"
#include "base/text.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/lines/modem_setup.h"

std::string LineSectionName(int lineIndex) {
    return lineIndex == 0 ? std::string("Modem") : FormatText("Modem%d", lineIndex + 1);
}

SettingChanges MakeModemLineChanges(const CLineSetup& line) {
    const std::string section = LineSectionName(line.m_lineIndex);
    return {
        {section, "CommPort", std::to_string(line.m_port)},
        {section, "Controller", std::to_string(line.m_controller)},
        {section, "SignOnly", std::to_string(line.m_usage)},
        {section, "MaxBaudrate", std::to_string(line.m_maxBaudRate)},
    };
}

SettingChanges MakeLineCheckChanges(bool checkPorts, bool checkLines) {
    SettingChanges changes;
    PutSetting(changes, "Settings", "CheckPorts", checkPorts ? 1 : 0, 1);
    PutSetting(changes, "Settings", "CheckLines", checkLines ? 1 : 0, 0);
    return changes;
}

SettingChanges MakeModemCommandSetChanges(const CLineSetup& line, const CSection& settings) {
    const std::string section = LineSectionName(line.m_lineIndex);
    SettingChanges changes;
    const struct {
        ModemText text;
        const std::string& value;
    } commands[] = {
        {ModemText::Init, line.m_init},         {ModemText::HangUp, line.m_hangUp},
        {ModemText::Reset, line.m_reset},       {ModemText::DialPulse, line.m_dialPulse},
        {ModemText::DialTone, line.m_dialTone}, {ModemText::Answer, line.m_answer},
        {ModemText::BlindOn, line.m_blindOn},   {ModemText::BlindOff, line.m_blindOff},
        {ModemText::Escape, line.m_escape},
    };
    for (const auto& command : commands) {
        const ModemTextKey& key = GetModemTextKey(command.text);
        PutSetting(changes, section, key.key, command.value, key.defaultValue);
    }
    PutSetting(changes, section, "ISDN", line.m_isdn ? 1 : 0, 0);
    PutSetting(changes, section, "GSM", line.m_gsm ? 1 : 0, 0);
    PutSetting(changes, section, "Unicode", line.m_unicode ? 1 : 0, 0);
    PutSetting(changes, section, "TETRA", line.m_tetra ? 1 : 0, 0);
    PutSetting(changes, section, "DAVedez", line.m_davedez ? 1 : 0, 0);
    PutSetting(changes, section, "MessageFormat", line.m_messageFormat, 0);
    PutSetting(changes, section, "PIN", ProtectSetting(settings, line.m_pin), "", true);
    PutSetting(changes, section, "CnIsdn", line.m_cnIsdn, "");
    PutSetting(changes, section, "CnAnalog", line.m_cnAnalog, "");
    PutSetting(changes, section, "T70On", line.m_t70On, "");
    PutSetting(changes, section, "T70Off", line.m_t70Off, "");
    return changes;
}
