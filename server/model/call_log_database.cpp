#include "server/model/call_log_database.h"

#include <utility>

#include "base/date_format.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "base/trace.h"
#include "script/database/db_client.h"
#include "script/database/db_connection.h"
#include "server/model/call_text_log.h"
#include "server/model/page_call.h"
#include "server/xml/xml_document.h"

namespace {

using platform::OdbcValue;

constexpr int kStateStarted = 16;

// The columns of a row in table order, the conditional ones left out.
class RowBuilder {
public:
    explicit RowBuilder(const char* table) { m_row.table = table; }

    void Add(const char* column, OdbcValue value) {
        m_row.columns.emplace_back(column);
        m_row.values.push_back(std::move(value));
    }
    void AddInt(const char* column, std::int64_t value) { Add(column, value); }
    void AddText(const char* column, const std::string& text) { Add(column, text); }
    void AddTextIfSet(const char* column, const std::string& text) {
        if (!text.empty())
            Add(column, text);
    }
    void AddDate(const char* column, const COleDateTime& value) {
        Add(column, FormatIsoDateTime(value));
    }
    void AddDateIfSet(const char* column, const COleDateTime& value) {
        if (value.GetValue() != 0.0)
            AddDate(column, value);
    }
    CallLogRow Take() { return std::move(m_row); }

private:
    CallLogRow m_row;
};

bool IsLoggedCall(const CPageCall& call) {
    return !IsValidReceiver(&call.m_receiver) || (call.m_receiver.m_logFlags & 2U) != 0;
}

// One element per entry, named by its key; the text without CR LF pairs.
std::string MapXml(const char* root, const CValDirectory& map) {
    CXmlDocument document(root);
    // Keys come from the message: appended by name, never searched as a path.
    for (const auto& [key, value] : map)
        (void)document.AppendNode(key).SetText(value);
    std::string xml = document.GetXml();
    for (std::size_t at = xml.find("\r\n"); at != std::string::npos; at = xml.find("\r\n", at))
        xml.erase(at, 2);
    return xml;
}

std::string CallTimingText(const CCallTimingArray& timing) {
    std::string text;
    for (const CCallTiming& step : timing) {
        if (!text.empty())
            text += ';';
        text += std::to_string(step.sendRetryPeriod) + ";" +
                std::to_string(step.sendRetryInterval) + ";" +
                std::to_string(step.signRetryPeriod) + ";" + std::to_string(step.signRetryInterval);
    }
    return text;
}

} // namespace

