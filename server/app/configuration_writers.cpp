// The writers of the configuration: targets, signals, standard messages,
// remote queries, modem command sets and the current shift. Each holds the
// writers' lock, replaces the file once and leaves keys at their defaults
// out of it.
#include "server/app/configuration.h"

#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/app/line_settings_changes.h"
#include "server/app/setup_writer.h"
#include "server/engine/page_engine.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/config/setup_file.h"

namespace {

void TraceUnwritten(const char* routine, const CProfile& settings) {
    TracePrintf("%s: the settings file was not written: %s", routine,
                settings.GetLastErrorText().c_str());
}

} // namespace

std::unique_lock<std::recursive_mutex> CMoltraneConfiguration::BeginWrite() {
    auto writers = LockSettingsWriters();
    // The file holds secrets: a new one is private, an existing one keeps
    // the mode its owner gave it.
    m_settings.SetHoldsSecrets(ExamineSettingsFile(m_settings.GetFileName()) ==
                               SettingsFileState::Missing);
    return writers;
}

bool CMoltraneConfiguration::SaveTargets(int flags) {
    bool rewritten = false;
    {
        const auto writers = BeginWrite();
        ProfileWriteBatch batch(m_settings);
        int receivers = 0;
        int groups = 0;
        for (const auto& target : m_engine.GetTargetList().GetSnapshot()) {
            if (target->IsGroup()) {
                ++groups;
                if ((flags & kSaveGroups) != 0) {
                    rewritten |= SaveGroup(static_cast<CGroup&>(*target), m_settings, groups);
                }
            } else {
                ++receivers;
                if ((flags & kSaveReceivers) != 0) {
                    rewritten |=
                        SaveReceiver(static_cast<CReceiver&>(*target), m_settings, receivers);
                }
            }
        }
        // The loader stops at the first missing section.
        if ((flags & kSaveReceivers) != 0) {
            CSection(m_settings, "Receiver", receivers + 1).Delete();
        }
        if ((flags & kSaveGroups) != 0) {
            CSection(m_settings, "Group", groups + 1).Delete();
        }
        if (!batch.Commit()) {
            TraceUnwritten("SaveTargets", m_settings);
        }
    }
    m_engine.GetTargetList().PublishLists();
    return rewritten;
}

bool CMoltraneConfiguration::SaveReceiver(CReceiver& receiver, CProfile& settings, int number) {
    const auto writers = LockSettingsWriters();
    if (!receiver.m_modified && receiver.m_sectionNumber == number) {
        return false;
    }
    receiver.m_modified = false;
    receiver.m_sectionNumber = number;
    CSection section(settings, "Receiver", number);
    section.Delete();
    section.WriteString("ID", receiver.m_id);
    section.WriteString("Name", receiver.m_name, "");
    section.WriteString("Shift", receiver.m_shift, "");
    section.WriteLongDefault("Color", static_cast<std::int32_t>(receiver.m_color), 16777215);
    section.WriteString("Comment", receiver.m_comment, "");
    section.WriteString("CostCentre", receiver.m_costCentre, "");
    section.WriteString("Condition", receiver.m_condition, "");
    section.WriteString("CountryCode", receiver.m_phoneNumber.GetCountryCode(), "");
    section.WriteString("AreaCode", receiver.m_phoneNumber.GetAreaCode(), "");
    section.WriteString("Number", receiver.m_phoneNumber.GetNumber(), "");
    section.WriteIntDefault("DialInternal", receiver.m_phoneNumber.IsInternal() ? 1 : 0, 0);
    section.WriteString("Sign", receiver.m_signSteps, "");
    section.WriteIntDefault("Type", receiver.m_providerType, 0);
    section.WriteIntDefault("Priority", receiver.m_priority, 0);
    section.WriteIntDefault("Active", receiver.m_active ? 1 : 0, 1);
    section.WriteLongDefault("CombineDelay", receiver.m_combineDelay, 0);
    section.WriteIntDefault("CombineLength", receiver.m_combineLength, 160);
    section.WriteString("CombineTimeMask", receiver.m_combineTimeMask, "");
    section.WriteString("MsgHandling", receiver.m_msgHandling, "");
    return true;
}

bool CMoltraneConfiguration::SaveGroup(CGroup& group, CProfile& settings, int number) {
    const auto writers = LockSettingsWriters();
    if (!group.m_modified && group.m_sectionNumber == number) {
        return false;
    }
    group.m_modified = false;
    group.m_sectionNumber = number;
    CSection section(settings, "Group", number);
    section.Delete();
    section.WriteString("ID", group.m_id, "");
    section.WriteString("Name", group.m_name, "");
    section.WriteString("Shift", group.m_shift, "");
    section.WriteLongDefault("Color", static_cast<std::int32_t>(group.m_color), 16777215);
    section.WriteString("Condition", group.m_condition, "");
    section.WriteIntDefault("Type", group.m_groupType, 0);
    section.WriteIntDefault("Priority", group.m_priority, 0);
    section.WriteIntDefault("Active", group.m_active ? 1 : 0, 1);
    section.WriteLongDefault("CombineDelay", group.m_combineDelay, 0);
    section.WriteIntDefault("CombineLength", group.m_combineLength, 160);
    section.WriteString("CombineTimeMask", group.m_combineTimeMask, "");
    int n = 1;
    for (const std::string& member : group.m_members) {
        section.WriteString(FormatText("Member%d", n++), member, "");
    }
    return true;
}

void CMoltraneConfiguration::RenameGroupMember(const std::string& oldName,
                                               const std::string& newName) {
    const auto writers = LockSettingsWriters();
    for (const auto& target : m_engine.GetTargetList().GetSnapshot()) {
        if (!target->IsGroup()) {
            continue;
        }
        auto& group = static_cast<CGroup&>(*target);
        for (std::string& member : group.m_members) {
            if (member == oldName) {
                member = newName;
                group.m_modified = true;
            }
        }
    }
}

