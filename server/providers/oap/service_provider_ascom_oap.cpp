// The ascom OAP provider: the process's connection table, the choice of the
// server, the request documents and the responses that finish the calls.
#include "server/providers/oap/service_provider_ascom_oap.h"

#include <algorithm>
#include <random>

#include "base/regexp.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/text_encoding.h"
#include "platform/tick_count.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/xml/xml_document.h"

// Sends calls as XML requests over TCP connections shared by the whole process and finishes them
// from the responses. Activate builds the table of servers in two sides, and Poll feeds received
// bytes to the scanners and hands whole elements to HandleResponse. A call passes CheckCall,
// ConnectToService and SendCall in this order, with the state methods stepped in between. A
// response reaches its call through the sentRequests map, and the sending provider notices the end
// by looking at the call's state. The shared record has no lock, so its users must stay on one
// thread.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderAscomOAP, CServiceProviderAutomatOffline)

struct AscomOAPProviderStates {
    using C = CServiceProviderAscomOAP;
    // The cast is unchecked. It holds because the state tables with these functions are handed to
    // StartSequence only by this provider.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
};

namespace {

using C = CServiceProviderAscomOAP;
using S = AscomOAPProviderStates;

constexpr std::uint32_t kTraceCategory = 0x20000000;

constexpr AutomatStateRecord kConnectStates[] = {{C::kStateConnect, &S::Connect, "Connect"},
                                                 kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateSendMessage, &S::SendMessage, "SendMessage"}, kAutomatEndState};

// The first element named `name` in document order below `node`.
CXmlNode FindElement(const CXmlNode& node, const std::string& name) {
    // All direct children are tested before the search goes deeper. If a child holds a Status and
    // a sibling after it is itself a Status, the sibling is returned.
    CXmlMessageElementArray children;
    (void)node.GetChildNodes("", children);
    for (const CXmlNode& child : children) {
        if (child.GetName() == name) {
            return child;
        }
    }
    for (const CXmlNode& child : children) {
        if (CXmlNode found = FindElement(child, name); !found.IsEmpty()) {
            return found;
        }
    }
    return {};
}

} // namespace

// One record, built on first use, serves the resident instance and the instances that carry calls.
AscomOAPShared& GetAscomOAPShared() {
    static AscomOAPShared shared;
    return shared;
}

std::string EncodeLatin1WithReferences(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the character. A byte from 0x80 to 0xBF can only
        // continue one, so it gets length 0 and is refused below.
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += '?'; // a byte that starts no character
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(length);
        // C3 A9 decodes to 233 and leaves as the single byte E9. E2 82 AC decodes to 8364, which
        // Latin-1 cannot hold, and leaves as the reference for 8364. The result is therefore meant
        // for XML text, where a reader turns the reference back into the character.
        if (c < 0x100) {
            out += static_cast<char>(c);
        } else {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
        }
    }
    return out;
}

CServiceProviderAscomOAP::~CServiceProviderAscomOAP() {
    // The shared map outlives this object, so its entry for the call, with the reference it holds,
    // must be taken out here.
    ForgetRequest();
}

CPhoneNumber CServiceProviderAscomOAP::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// --- the resident instance ------------------------------------------------------------

void CServiceProviderAscomOAP::Initialize() {
    // The random number fills the upper half of the counter and the lower half starts at 1. A draw
    // of 3 gives 196609, sent as id 30001. Ids of separate starts therefore usually come from
    // different ranges, and a late response to an earlier run is unlikely to match a new request.
    std::minstd_rand generator(platform::GetTickCount());
    GetAscomOAPShared().requestCounter =
        static_cast<std::uint32_t>(generator() % 0x8000) * 65536u + 1u;
}