std::string BuildInsertStatement(const CallLogRow& row) {
    std::string columns;
    std::string marks;
    for (const std::string& column : row.columns) {
        if (!columns.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += column;
        marks += '?';
    }
    return "INSERT INTO " + row.table + " (" + columns + ") VALUES (" + marks + ")";
}

CCallLogDatabase::~CCallLogDatabase() {
    Close();
}

bool CCallLogDatabase::Open(const std::string& connectionString) {
    Close();
    m_configured = true;
    m_connectionString = connectionString;
    m_dbType = CDbClient::GetDbType(connectionString);
    const platform::Status status = m_connection.Connect(connectionString, DefaultDbOptions());
    if (!status) {
        m_lastError = MaskConnectionSecrets(status.error(), connectionString);
        return false;
    }
    m_lastError.clear();
    return IsOpen();
}

void CCallLogDatabase::Close() {
    m_connection.Disconnect();
}

bool CCallLogDatabase::Write(const CallLogRow& row) {
    if (!IsOpen())
        return false;
    const std::string sql = BuildInsertStatement(row);
    const platform::Status status = m_connection.Execute(sql, row.values);
    if (!status) {
        m_lastError = "Failed to insert record: " + sql + "\r\n" +
                      MaskConnectionSecrets(status.error(), m_connectionString);
        TracePrintf("CCallLogDatabase::Write: %s\n", m_lastError.c_str());
        Close();
        return false;
    }
    return true;
}

std::vector<std::string> CCallLogDatabase::GetCreateTableStatements(bool postgres) {
    const std::string rowNumber = postgres ? " SERIAL PRIMARY KEY" : " INTEGER PRIMARY KEY";
    const std::string date = postgres ? " TIMESTAMP" : " DATETIME";
    const std::string smallInt = " SMALLINT";
    const std::string integer = " INTEGER";
    const auto text = [](int size) { return " VARCHAR(" + std::to_string(size) + ")"; };
    const std::string longText = " TEXT";
    return {
        "CREATE TABLE PageCallBase (BaseIndex" + rowNumber + ", LogTime" + date + ", CallID" +
            text(40) + ", JobID" + text(40) + ", Source" + text(255) + ", ClientID" + text(255) +
            ", Priority" + smallInt + ", GroupName" + text(255) + ", GroupType" + smallInt +
            ", TargetID" + text(40) + ", TargetType" + smallInt + ", TargetName" + text(255) +
            ", LogInfo" + text(255) + ", TextMessage" + text(7999) + ", NumericMessage" +
            text(255) + ", MsgAttributes" + text(7999) + ", MsgValues" + longText + ", SignCode" +
            text(255) + ")",
        "CREATE TABLE PageCallState (StateIndex" + rowNumber + ", LogTime" + date + ", CallID" +
            text(40) + ", GroupCallIds" + text(7999) + ", SignText" + text(255) + ", IsSigned" +
            smallInt + ", MinSuccess" + smallInt + ", State" + smallInt + ", Escalation" +
            smallInt + ", EscalationText" + text(255) + ", ServiceCallId" + text(255) +
            ", ServicePassword" + text(255) + ", ResultCode" + smallInt + ", ResultInfo" +
            text(255) + ", SendCount" + smallInt + ", SendTime" + date + ", NextAction" + date +
            ", CallDeadline" + date + ", SignDeadline" + date + ", DoneTime" + date +
            ", CostCentre" + text(255) + ", TotalChargeUnits" + integer + ", TotalOnlineTime" +
            integer + ", SuccessSent" + smallInt + ", SuccessSigned" + smallInt +
            ", CurrentReceiver" + smallInt + ", CurrentGroupReceiver" + smallInt + ", CallTiming" +
            text(255) + ")",
        "CREATE TABLE PageCallCost (CostIndex" + rowNumber + ", LogTime" + date + ", CallID" +
            text(40) + ", CostCentre" + text(255) + ", TotalChargeUnits" + integer +
            ", TotalOnlineTime" + integer + ")",
    };
}

namespace {

constexpr std::size_t kLogInfoLength = 255;

// The receiver's log-info template expanded for the call; empty without
// one. The template is configured; what it inserts (the message above all)
// is read in the second pass but never run. Cut to the column's width, so a
// long expansion cannot make the insert fail.
std::string ExpandLogInfo(CPageCall& call) {
    const CReceiver& receiver = call.m_receiver;
    if (!IsValidReceiver(&receiver) || receiver.m_logInfoTemplate.empty())
        return {};
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    ScopedLock evaluation(store.GetEvaluationLock());
    call.SetScriptVariables(store);
    store.SetVariable("$MESSAGE", call.m_messageText);
    std::string info = receiver.m_logInfoTemplate;
    store.ExpandText(info, IsHtmlText(info), 2, ScriptMode::Full);
    return LeadingCharacters(info, kLogInfoLength);
}

} // namespace

void InsertLogBase(CPageCall& call, ICallLogRowSink& database) {
    if (call.m_logBase)
        return;
    call.m_logBase = true;
    if (!IsLoggedCall(call))
        return;
    const bool live = IsValidReceiver(&call.m_receiver);
    RowBuilder row("PageCallBase");
    row.AddDate("LogTime", COleDateTime::GetCurrentTime());
    row.AddText("CallID", call.m_callId);
    row.AddText("JobID", call.GetJobId());
    row.AddText("Source", call.m_source);
    row.AddText("ClientID", call.m_clientId);
    row.AddInt("Priority", call.m_priority);
    row.AddTextIfSet("GroupName", call.m_groupName);
    row.AddInt("GroupType", static_cast<std::int16_t>(call.m_groupType));
    row.AddText("TargetID", live ? call.m_receiver.m_id : std::string());
    row.AddInt("TargetType", live ? call.m_receiver.m_providerType : 0);
    row.AddText("TargetName", GetCallLogTarget(call));
    row.AddTextIfSet("LogInfo", ExpandLogInfo(call));
    // Stored whole: the value is bound, so its quotes need no removing.
    row.AddText("TextMessage", call.m_messageText);
    row.AddTextIfSet("NumericMessage", call.m_numericMessage);
    if (call.m_attributes.GetCount() > 0)
        row.AddText("MsgAttributes", MapXml("MsgAttributes", call.m_attributes));
    if (call.m_values.GetCount() > 0)
        row.AddText("MsgValues", MapXml("MsgValues", call.m_values));
    row.AddTextIfSet("SignCode", call.m_signCode);
    database.Insert(row.Take());
    InsertLogState(call, database, kStateStarted);
}

void InsertLogState(CPageCall& call, ICallLogRowSink& database, int state) {
    if (!IsLoggedCall(call))
        return;
    RowBuilder row("PageCallState");
    row.AddDate("LogTime", COleDateTime::GetCurrentTime());
    row.AddText("CallID", call.m_callId);
    row.AddTextIfSet("SignText", call.m_signText);
    row.AddInt("IsSigned", call.m_signStep);
    row.AddInt("MinSuccess", static_cast<std::int16_t>(call.m_minSuccess));
    row.AddInt("State", (state == -1 || state == 0xFFFF) ? static_cast<int>(call.m_state) : state);
    row.AddInt("Escalation", call.m_escalationLevel);
    row.AddTextIfSet("EscalationText", call.m_escalationText);
    row.AddTextIfSet("ServiceCallId", call.m_serviceCallId);
    row.AddInt("ResultCode", call.m_result.GetCode());
    row.AddTextIfSet("ResultInfo", call.m_result.GetInfoText());
    row.AddInt("SendCount", call.m_sendCount);
    row.AddDate("SendTime", call.m_sendTime);
    row.AddDate("NextAction", call.m_nextActionTime);
    row.AddDateIfSet("CallDeadline", call.m_callDeadline);
    row.AddDateIfSet("SignDeadline", call.m_signDeadline);
    row.AddDateIfSet("DoneTime", call.m_doneTime);
    row.AddInt("SuccessSent", call.m_successSent);
    row.AddInt("SuccessSigned", call.m_successSigned);
    row.AddInt("CurrentReceiver", call.m_receiverIndex);
    row.AddInt("CurrentGroupReceiver", call.m_groupReceiverIndex);
    row.AddTextIfSet("CallTiming", CallTimingText(call.m_callTiming));
    database.Insert(row.Take());
}

void InsertLogCost(CPageCall& call, ICallLogRowSink& database) {
    if (!IsLoggedCall(call))
        return;
    RowBuilder row("PageCallCost");
    row.AddDate("LogTime", COleDateTime::GetCurrentTime());
    row.AddText("CallID", call.m_callId);
    row.AddTextIfSet("CostCentre", IsValidReceiver(&call.m_receiver) ? call.m_receiver.m_costCentre
                                                                     : std::string());
    row.AddInt("TotalChargeUnits", call.m_chargeUnits);
    row.AddInt("TotalOnlineTime", call.m_onlineTime);
    database.Insert(row.Take());
}
