// Loading the configuration: the settings through the setup object, the
// older notification and shift keys turned into statements, the blacklist,
// the lines, the targets, the signals, the retry flags, the standard
// messages and the remote queries.
#include "server/app/configuration.h"

#include <unistd.h>

#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/web_text.h"
#include "platform/system_log.h"
#include "server/engine/page_engine.h"
#include "server/model/call_result.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/model/remote_query.h"
#include "server/model/standard_messages.h"

namespace {

constexpr std::string_view kLineBreakSetting = "(*nl*)";
// A key's value when the key is missing (no value of a file holds it).
constexpr const char* kMissing = "\x01missing";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

bool HoldsQuote(std::initializer_list<const std::string*> texts) {
    for (const std::string* text : texts) {
        if (text->find('\'') != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Older provider type ids and the network index of the current one.
struct TypeMapping {
    std::uint16_t type;
    int networkIndex;
};

TypeMapping MapProviderType(std::uint16_t type) {
    switch (type) {
    case 0:
        return {28, 0};
    case 29:
        return {7, 1};
    case 30:
        return {8, 2};
    case 49:
        return {7, 3};
    case 50:
    case 57:
        return {8, 3};
    case 55:
        return {41, 0};
    case 56:
        return {7, 0};
    case 8:
    case 41:
        return {type, 1};
    case 7:
        return {7, 2};
    default:
        return {type, 0};
    }
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    std::string host(name);
    return host.substr(0, 15);
}

} // namespace

std::string LineBreaksFromSetting(std::string text) {
    return ReplaceAll(std::move(text), kLineBreakSetting, "\r\n");
}

std::string LineBreaksToSetting(std::string text) {
    text = ReplaceAll(std::move(text), "\r\n", kLineBreakSetting);
    // A lone CR or LF would become a blank in the file.
    text = ReplaceAll(std::move(text), "\n", kLineBreakSetting);
    return ReplaceAll(std::move(text), "\r", kLineBreakSetting);
}

std::string SplitShiftSuffix(std::string& name) {
    const std::size_t n = name.size();
    std::string suffix;
    if (n >= 3 && name[n - 2] == '.') {
        suffix = name.substr(n - 1);
        name.resize(n - 2);
    } else if (n >= 4 && name[n - 3] == '.') {
        suffix = name.substr(n - 2);
        name.resize(n - 3);
    }
    return !suffix.empty() && IsDigitsOnly(suffix.c_str()) ? suffix : std::string();
}

// --- lists ---------------------------------------------------------------

std::vector<RemoteQuery> CRemoteQueryList::GetAll() const {
    std::lock_guard lock(m_lock);
    return m_queries;
}

void CRemoteQueryList::Append(RemoteQuery query) {
    std::lock_guard lock(m_lock);
    m_queries.push_back(std::move(query));
}

void CRemoteQueryList::ReplaceAll(std::vector<RemoteQuery> queries) {
    std::lock_guard lock(m_lock);
    m_queries.swap(queries);
}

bool CRemoteQueryList::Answer(const std::string& received, const RemoteSender& sender,
                              std::string& answer) const {
    CQueryList queries;
    for (const RemoteQuery& query : GetAll()) {
        queries.Append(CQuery(query.code, query.text));
    }
    return queries.Answer(received, sender, answer);
}

// --- the object ----------------------------------------------------------

CMoltraneConfiguration::CMoltraneConfiguration(CPageEngine& engine, CSetup& setup,
                                               CProfile& settings)
    : m_engine(engine), m_setup(setup), m_settings(settings), m_serverUser(::geteuid()) {
    m_setup.SetSettingsFilePath(m_settings.GetFileName());
    m_setup.SetStampListener([this](const ConfigTimeStamp& stamp) { PublishStamp(stamp); });
    m_engine.SetTargetWriter(this);
}

CMoltraneConfiguration::~CMoltraneConfiguration() {
    m_engine.SetTargetWriter(nullptr);
    if (m_engine.GetValueStorage().Settings() == &m_settings) {
        m_engine.GetValueStorage().SetSettings(nullptr);
    }
    m_setup.SetStampListener(nullptr);
}

void CMoltraneConfiguration::LogConversion(const std::string& text) {
    if (m_loggedConversions.insert(text).second) {
        TracePrintf("%s", text.c_str());
        (void)platform::WriteSystemLog(platform::SystemLogPriority::Warning, "moltrane", text);
    }
}

void CMoltraneConfiguration::LogOnce(std::string& last, const std::string& text) {
    if (last == text) {
        return;
    }
    last = text;
    if (!text.empty()) {
        TracePrintf("%s", text.c_str());
        (void)platform::WriteSystemLog(platform::SystemLogPriority::Warning, "moltrane", text);
    }
}

int CMoltraneConfiguration::CountConfiguredLines() const {
    const CSection modem(m_settings, "Modem");
    std::vector<std::string> keys;
    bool olderChain = true;
    int count = 1;
    for (int k = 2; k <= kMaxLines; ++k) {
        olderChain = olderChain && modem.GetInt(FormatText("CommPort%d", k), 0) != 0;
        keys.clear();
        const bool ownSection = CSection(m_settings, "Modem", k).GetKeyNames(keys) > 0;
        if (!olderChain && !ownSection) {
            break;
        }
        count = k;
    }
    return count;
}

bool CMoltraneConfiguration::LoadConfiguration() {
    m_engine.InvalidateSettings();
    // Section "Settings" with the own location, the dialling settings and
    // the lines (the older "CommPort%d" and "SignOnly%d" taken over).
    m_setup.Read(m_settings, CountConfiguredLines());
    const CSection settings(m_settings, "Settings");

    ConvertSignNotification();
    ConvertShiftControl();

    // Entries removed from the list must not stay barred until a restart.
    std::vector<std::string> blacklist;
    SplitText(settings.GetString("BlacklistedNumbers", ""), blacklist, ';', Quotes::On);
    for (std::string& entry : blacklist) {
        TrimText(entry);
    }
    std::erase_if(blacklist, [](const std::string& entry) { return entry.empty(); });
    m_setup.SetBlacklist(std::move(blacklist));

    CDataValueStorage& values = m_engine.GetValueStorage();
    // The plant clients read their settings (SNMP communities, the remote
    // power backends and credential store) from the server's own file.
    values.SetSettings(&m_settings);
    values.SetVariable("$STATIONNAME", m_setup.m_name.empty() ? HostName() : m_setup.m_name);
    values.SetVariable("$STATIONNUMBER", m_setup.m_number);
    m_engine.GetCommandHandler().SetLogCommands(m_setup.m_logCommands);

    LoadTargets();
    LoadSignals();
    LoadResultRetryFlags();

    // No remote-access service to control here.
    m_setup.m_controlRasService = false;

    std::vector<std::int32_t> ports;
    for (const CLineSetup& line : m_setup.m_lines) {
        ports.push_back(line.m_port);
    }
    bool quickConfiguration = false;
    if (!m_setup.m_lines.empty() && m_setup.m_lines[0].m_port == kPortNone) {
        m_setup.m_lines[0].m_port = 1;
        ports[0] = 1;
        quickConfiguration = true;
    }
    m_engine.SetLinePorts(std::move(ports));
    return quickConfiguration;
}

bool CMoltraneConfiguration::Reload() {
    const bool quickConfiguration = LoadConfiguration();
    LoadDefaultMessages();
    return quickConfiguration;
}

void CMoltraneConfiguration::ConvertSignNotification() {
    CSection section(m_settings, "Settings");
    std::string converted;
    std::vector<const char*> convertedKeys;

    const int output = section.GetInt("SignNotifyDigOutput", 0);
    const int impulse = section.GetInt("SignNotifyDigImpulse", 0);
    if (output != 0) {
        if (impulse >= 1) {
            converted += FormatText("QIMPULSE(%%Q%d,%d);", output, impulse * 10);
        } else if (impulse < 0) {
            converted += FormatText("%%Q%d:=NOT %%Q%d;", output, output);
        } else {
            converted += FormatText("%%Q%d:=FALSE;", output);
        }
        convertedKeys.insert(convertedKeys.end(), {"SignNotifyDigOutput", "SignNotifyDigImpulse"});
    }

    const std::string server = section.GetString("SignNotifyDdePokeServer", "");
    const std::string topic = section.GetString("SignNotifyDdePokeTopic", "");
    const std::string item = section.GetString("SignNotifyDdePokeItem", "");
    const std::string value = section.GetString("SignNotifyDdePokeValue", "");
    if (!server.empty() && !topic.empty() && !item.empty()) {
        if (HoldsQuote({&server, &topic, &item, &value})) {
            // Inside the statement's quotes it would end the text early.
            LogConversion("LoadConfiguration: the older DDE poke notification holds a "
                          "single quote and is not converted");
        } else {
            std::string expression;
            if (value.empty()) {
                expression = "$SIGNCODE";
            } else if (value.find("{{") == std::string::npos) {
                expression = "'" + value + "'";
            } else {
                expression =
                    "CONCAT('" + ReplaceAll(ReplaceAll(value, "{{", "',"), "}}", ",'") + "')";
            }
            converted +=
                FormatText("DDE('%s','%s','%s'):=", server.c_str(), topic.c_str(), item.c_str()) +
                expression + ";";
            convertedKeys.insert(convertedKeys.end(),
                                 {"SignNotifyDdePokeServer", "SignNotifyDdePokeTopic",
                                  "SignNotifyDdePokeItem", "SignNotifyDdePokeValue"});
        }
    }

    const std::string execServer = section.GetString("SignNotifyDdeExecServer", "");
    const std::string execTopic = section.GetString("SignNotifyDdeExecTopic", "");
    const std::string execCommand = section.GetString("SignNotifyDdeExecCommand", "");
    if (!execServer.empty() && !execTopic.empty() && !execCommand.empty()) {
        if (HoldsQuote({&execServer, &execTopic, &execCommand})) {
            LogConversion("LoadConfiguration: the older DDE execute notification holds "
                          "a single quote and is not converted");
        } else {
            converted += FormatText("DDEEXEC('%s','%s','%s');", execServer.c_str(),
                                    execTopic.c_str(), execCommand.c_str());
            convertedKeys.insert(
                convertedKeys.end(),
                {"SignNotifyDdeExecServer", "SignNotifyDdeExecTopic", "SignNotifyDdeExecCommand"});
        }
    }

    // A script in the file wins over the converted statements.
    if (section.GetString("SignNotifyScript", kMissing) == kMissing) {
        m_setup.m_signNotifyScript = LineBreaksFromSetting(converted);
    }
    if (convertedKeys.empty()) {
        return;
    }
    const auto writers = BeginWrite();
    ProfileWriteBatch batch(m_settings);
    section.WriteString("SignNotifyScript", LineBreaksToSetting(m_setup.m_signNotifyScript));
    for (const char* key : convertedKeys) {
        section.DeleteKey(key);
    }
    if (!batch.Commit()) {
        TracePrintf("LoadConfiguration: the converted notification script was not written: %s",
                    m_settings.GetLastErrorText().c_str());
    }
}

void CMoltraneConfiguration::ConvertShiftControl() {
    CSection section(m_settings, "Settings");
    const std::string server = section.GetString("ShiftCtrlDdePeekServer", "");
    const std::string topic = section.GetString("ShiftCtrlDdePeekTopic", "");
    const std::string item = section.GetString("ShiftCtrlDdePeekItem", "");
    std::string converted;
    bool convert = false;
    if (!server.empty() && !topic.empty() && !item.empty()) {
        if (HoldsQuote({&server, &topic, &item})) {
            LogConversion("LoadConfiguration: the older DDE shift control holds a "
                          "single quote and is not converted");
        } else {
            converted =
                FormatText("DDE('%s','%s','%s')", server.c_str(), topic.c_str(), item.c_str());
            convert = true;
        }
    }
    if (section.GetString("ShiftCtrlScript", kMissing) == kMissing) {
        m_setup.m_shiftCtrlScript = LineBreaksFromSetting(converted);
        if (!m_setup.m_shiftCtrlScript.empty() && m_setup.m_shiftPollTime < 1) {
            m_setup.m_shiftPollTime = 1;
        }
    }
    if (!convert) {
        return;
    }
    const auto writers = BeginWrite();
    ProfileWriteBatch batch(m_settings);
    section.WriteString("ShiftCtrlScript", LineBreaksToSetting(m_setup.m_shiftCtrlScript));
    for (const char* key :
         {"ShiftCtrlDdePeekServer", "ShiftCtrlDdePeekTopic", "ShiftCtrlDdePeekItem"}) {
        section.DeleteKey(key);
    }
    if (!batch.Commit()) {
        TracePrintf("LoadConfiguration: the converted shift script was not written: %s",
                    m_settings.GetLastErrorText().c_str());
    }
}

// --- targets -------------------------------------------------------------

void CMoltraneConfiguration::LoadTargets() {
    // Built aside; the list is replaced in one step at the end.
    std::vector<CCallTarget*> targets;
    for (int n = 1;; ++n) {
        CCountedObjectPtr<CReceiver> receiver = MakeCounted<CReceiver>();
        if (!LoadReceiver(*receiver, m_settings, n)) {
            break;
        }
        targets.push_back(receiver.Detach()); // the list's to adopt
    }
    for (int n = 1; n <= kMaxGroups; ++n) {
        CCountedObjectPtr<CGroup> group = MakeCounted<CGroup>();
        if (!LoadGroup(*group, m_settings, n)) {
            break;
        }
        targets.push_back(group.Detach());
    }
    CTargetList& list = m_engine.GetTargetList();
    list.ReplaceAll(std::move(targets));
    list.PublishLists();
}

bool CMoltraneConfiguration::LoadReceiver(CReceiver& receiver, CProfile& settings, int number) {
    const CSection section(settings, "Receiver", number);
    receiver.m_id = section.GetString("ID", "");
    receiver.m_name = section.GetString("Name", "");
    const std::string shift = SplitShiftSuffix(receiver.m_name);
    if (receiver.m_name.empty()) {
        return false;
    }
    receiver.m_modified = false;
    if (receiver.m_id.empty()) {
        // Written back by the next target save.
        receiver.m_id = CreateGuidString(GuidForm::Registry);
        receiver.m_modified = true;
    }
    receiver.m_sectionNumber = number;
    receiver.m_shift = section.GetString("Shift", shift);
    receiver.m_color = static_cast<std::uint32_t>(section.GetLong("Color", 16777215));
    receiver.m_comment = section.GetString("Comment", "");
    receiver.m_costCentre = section.GetString("CostCentre", "");
    receiver.m_condition = section.GetString("Condition", "");
    std::string country = section.GetString("CountryCode", "");
    std::string area = section.GetString("AreaCode", "");
    const std::string subscriber = section.GetString("Number", "");
    const bool internal = section.GetInt("DialInternal", 0) != 0;
    receiver.m_signSteps = section.GetString("Sign", "");
    receiver.m_combineDelay = section.GetLong("CombineDelay", 0);
    receiver.m_combineLength = section.GetInt("CombineLength", 160);
    receiver.m_combineTimeMask = section.GetString("CombineTimeMask", "");
    receiver.m_msgHandling = section.GetString("MsgHandling", "");
    const TypeMapping mapped =
        MapProviderType(static_cast<std::uint16_t>(section.GetInt("Type", 0)));
    receiver.m_providerType = mapped.type;
    receiver.m_priority = static_cast<std::uint16_t>(section.GetInt("Priority", 0));
    receiver.m_active = static_cast<std::uint8_t>(section.GetInt("Active", 1)) != 0;

    if (mapped.type != 0 && (area.empty() || country.empty())) {
        if (const auto provider = m_engine.GetProviders().Create(mapped.type)) {
            if (area.empty()) {
                area = provider->GetNetworkPrefix(mapped.networkIndex);
            }
            if (country.empty()) {
                country = provider->GetDefaultAccessNumber().GetCountryCode();
            }
        }
    }
    receiver.m_phoneNumber = CPhoneNumber(country, area, subscriber, internal);
    return true;
}

bool CMoltraneConfiguration::LoadGroup(CGroup& group, CProfile& settings, int number) {
    const CSection section(settings, "Group", number);
    group.m_id = section.GetString("ID", "");
    group.m_name = section.GetString("Name", "");
    const std::string shift = SplitShiftSuffix(group.m_name);
    if (group.m_name.empty()) {
        return false;
    }
    group.m_modified = false;
    if (group.m_id.empty()) {
        group.m_id = CreateGuidString(GuidForm::Registry);
        group.m_modified = true;
    }
    group.m_sectionNumber = number;
    group.m_color = static_cast<std::uint32_t>(section.GetLong("Color", 16777215));
    group.m_condition = section.GetString("Condition", "");
    group.m_shift = section.GetString("Shift", shift);
    group.m_groupType = static_cast<std::uint16_t>(section.GetInt("Type", 0));
    group.m_priority = static_cast<std::uint16_t>(section.GetInt("Priority", 0));
    group.m_active = static_cast<std::uint8_t>(section.GetInt("Active", 1)) != 0;
    group.m_combineDelay = section.GetLong("CombineDelay", 0);
    group.m_combineLength = section.GetInt("CombineLength", 160);
    group.m_combineTimeMask = section.GetString("CombineTimeMask", "");
    group.m_members.clear();
    for (int n = 1;; ++n) {
        std::string member = section.GetString(FormatText("Member%d", n), "");
        if (member.empty()) {
            break;
        }
        group.m_members.push_back(std::move(member));
    }
    return true;
}

// --- signals, results, messages, queries ---------------------------------

CSignalList& CMoltraneConfiguration::GetSignals() {
    return m_engine.GetSignalList();
}

void CMoltraneConfiguration::LoadSignals() {
    // Built aside and put in place whole; every edge is forgotten.
    CSignalList signals;
    for (int n = 1;; ++n) {
        CCountedObjectPtr<CSignal> signal = MakeCounted<CSignal>();
        if (!LoadSignal(*signal, m_settings, n)) {
            break;
        }
        signals.Append(signal.Detach()); // the list takes the creator's reference
    }
    GetSignals() = std::move(signals);
}

bool CMoltraneConfiguration::LoadSignal(CSignal& signal, CProfile& settings, int number) {
    const CSection section(settings, "Signal", number);
    signal.m_sName = section.GetString("Name", "");
    if (signal.m_sName.empty()) {
        return false;
    }
    signal.m_nInput = section.GetLong("Input", 0);
    signal.m_nUsage = section.GetInt("Usage", 0);
    signal.m_bInverted = section.GetInt("Inverted", 0) != 0;
    signal.m_sReceiver = section.GetString("Receiver", "");
    signal.m_nPriority = section.GetInt("Priority", 0);
    signal.m_sMessageText = section.GetString("MsgText", "");
    signal.m_sNumericMessage = section.GetString("MsgNumeric", "");
    signal.m_sMessageTime = section.GetString("MsgTime", "");
    signal.m_nKind = section.GetInt("Type", 0);
    signal.m_sExpression = LineBreaksFromSetting(section.GetString("Expression", ""));
    signal.m_bOnChange = section.GetInt("ValChanged", 0) != 0;
    signal.m_sRemoteControlCode = section.GetString("RemotecontrolCode", "");
    signal.ResetState();
    return true;
}

void CMoltraneConfiguration::LoadResultRetryFlags() {
    ApplyRetryOverrides(m_settings);
}

bool CMoltraneConfiguration::IsResultCodeEnabled(const std::string& key) const {
    return ::IsResultCodeEnabled(m_settings, key);
}

void CMoltraneConfiguration::LoadDefaultMessages() {
    const CSection section(m_settings, "DefMessages");
    CStdMessageArray messages;
    for (int n = 1;; ++n) {
        const std::string value = section.GetString(FormatText("FileText%d", n), "");
        if (value.empty()) {
            break;
        }
        CStdMessage message;
        message.m_number = static_cast<std::uint32_t>(TextToULong(value.substr(0, 8), 16));
        const std::string rest = value.size() > 9 ? value.substr(9) : std::string();
        if (value.size() > 8 && value[8] == '<') {
            const std::size_t close = rest.find('>');
            if (close == std::string::npos) {
                message.m_fileText = rest;
                message.m_text = rest;
            } else {
                message.m_fileText = rest.substr(0, close);
                message.m_text = close + 2 <= rest.size() ? rest.substr(close + 2) : std::string();
            }
        } else {
            message.m_text = rest;
        }
        messages.push_back(std::move(message));
    }
    PublishStdMessages(messages);
    m_setup.SetStdMessages(std::move(messages));
}

void CMoltraneConfiguration::PublishStdMessages(const CStdMessageArray& messages) {
    // The engine is the model's installed services.
    ::PublishStdMessages(messages);
}

void CMoltraneConfiguration::LoadRemoteQueries() {
    // A load replaces the list: a second one must not double it.
    std::vector<RemoteQuery> queries;
    for (int n = 1;; ++n) {
        RemoteQuery query;
        if (!LoadRemoteQuery(query, m_settings, n)) {
            break;
        }
        queries.push_back(std::move(query));
    }
    m_queries.ReplaceAll(std::move(queries));
}

bool CMoltraneConfiguration::LoadRemoteQuery(RemoteQuery& query, CProfile& settings, int number) {
    const CSection section(settings, "Query", number);
    query.code = section.GetString("Code", "");
    if (query.code.empty()) {
        return false;
    }
    query.text = LineBreaksFromSetting(section.GetString("Text", ""));
    return true;
}