void CServiceProviderAscomOAP::Activate() {
    AscomOAPShared& shared = GetAscomOAPShared();
    // Dropping the old table first makes a second Activate a reload; otherwise the server lists
    // would grow by appending.
    Deactivate();
    const std::int32_t port = GetSettingLong("Port", kDefaultPort);
    shared.beepCode = GetSettingLong("BeepCode", kDefaultBeepCode);
    std::vector<std::string> sides[2];
    (void)SplitText(GetSetting("Server1", ""), sides[0], ';');
    (void)SplitText(GetSetting("Server2", ""), sides[1], ';');
    for (auto& side : sides) {
        for (std::string& host : side) {
            TrimText(host);
        }
    }
    // Positions missing on the second side are filled from the first, so each server number has a
    // host on both sides. With Server1 "a;b" and Server2 "c", the second side becomes c, b.
    for (std::size_t n = sides[1].size(); n < sides[0].size(); ++n) {
        sides[1].push_back(sides[0][n]);
    }
    for (int side = 0; side < 2; ++side) {
        for (const std::string& host : sides[side]) {
            // A host named twice shares one connection. For a, b and c, b the table holds a, b, c,
            // and the sides hold the indexes 0, 1 and 2, 1.
            int index = shared.connections.Find(host);
            if (index < 0) {
                index = shared.connections.Add(host, port);
            }
            shared.servers[side].push_back(index);
        }
    }
}

void CServiceProviderAscomOAP::Deactivate() {
    AscomOAPShared& shared = GetAscomOAPShared();
    for (int i = 0; i < shared.connections.GetSize(); ++i) {
        shared.connections.GetAt(i)->Close();
    }
    shared.connections.RemoveAll();
    shared.servers[0].clear();
    shared.servers[1].clear();
    // Providers remember the generation from CheckCall. After this step Connection gives them null
    // instead of letting an old index pick a server from a new table.
    ++shared.generation;
}

void CServiceProviderAscomOAP::Poll() {
    AscomOAPShared& shared = GetAscomOAPShared();
    const std::string& program = GetEngineServices().GetProgramName();
    std::string input;
    for (int i = 0; i < shared.connections.GetSize(); ++i) {
        CAscomOAPCnn* cnn = shared.connections.GetAt(i);
        // The close is reported together with the last bytes, so responses that arrived just
        // before it are still handled below.
        const bool closed = cnn->TakeInput(input);
        if (!input.empty()) {
            TraceCategoryPrintf(kTraceCategory,
                                "CServiceProviderAscomOAP::Poll: %s ascom XML RX(%d): %s\n",
                                program.c_str(), static_cast<int>(input.size()), input.c_str());
        }
        CXmlElementScanner& scanner = cnn->Scanner();
        bool cut = false;
        for (const char c : input) {
            if (shared.connections.IsEmpty()) {
                return;
            }
            // Counts since the last complete element, over as many polls as it takes. A server
            // that never finishes an element is thus cut off at the limit instead of filling
            // memory.
            ++cnn->m_nCharactersSinceElement;
            if (scanner.PutChar(c)) {
                cnn->m_nCharactersSinceElement = 0;
                if (!HandleResponse(scanner.TakeElement())) {
                    TraceCategoryPrintf(kTraceCategory,
                                        "CServiceProviderAscomOAP::Poll: %s ascom XML from %s:%d "
                                        "is no XML document; the connection is closed\n",
                                        program.c_str(), cnn->GetHost().c_str(),
                                        static_cast<int>(cnn->GetPort()));
                    cut = true;
                    break;
                }
            } else if (cnn->m_nCharactersSinceElement > CXmlDocument::kMaxCharacters) {
                TraceCategoryPrintf(kTraceCategory,
                                    "CServiceProviderAscomOAP::Poll: %s ascom XML from %s:%d "
                                    "has no complete element within %u characters; the "
                                    "connection is closed\n",
                                    program.c_str(), cnn->GetHost().c_str(),
                                    static_cast<int>(cnn->GetPort()),
                                    static_cast<unsigned>(CXmlDocument::kMaxCharacters));
                cut = true;
                break;
            }
        }
        if (cut) {
            cnn->Close();
        }
        if (cut || closed) {
            if (closed && !cut) {
                TraceCategoryPrintf(
                    kTraceCategory, "CServiceProviderAscomOAP::Poll: %s ascom XML %s:%d closed\n",
                    program.c_str(), cnn->GetHost().c_str(), static_cast<int>(cnn->GetPort()));
            }
            // The start of an element from the old connection must not be joined to the first
            // bytes of the next one.
            scanner.Reset();
            cnn->m_nCharactersSinceElement = 0;
            // What a closed connection still delivered is stale.
            (void)cnn->TakeInput(input);
        }
    }
}