void CMoltraneConfiguration::SaveSignals() {
    const auto writers = BeginWrite();
    ProfileWriteBatch batch(m_settings);
    int n = 0;
    const CSignalList& signals = GetSignals();
    for (std::size_t i = 0; i < signals.GetCount(); ++i) {
        if (const CSignal* signal = signals.GetAt(i); IsValidSignal(signal)) {
            SaveSignal(*signal, m_settings, ++n);
        }
    }
    CSection(m_settings, "Signal", n + 1).Delete();
    if (!batch.Commit()) {
        TraceUnwritten("SaveSignals", m_settings);
    }
}

void CMoltraneConfiguration::SaveSignal(const CSignal& signal, CProfile& settings, int number) {
    const auto writers = LockSettingsWriters();
    CSection section(settings, "Signal", number);
    section.Delete();
    section.WriteLongDefault("Input", signal.m_nInput, 0);
    section.WriteString("Name", signal.m_sName, "");
    section.WriteIntDefault("Inverted", signal.m_bInverted ? 1 : 0, 0);
    section.WriteIntDefault("Usage", signal.m_nUsage, 0);
    section.WriteString("MsgText", signal.m_sMessageText, "");
    section.WriteIntDefault("Type", signal.m_nKind, 0);
    section.WriteString("Expression", LineBreaksToSetting(signal.m_sExpression), "");
    section.WriteIntDefault("ValChanged", signal.m_bOnChange ? 1 : 0, 0);
    section.WriteString("RemotecontrolCode", signal.m_sRemoteControlCode, "");
    if (signal.m_nUsage == 0) {
        section.WriteString("Receiver", signal.m_sReceiver, "");
        section.WriteIntDefault("Priority", signal.m_nPriority, 0);
        section.WriteString("MsgNumeric", signal.m_sNumericMessage, "");
        section.WriteString("MsgTime", signal.m_sMessageTime, "");
    }
}

void CMoltraneConfiguration::SaveDefaultMessages() {
    const CStdMessageArray messages = m_setup.GetStdMessages();
    {
        const auto writers = BeginWrite();
        ProfileWriteBatch batch(m_settings);
        CSection section(m_settings, "DefMessages");
        section.Delete();
        int n = 1;
        for (const CStdMessage& message : messages) {
            std::string value = FormatText("%08lX", static_cast<unsigned long>(message.m_number));
            if (!message.m_fileText.empty()) {
                value += "<" + message.m_fileText + ">";
            }
            value += " " + message.m_text;
            section.WriteString(FormatText("FileText%d", n++), value);
        }
        if (!batch.Commit()) {
            TraceUnwritten("SaveDefaultMessages", m_settings);
        }
        UpdateConfigTimeStamp();
    }
    PublishStdMessages(messages);
}

void CMoltraneConfiguration::WriteRemoteQuery(const RemoteQuery& query, CProfile& settings,
                                              int number) {
    CSection section(settings, "Query", number);
    section.Delete();
    section.WriteString("Code", query.code, "");
    section.WriteString("Text", LineBreaksToSetting(query.text), "");
}

void CMoltraneConfiguration::SaveRemoteQuery(const RemoteQuery& query, CProfile& settings,
                                             int number) {
    const auto writers = LockSettingsWriters();
    WriteRemoteQuery(query, settings, number);
    UpdateConfigTimeStamp();
}

void CMoltraneConfiguration::SaveRemoteQueries() {
    const auto writers = BeginWrite();
    ProfileWriteBatch batch(m_settings);
    int n = 0;
    for (const RemoteQuery& query : m_queries.GetAll()) {
        WriteRemoteQuery(query, m_settings, ++n);
    }
    CSection(m_settings, "Query", n + 1).Delete();
    if (!batch.Commit()) {
        TraceUnwritten("SaveRemoteQueries", m_settings);
    }
    // Once the batch is on disk, so the stamp is that of the new file.
    UpdateConfigTimeStamp();
}

void CMoltraneConfiguration::SaveModemCommandSet(const CLineSetup& line) {
    {
        const auto writers = BeginWrite();
        std::string error;
        if (!ApplySettingChanges(m_settings,
                                 MakeModemCommandSetChanges(line, CSection(m_settings, "Settings")),
                                 error)) {
            TraceUnwritten("SaveModemCommandSet", m_settings);
        }
        UpdateConfigTimeStamp();
    }
    m_engine.Notify("[ConfigChanged(M)]");
}

void CMoltraneConfiguration::SaveCurrentShift(std::int32_t shift) {
    const auto writers = BeginWrite();
    ::SaveCurrentShift(m_settings, shift);
    // The setup installed for the engine may be another object.
    UpdateConfigTimeStamp();
}

void CMoltraneConfiguration::SaveLanguageChoice(std::int32_t language, std::int32_t languages) {
    const auto writers = BeginWrite();
    {
        ProfileWriteBatch batch(m_settings);
        CSection settings(m_settings, "Settings");
        const bool written = settings.WriteIntDefault("Language", language, -1) &&
                             settings.WriteLongDefault("QuickLang", languages, 0);
        if (!batch.Commit() || !written) {
            TraceUnwritten("SaveLanguageChoice", m_settings);
        }
    }
    UpdateConfigTimeStamp();
}

void CMoltraneConfiguration::SaveLanguage(std::int32_t language) {
    const auto writers = BeginWrite();
    if (!CSection(m_settings, "Settings").WriteIntDefault("Language", language, -1)) {
        TraceUnwritten("SaveLanguage", m_settings);
    }
    UpdateConfigTimeStamp();
}