// Each row gives one result per status type. Type 2 with code 401 gives 58, while type 1 with code
// 200 gives -1, because a later status has to decide the call.
std::int32_t CServiceProviderAscomOAP::MapStatus(std::int32_t type, std::int32_t code) {
    struct Row {
        std::int32_t code;
        std::int32_t results[3]; // types 1, 2, 3; -1 leaves the call waiting
    };
    static constexpr Row kRows[] = {
        {200, {-1, -1, 0}},  {300, {4, 4, 26}},   {320, {26, 4, 26}},    {400, {4, 11, 4}},
        {401, {18, 58, 18}}, {402, {29, 58, 29}}, {403, {130, 58, 130}}, {404, {134, 44, 40}},
        {405, {40, 4, 0}},   {406, {131, 4, 4}},  {407, {11, 4, 4}},     {408, {5, 4, 4}},
    };
    // These types do not decide a call, whatever their code is.
    if (type == 4 || type == 5) {
        return -1;
    }
    // This check also keeps the index type - 1 within the three results of a row.
    if (type < 1 || type > 3) {
        return kResultGeneralError;
    }
    for (const Row& row : kRows) {
        if (row.code == code) {
            return row.results[type - 1];
        }
    }
    return kResultGeneralError;
}

bool CServiceProviderAscomOAP::HandleResponse(const std::string& element) {
    CXmlDocument document;
    // False is returned for text that does not parse, and Poll then closes the connection. A
    // well-formed element that concerns no waiting call returns true and is ignored.
    if (!document.LoadXml(element)) {
        return false;
    }
    if (document.GetName() != "OAP-response") {
        return true;
    }
    // The map's keys are in upper case, so a server may send the id back in either case.
    const std::string reference = ToUpperText(document.GetAttribute("", "id"));
    AscomOAPShared& shared = GetAscomOAPShared();
    const auto sent = shared.sentRequests.find(reference);
    if (sent == shared.sentRequests.end()) {
        return true; // not a call these providers wait for
    }
    CCountedObjectPtr<CPageCall> call(sent->second.call);
    // The stored reference counts only while it still leads to the call with the stored id.
    // Otherwise the engine is asked for that id.
    if (!IsValidPageCall(call.Get()) || call->GetCallId() != sent->second.callId) {
        PageJobServices* engine = GetJobServices();
        call = engine == nullptr ? CCountedObjectPtr<CPageCall>()
                                 : engine->FindCall(sent->second.callId, 0, 0, true);
    }
    if (!IsValidPageCall(call.Get())) {
        return true;
    }
    const CXmlNode status = FindElement(document.GetNode(""), "Status");
    if (status.IsEmpty()) {
        return true;
    }
    const std::int32_t type = status.GetChildInt("Type");
    const std::int32_t code = status.GetChildInt("Code");
    const std::int32_t result = MapStatus(type, code);
    // A negative result leaves the call waiting. The map entry stays as well, so the next status
    // with the same id still finds it. A call that is already finished keeps its first result.
    if (result < 0 || call->IsFinished()) {
        return true;
    }
    // For type 2 and code 401 the call ends with 58 and the text "OAP Type:2, Code:401".
    // StateSendMessage sees the changed state on its next step and ends the sequence.
    call->Done(CCallResult(result, result == kResultOk ? std::string()
                                                       : FormatText("OAP Type:%ld, Code:%ld",
                                                                    static_cast<long>(type),
                                                                    static_cast<long>(code))),
               true);
    return true;
}

// --- the call ------------------------------------------------------------------------

CAscomOAPCnn* CServiceProviderAscomOAP::Connection(int side) const {
    const AscomOAPShared& shared = GetAscomOAPShared();
    // The mask keeps the side at 0 or 1. Null covers both an index outside the list and a table
    // rebuilt since CheckCall, so callers have to test for it.
    const std::vector<int>& servers = shared.servers[side & 1];
    if (m_nGeneration != shared.generation || m_nServerIndex < 0 ||
        m_nServerIndex >= static_cast<int>(servers.size())) {
        return nullptr;
    }
    return shared.connections.GetAt(servers[static_cast<std::size_t>(m_nServerIndex)]);
}

bool CServiceProviderAscomOAP::CheckCall(CPageCall& call) {
    // The index counts from 0, while recipients and the attribute count servers from 1. Without
    // either, the first server is used.
    m_nServerIndex = 0;
    m_nGeneration = GetAscomOAPShared().generation;
    m_sDestination = FormatRecipientNumber(call.GetReceiverNumber());
    if (m_sDestination.empty()) {
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderAscomOAP::CheckCall: the receiver has no address");
        return false;
    }
    // Spaces go before the pattern is tried, so "2: 47 11" is read as server 2 and address 4711. A
    // text that does not fit, such as "0:12", stays whole as the address on the first server.
    std::erase(m_sDestination, ' ');
    CRegExp pattern("^([1-9]):([0-9]+)$");
    if (pattern.Match(m_sDestination)) {
        m_nServerIndex = TextToLong(pattern.GetSubMatch(1), 10) - 1;
        m_sDestination = pattern.GetSubMatch(2);
    }
    std::string attribute;
    if (call.LookupAttribute("ASCOM", attribute)) {
        // The attribute comes after the prefix and so overrides it, but the prefix has already
        // been cut from the address. A value of 0 gives index -1 and is refused below.
        m_nServerIndex = TextToLong(attribute, 0) - 1;
    }
    // The first side's length is the limit. Activate makes the second side at least as long, so an
    // accepted index fits both.
    const auto servers = static_cast<int>(GetAscomOAPShared().servers[0].size());
    if (m_nServerIndex < 0 || m_nServerIndex >= servers) {
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultBadConfiguration,
                        FormatText("Server number (%d) not available",
                                   static_cast<int>(std::min<std::int64_t>(
                                       std::int64_t{m_nServerIndex} + 1, 0x7FFFFFFF))));
        return false;
    }
    return true;
}

void CServiceProviderAscomOAP::ConnectToService() {
    AscomOAPShared& shared = GetAscomOAPShared();
    m_nSide = shared.nextSide;
    // Successive calls start on alternating sides, which spreads them over both servers.
    shared.nextSide ^= 1;
    m_bTriedOtherSide = false;
    m_bConnected = false;
    StartSequence("ConnectToService", kConnectStates);
    StartConnect();
}

void CServiceProviderAscomOAP::StartConnect() {
    CAscomOAPCnn* cnn = Connection(m_nSide);
    // Attempt 0 is a placeholder for no connection; StateConnect tests for null itself before it
    // asks for an outcome.
    m_nConnectAttempt = cnn == nullptr ? 0 : cnn->StartConnect(kConnectTimeoutMs);
}

void CServiceProviderAscomOAP::StateConnect() {
    (void)TakeStateChanged();
    const int line = GetLine() + 1;
    // An abort ends only this sequence. The attempt runs on in the worker, since other calls may
    // be using the same connection.
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    CAscomOAPCnn* cnn = Connection(m_nSide);
    const CAscomOAPCnn::Outcome outcome =
        cnn == nullptr ? CAscomOAPCnn::Outcome::Failed : cnn->GetConnectOutcome(m_nConnectAttempt);
    if (outcome == CAscomOAPCnn::Outcome::Pending) {
        return;
    }
    if (outcome == CAscomOAPCnn::Outcome::Done) {
        TraceCategoryPrintf(kTraceCategory,
                            "CServiceProviderAscomOAP::Connect: ascom XML[%d] Connected(%s:%d)\n",
                            line, cnn->GetHost().c_str(), static_cast<int>(cnn->GetPort()));
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    const std::string failed =
        cnn == nullptr ? FormatText("CServiceProviderAscomOAP::Connect: ascom XML[%d] server "
                                    "system %d has no connection (the engine is not active)",
                                    line, m_nServerIndex + 1)
                       : FormatText("CServiceProviderAscomOAP::Connect: ascom XML[%d] "
                                    "Connect(%s:%d) failed",
                                    line, cnn->GetHost().c_str(), static_cast<int>(cnn->GetPort()));
    TraceCategoryPrintf(kTraceCategory, "%s\n", failed.c_str());
    // With no connection object the other side would not help, because the usual cause, a changed
    // generation, applies to both sides.
    if (m_bTriedOtherSide || cnn == nullptr) {
        FinishWithError(kResultNoConnection, failed);
        return;
    }
    m_bTriedOtherSide = true;
    // The side is switched once at most. The sequence stays in this state and the next step asks
    // about the new attempt, so with both servers down a call can wait for two connect time-outs.
    // The side kept here is the one SendCall uses.
    m_nSide ^= 1;
    StartConnect();
}

void CServiceProviderAscomOAP::SendCall(CPageCall& call) {
    // This has to run before m_sCallId changes, because ForgetRequest erases an entry only if it
    // belongs to the call id still stored there.
    ForgetRequest();
    m_sCallId = call.GetCallId();
    const std::string text = call.GetMessageText(true, true);
    CAscomOAPCnn* cnn = Connection(m_nSide);
    if (cnn == nullptr || !cnn->IsOpen()) {
        StartSequence("SendMessage", nullptr);
        FinishWithError(kResultNoConnection,
                        "CServiceProviderAscomOAP::SendCall: the connection is not open");
        return;
    }
    CXmlDocument document("OAP-request");
    (void)document.SetAttribute("", "version", "3.0");
    const bool withdrawal = call.m_source == GetSpecialSourceText(2);
    if (withdrawal) {
        // A withdrawal reuses the id the message was sent under, so the server can tell which
        // message to erase. It takes no new number from the counter.
        m_sRequestId = call.m_serviceCallId;
    } else {
        AscomOAPShared& shared = GetAscomOAPShared();
        m_sRequestId = FormatText("%lX", static_cast<unsigned long>(shared.requestCounter));
        ++shared.requestCounter;
        SetServiceCallId(m_sRequestId);
        // The id is also kept in the call itself, which is where the withdrawal branch above reads
        // it.
        call.m_serviceCallId = m_sRequestId;
    }
    (void)document.SetAttribute("", "id", m_sRequestId);
    (void)document.SetElementText("Header/IP", cnn->GetHost());
    (void)document.SetElementInt("Header/Port", cnn->GetPort());
    CXmlNode body = document.GetNode("Body", kXmlFindOrCreate);
    (void)body.SetChildText("To", m_sDestination);
    if (withdrawal) {
        (void)body.SetAttribute("", "service", "eraseMessage");
        (void)body.SetChildText("OrigService", "message");
        (void)body.AppendChild("DeliveryStatus");
    } else {
        (void)body.SetAttribute("", "service", "message");
        (void)body.SetChildText("BodyText", text);
        (void)body.SetChildInt("Priority", call.GetPriority());
        (void)body.SetChildInt("BeepCode", GetAscomOAPShared().beepCode);
        (void)body.AppendChild("AvailabilityStatus");
        (void)body.AppendChild("DeliveryStatus");
        (void)body.AppendChild("AllowErase");
        const int signMode = call.GetReceiverSignMode();
        if (signMode == 1 || signMode == 2) {
            (void)body.SetChildText("ManualAckStatus/Mode", "AcceptAndReject");
        }
    }
    // The declaration names ISO-8859-1, but m_sRequest is not converted yet. StateSendMessage
    // encodes it when queuing, so the trace shows the text before conversion.
    m_sRequest = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + document.GetXml();
    if (!m_sRequestId.empty()) {
        // The entry is made before the bytes are queued, so even a very quick response finds its
        // call. A withdrawal under the same id replaces the entry of the original message.
        GetAscomOAPShared().sentRequests[ToUpperText(m_sRequestId)] = {m_sCallId,
                                                                       CObjectRef(&call)};
    }
    m_bWritten = false;
    m_nSendTicket = 0;
    StartSequence("SendMessage", kSendStates);
}

void CServiceProviderAscomOAP::StateSendMessage() {
    const int line = GetLine() + 1;
    // True on the first step of the state, so the request is queued once. The same step then goes
    // on to the checks below.
    if (TakeStateChanged()) {
        TraceCategoryPrintf(kTraceCategory,
                            "CServiceProviderAscomOAP::SendMessage: ascom XML[%d] TX: %s\n", line,
                            m_sRequest.c_str());
        CAscomOAPCnn* cnn = Connection(m_nSide);
        if (cnn == nullptr) {
            DisconnectFromService();
            ForgetRequest();
            FinishWithError(kResultTransmissionFailed,
                            "CServiceProviderAscomOAP::SendMessage: the connection is gone");
            return;
        }
        m_nSendTicket = cnn->QueueSend(EncodeLatin1WithReferences(m_sRequest));
    }
    // Bytes already queued are not taken back by an abort; with the map entry gone, a response to
    // them is ignored.
    if (IsAbortRequested()) {
        DisconnectFromService();
        ForgetRequest();
        Finish(kResultAborted);
        return;
    }
    if (!m_bWritten) {
        CAscomOAPCnn* cnn = Connection(m_nSide);
        const CAscomOAPCnn::Outcome outcome =
            cnn == nullptr ? CAscomOAPCnn::Outcome::Failed : cnn->TakeSendOutcome(m_nSendTicket);
        if (outcome == CAscomOAPCnn::Outcome::Pending) {
            return;
        }
        if (outcome == CAscomOAPCnn::Outcome::Failed) {
            DisconnectFromService();
            ForgetRequest();
            FinishWithError(kResultTransmissionFailed,
                            "CServiceProviderAscomOAP::SendMessage: the request could not be "
                            "written");
            return;
        }
        m_bWritten = true;
        // The time for the response starts when the write has ended, so a slow write does not use
        // it up.
        m_responseTimeout.Start(kResponseTimeoutMs);
        return;
    }
    PageJobServices* engine = GetJobServices();
    // The call is looked up by its id on each step instead of being kept by pointer, so a call
    // that has been removed shows up as null here.
    CCountedObjectPtr<CPageCall> call = engine == nullptr ? CCountedObjectPtr<CPageCall>()
                                                          : engine->FindCall(m_sCallId, 0, 0, true);
    if (!IsValidPageCall(call.Get())) {
        DisconnectFromService();
        ForgetRequest();
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderAscomOAP::SendMessage: the call is gone");
        return;
    }
    const std::uint16_t state = call->m_state;
    if (state == kCallAbortedOld) {
        DisconnectFromService();
        ForgetRequest();
        Finish(kResultAborted);
        return;
    }
    // The call is still on line while no response has decided it. Statuses mapped to -1 leave it
    // here and do not restart the time-out.
    if (state == kCallOnLine) {
        if (m_responseTimeout.IsExpired()) {
            DisconnectFromService();
            ForgetRequest();
            FinishWithError(kResultNoConfirmation,
                            FormatText("CServiceProviderAscomOAP::SendMessage: no status within "
                                       "%u ms",
                                       kResponseTimeoutMs));
        }
        return;
    }
    DisconnectFromService();
    ForgetRequest();
    // The call was finished elsewhere, normally by HandleResponse, and its code and text become
    // the result of this sequence.
    FinishWithError(call->m_result.GetCode(), call->m_result.GetInfoText());
}

void CServiceProviderAscomOAP::DisconnectFromService() {
    // Only this provider's flag is cleared. The TCP connection belongs to the shared table and
    // stays open for other calls.
    m_bConnected = false;
}

void CServiceProviderAscomOAP::Stop() {
    // The entry is removed before the base class stops the sequence, so a late response no longer
    // finds this call through the map.
    ForgetRequest();
    CServiceProviderAutomatOffline::Stop();
}

void CServiceProviderAscomOAP::ForgetRequest() {
    if (m_sRequestId.empty()) {
        return;
    }
    AscomOAPShared& shared = GetAscomOAPShared();
    const auto found = shared.sentRequests.find(ToUpperText(m_sRequestId));
    // The entry may meanwhile belong to a withdrawal with the same id. Comparing the call ids
    // keeps the first provider from erasing it.
    if (found != shared.sentRequests.end() && found->second.callId == m_sCallId) {
        shared.sentRequests.erase(found);
    }
    // The cleared id turns a repeated call into a no-op, so the paths that end a call can call
    // this freely.
    m_sRequestId.clear();
}
