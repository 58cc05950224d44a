#include "server/lines/capi/capi_automat.h"

#include <cstdarg>
#include <cstring>

#include "base/dial_string.h"
#include "base/regexp.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/text_encoding.h"
#include "platform/tick_count.h"
#include "server/lines/capi/capi_binding.h"

namespace {

constexpr std::uint32_t kTraceIsdn = 0x20;
constexpr std::uint32_t kTraceIsdnExtended = 0x40;
constexpr std::uint32_t kTraceStates = 0x04;
constexpr std::uint32_t kTraceSerialData = 0x01;
constexpr std::uint32_t kCipMaskAll = 0x1FFF03FF;
constexpr std::uint32_t kInfoMaskCharges = 0x40;
constexpr std::uint32_t kRingingMs = 4000;
constexpr std::uint16_t kIllegalCoding = 0x2007;
constexpr std::size_t kMessageBuffer = 4096;
constexpr std::size_t kT30Block = 105;
constexpr std::size_t kT30Texts = 97;
constexpr int kFeatureDtmf = 2;

// The CAPI 2.0 names of the traced commands.
const char* CommandName(std::uint8_t command) {
    switch (command) {
    case 0x01:
        return "ALERT";
    case 0x02:
        return "CONNECT";
    case 0x03:
        return "CONNECT_ACTIVE";
    case 0x04:
        return "DISCONNECT";
    case 0x05:
        return "LISTEN";
    case 0x08:
        return "INFO";
    case 0x41:
        return "SELECT_B_PROTOCOL";
    case 0x80:
        return "FACILITY";
    case 0x82:
        return "CONNECT_B3";
    case 0x83:
        return "CONNECT_B3_ACTIVE";
    case 0x84:
        return "DISCONNECT_B3";
    case 0x86:
        return "DATA_B3";
    case 0x87:
        return "RESET_B3";
    case 0x88:
        return "CONNECT_B3_T90_ACTIVE";
    case 0xFF:
        return "MANUFACTURER";
    default:
        return nullptr;
    }
}

void AppendWord(std::vector<std::uint8_t>& bytes, std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 * words.size())};
    for (const auto word : words) {
        AppendWord(bytes, word);
    }
    return bytes;
}

// A struct's bytes after `skip` leading octets, as text; empty without one.
std::string StructText(const unsigned char* data, std::size_t skip) {
    if (data == nullptr || data[0] <= skip) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data + 1 + skip), data[0] - skip);
}

unsigned char* Bytes(std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}

std::uint32_t ProfileWord(const std::uint8_t* profile, int offset) {
    return static_cast<std::uint32_t>(profile[offset]) | profile[offset + 1] << 8 |
           profile[offset + 2] << 16 | static_cast<std::uint32_t>(profile[offset + 3]) << 24;
}

} // namespace

CCapiAutomat::CCapiAutomat() : m_listen(*this), m_plci(*this), m_ncci(*this) {
    m_listen.Start();
    m_plci.Start();
    m_ncci.Start();
    RefreshDataTrace();
}

CCapiAutomat::~CCapiAutomat() {
    FreeBConfigurations();
    Release();
}

// ------------------------------------------------------------ trace lines

void CCapiAutomat::WriteLine(std::uint32_t mask, const char* format, va_list arguments) {
    if ((TraceGetMask() & mask) != mask) {
        return;
    }
    std::string text;
    FormatToV(text, format, arguments);
    const std::string line = m_nLogNumber < 0
                                 ? FormatText("CAPI %s\n", text.c_str())
                                 : FormatText("CAPI[%d] %s\n", m_nLogNumber, text.c_str());
    TraceSetCategory(kTraceIsdn);
    TraceText(line);
}

void CCapiAutomat::Log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLine(kTraceIsdn, format, arguments);
    va_end(arguments);
}

void CCapiAutomat::LogExtended(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLine(kTraceIsdn | kTraceIsdnExtended, format, arguments);
    va_end(arguments);
}

void CCapiAutomat::LogState(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLine(kTraceIsdn | kTraceStates, format, arguments);
    va_end(arguments);
}

void CCapiAutomat::LogMessage(const _cmsg& m) {
    if ((TraceGetMask() & kTraceIsdn) == 0) {
        return;
    }
    const char* name = CommandName(m.Command);
    std::string text = name != nullptr ? name : FormatText("?%02X?", m.Command);
    switch (m.Subcommand) {
    case CAPI_REQ:
        text += "_REQ";
        break;
    case CAPI_CONF:
        text += "_CONF";
        break;
    case CAPI_IND:
        text += "_IND";
        break;
    case CAPI_RESP:
        text += "_RESP";
        break;
    default:
        text += FormatText("_?%02X?", m.Subcommand);
        break;
    }
    text += FormatText(" (%X)", static_cast<unsigned>(m.adr.adrController));
    if (m.Info != 0) {
        text += FormatText(" Info=%04X", m.Info);
    }
    if (m.Reason != 0) {
        text += FormatText(" Reason=%04X", m.Reason);
    }
    if (m.Reject != 0) {
        text += FormatText(" Reject=%04X", m.Reject);
    }
    if (m.Command == CAPI_LISTEN && m.Subcommand == CAPI_REQ) {
        if (m.CIPmask != 0) {
            text += " ON";
            if (!m_sOwnSpeech.empty()) {
                text += "(" + m_sOwnSpeech + ")";
            }
        } else {
            text += " OFF";
        }
    }
    if (m.Command == CAPI_FACILITY && (m.Subcommand == CAPI_IND || m.Subcommand == CAPI_REQ)) {
        text += FormatText(" Facility=%04X", m.FacilitySelector);
        const unsigned char* parameter = m.FacilityRequestParameter;
        if (m.Subcommand == CAPI_REQ && (m.FacilitySelector == 3 || m.FacilitySelector == 5) &&
            parameter != nullptr && parameter[0] >= 2) {
            text += FormatText(" Function=%04X", parameter[1] | parameter[2] << 8);
        }
    }
    Log("%s", text.c_str());
}

// ------------------------------------------------------- driver, profile

bool CCapiAutomat::IsInstalled() {
    if (CapiInstalled()) {
        return true;
    }
    Log("No CAPI 2.0 ISDN-driver installed");
    return false;
}

int CCapiAutomat::GetControllerCount() {
    std::uint8_t profile[64] = {};
    if (CapiGetProfile(0, profile) != 0) {
        return 0;
    }
    return profile[0] | profile[1] << 8;
}

bool CCapiAutomat::HasProfileFeature(int feature) {
    if (feature < 0 || feature > 32) {
        return false;
    }
    std::uint8_t profile[64] = {};
    const unsigned controller = m_nController > 0 ? static_cast<unsigned>(m_nController) : 1;
    if (CapiGetProfile(controller, profile) != 0) {
        return false;
    }
    int offset = 0;
    int bit = 0;
    if (feature <= 4) {
        offset = 4, bit = feature + 1; // global options bits 1 to 5
    } else if (feature <= 13) {
        offset = 8, bit = feature - 4; // B1 bits 1 to 9
    } else if (feature <= 25) {
        offset = 12, bit = feature - 13; // B2 bits 1 to 12
    } else if (feature <= 31) {
        offset = 16, bit = feature - 26; // B3 bits 0 to 5
    } else {
        offset = 16, bit = 7;
    }
    return (ProfileWord(profile, offset) >> bit & 1) != 0;
}

bool CCapiAutomat::Register(int logNumber, int controller, unsigned* error) {
    if (m_nApplicationId != 0) {
        return true;
    }
    if (!IsInstalled()) {
        return false;
    }
    const int count = GetControllerCount();
    if (count == 0) {
        Log("Error: No ISDN-controller installed");
        return false;
    }
    if (controller < 0 || controller > count) {
        Log("Error: Controller %d not installed", controller);
        return false;
    }
    m_nController = controller;
    m_nLogNumber = logNumber;
    unsigned code = 0;
    m_nApplicationId = CapiRegister(3072, 2, kCapiRingSlots, kCapiMaxBlock, &code);
    if (error != nullptr) {
        *error = code;
    }
    if (m_nApplicationId == 0) {
        Log("Error: Registering the application, code: %04X", code);
        return false;
    }
    LogExtended("Registering application = %04X", m_nApplicationId);
    return true;
}

void CCapiAutomat::Release() {
    if (m_nApplicationId != 0) {
        const unsigned result = CapiRelease(m_nApplicationId);
        if (result != 0) {
            Log("Error: deregistering the application, code: 0x%04X", result);
        }
    }
    m_nApplicationId = 0;
    FreeDataBlocks();
    m_nPending = 0;
}

// --------------------------------------------------------- configuration

void CCapiAutomat::SetOwnNumbers(const std::string& speech, const std::string& fax,
                                 const std::string& data) {
    m_sOwnSpeech = speech;
    m_sOwnFax = fax;
    m_sOwnData = data;
}

void CCapiAutomat::SetFaxParameters(const std::string& stationId, const std::string& headLine,
                                    std::uint32_t fileFormat) {
    m_sFaxStationId = stationId;
    m_sFaxHeadLine = headLine;
    m_nFaxFileFormat = fileFormat;
}

void CCapiAutomat::FreeBConfigurations() {
    m_bearerCapability.clear();
    m_b1Configuration.clear();
    m_b2Configuration.clear();
    m_b3Configuration.clear();
    m_nConnectionType = 0;
}

void CCapiAutomat::BuildT30Configuration(bool useFaxFormat) {
    std::string station = platform::Utf8ToWindows1252(m_sFaxStationId);
    std::string head = platform::Utf8ToWindows1252(m_sFaxHeadLine);
    // The block is 105 bytes: both texts together get 97 of them.
    if (station.size() + head.size() > kT30Texts) {
        Log("CCapiAutomat::SetConfiguration: station identifier and head line cut to %u bytes",
            static_cast<unsigned>(kT30Texts));
        if (station.size() > kT30Texts) {
            station.resize(kT30Texts);
        }
        head.resize(kT30Texts - station.size());
    }
    std::vector<std::uint8_t>& block = m_b3Configuration;
    block.clear();
    block.push_back(static_cast<std::uint8_t>(6 + station.size() + head.size()));
    AppendWord(block, 1);
    AppendWord(block, static_cast<std::uint16_t>(useFaxFormat ? m_nFaxFileFormat : 0));
    block.push_back(static_cast<std::uint8_t>(station.size()));
    block.insert(block.end(), station.begin(), station.end());
    block.push_back(static_cast<std::uint8_t>(head.size()));
    block.insert(block.end(), head.begin(), head.end());
    if (block.size() > kT30Block) {
        block.resize(kT30Block); // not reached: the texts are bounded above
    }
}

void CCapiAutomat::SetConfiguration(std::int32_t type, bool useFaxFormat) {
    LogExtended("SetConfiguration(%d)", type);
    FreeBConfigurations();
    m_nConnectionType = type;
    m_nCipValue = 0;
    if (type > 32) {
        return;
    }
    switch (type) {
    case kCapiTypeAll:
        m_nCallClassMask = 0x30016;
        m_nB1 = m_nB2 = m_nB3 = 0;
        break;
    case kCapiTypeSpeech:
    case kCapiTypeSpeech2:
        m_nCallClassMask = 0x10032;
        m_nCipValue = 1;
        m_nB1 = 1, m_nB2 = 1, m_nB3 = 0;
        break;
    case kCapiTypeFax:
        m_nCallClassMask = 0x20000;
        m_nCipValue = 17;
        m_nB1 = 4, m_nB2 = 4, m_nB3 = 4;
        BuildT30Configuration(useFaxFormat);
        m_sRemoteStationId.clear();
        break;
    case kCapiTypeModem:
        m_nCallClassMask = 16;
        m_nCipValue = 4;
        m_nB1 = 8, m_nB2 = 1, m_nB3 = 7;
        break;
    case kCapiTypeData:
        m_nCallClassMask = 4;
        m_nCipValue = 2;
        m_nB1 = m_nB2 = m_nB3 = 0;
        break;
    default:
        break;
    }
}

void CCapiAutomat::SetBProtocolCodes(std::int32_t type, std::uint16_t b1, std::uint16_t b2,
                                     std::uint16_t b3) {
    SetConfiguration(type, false);
    m_nB1 = b1;
    m_nB2 = b2;
    m_nB3 = b3;
    m_bearerCapability.clear();
    if (b1 == 2) {
        m_b1Configuration = Words({0, 8, 0, 0});
        m_bearerCapability = {0x06, 0x88, 0x90, 0x21, 0x48, 0x40, 0xBB};
        m_nCipValue = 2;
    } else if (b1 == 7 || b1 == 8) {
        m_b1Configuration = Words({0, 8, 0, 0, 16, 3});
        m_nCipValue = 4;
    }
    if (b2 == 7) {
        m_b2Configuration = Words({0});
    } else if (b2 == 8) {
        m_b2Configuration = {10, 3, 1, 8, 7};
        AppendWord(m_b2Configuration, 0);
        AppendWord(m_b2Configuration, 2048);
        AppendWord(m_b2Configuration, 250);
    } else if (b2 == 9) {
        m_b2Configuration = {5, 0, 1, 128, 7, 0};
    }
}

const std::string& CCapiAutomat::OwnNumbers(std::int32_t type) const {
    if (type == kCapiTypeFax) {
        return m_sOwnFax;
    }
    if (type == kCapiTypeData) {
        return m_sOwnData;
    }
    return m_sOwnSpeech;
}

bool CCapiAutomat::MatchesOwnNumber(std::int32_t type, const std::string& number) const {
    std::vector<std::string> entries;
    SplitText(OwnNumbers(type), entries, ';');
    for (auto& entry : entries) {
        TrimText(entry);
        if (entry.empty()) {
            continue;
        }
        CRegExp pattern(WildcardToRegExp(entry));
        if (pattern.Match(number)) {
            return true;
        }
    }
    return false;
}

// -------------------------------------------------------------- messages

void CCapiAutomat::Compose(_cmsg& message, std::uint8_t command, std::uint8_t subcommand,
                           std::uint32_t address) {
    std::memset(&message, 0, sizeof message);
    capi_cmsg_header(&message, m_nApplicationId, command, subcommand, 0, address);
}

void CCapiAutomat::Request(_cmsg& message, std::uint8_t command, std::uint32_t address) {
    Compose(message, command, CAPI_REQ, address);
    message.Messagenumber = m_nMessageNumber++;
}

unsigned CCapiAutomat::Put(_cmsg& message) {
    std::vector<unsigned char> bytes(kMessageBuffer, 0);
    capi_cmsg2message(&message, bytes.data());
    return CapiPutMessage(bytes.data(), m_nApplicationId);
}

unsigned CCapiAutomat::Send(_cmsg& message, bool dispatch) {
    if (message.Subcommand == CAPI_RESP) {
        m_bAnswered = true;
    }
    if (dispatch) {
        Dispatch(message);
    } else {
        LogMessage(message);
    }
    return Put(message);
}

void CCapiAutomat::Answer(const _cmsg& indication, bool dispatch) {
    if (capi_cmd2str(indication.Command, CAPI_RESP) == nullptr) {
        return; // a command libcapi20 cannot compose
    }
    _cmsg response;
    Compose(response, indication.Command, CAPI_RESP, indication.adr.adrController);
    response.Messagenumber = indication.Messagenumber;
    if (indication.Command == CAPI_DATA_B3) {
        response.DataHandle = indication.DataHandle;
    } else if (indication.Command == CAPI_FACILITY) {
        response.FacilitySelector = indication.FacilitySelector;
    } else if (indication.Command == CAPI_CONNECT) {
        response.Reject = 1; // ignore: another application may take it
    }
    (void)Send(response, dispatch);
}

void CCapiAutomat::RespondToCall(std::uint16_t reject) {
    _cmsg response;
    Compose(response, CAPI_CONNECT, CAPI_RESP, m_plci.m_nPlci);
    response.Messagenumber = m_nIncomingMessageNumber;
    response.Reject = reject;
    if (reject == 0) {
        SetBProtocol(response);
    }
    (void)Send(response);
}

void CCapiAutomat::SetBProtocol(_cmsg& message) {
    message.BProtocol = CAPI_COMPOSE;
    message.B1protocol = m_nB1;
    message.B2protocol = m_nB2;
    message.B3protocol = m_nB3;
    message.B1configuration = Bytes(m_b1Configuration);
    message.B2configuration = Bytes(m_b2Configuration);
    message.B3configuration = Bytes(m_b3Configuration);
}

unsigned CCapiAutomat::SendFacility(std::uint32_t address, std::uint16_t selector,
                                    const std::vector<std::uint8_t>& parameter) {
    m_facilityParameter = parameter;
    _cmsg request;
    Request(request, CAPI_FACILITY, address);
    request.FacilitySelector = selector;
    request.FacilityRequestParameter = Bytes(m_facilityParameter);
    m_nPending++;
    return Send(request);
}

void CCapiAutomat::Dispatch(const _cmsg& message) {
    LogMessage(message);
    const bool outer = m_bAnswered;
    m_bAnswered = false;
    m_listen.StepWith(message);
    m_plci.StepWith(message);
    m_ncci.StepWith(message);
    // CAPI expects a response to every indication, also to those that no
    // state of ours takes (a second call while busy, a remote reset ...).
    // That answer is traced but kept from the machines: it may concern
    // another call than theirs.
    if (message.Subcommand == CAPI_IND && !m_bAnswered) {
        Answer(message, false);
    }
    m_bAnswered = outer;
}

// ----------------------------------------------------------------- calls

void CCapiAutomat::TraceData(int direction, const std::uint8_t* block, std::uint16_t length) {
    tambrel::SecretMask& mask = direction == 1 ? m_sentMask : m_receivedMask;
    if (!m_bDataTrace) {
        // Unseen bytes may have opened a secret.
        if (length != 0) {
            mask.Skip();
        }
        return;
    }
    std::vector<std::uint8_t> shown(block, block + length);
    for (std::uint8_t& byte : shown) {
        if (mask.Feed(static_cast<char>(byte))) {
            byte = '*';
        }
    }
    TraceDataBlock(direction, shown.size(), shown.data());
}

void CCapiAutomat::RefreshDataTrace() {
    m_bDataTrace = (TraceGetMask() & kTraceSerialData) != 0;
}

void CCapiAutomat::ClearCallEvents() {
    m_bWaitingForCalls = false;
    m_ringingTimer.Stop();
    m_events.clear();
}

bool CCapiAutomat::Listen(bool on, std::int32_t type) {
    if (on) {
        m_nOnlineStart = 0;
        m_nLastOnlineSeconds = 0;
        m_nChargeUnits = 0;
        m_nChargeCurrency = 0;
        SetConfiguration(type);
    } else {
        FreeBConfigurations();
    }
    m_bWaitingForCalls = on;
    m_ringingTimer.Stop();
    RefreshDataTrace();
    _cmsg request;
    Request(request, CAPI_LISTEN, static_cast<std::uint32_t>(m_nController));
    request.CIPmask = on ? kCipMaskAll : 0;
    m_nPending++;
    return Send(request) == 0;
}

unsigned CCapiAutomat::Connect(const std::string& calledNumber, std::int32_t type) {
    // The number goes to the network as it stands: only a dial string passes.
    if (!IsValidDialString(calledNumber, DialAlphabet::Isdn)) {
        Log("CCapiAutomat::Connect: called number refused, not a dial string");
        return kIllegalCoding;
    }
    if (m_bWaitingForCalls) {
        (void)Listen(false);
    }
    m_nDisconnectReason = 0;
    m_nB3OrLocalReason = 0;
    m_nConnectConfInfo = 0;
    if (type != 0) {
        SetConfiguration(type, true);
    }
    std::vector<std::uint8_t> called{static_cast<std::uint8_t>(calledNumber.size() + 1), 0x80};
    called.insert(called.end(), calledNumber.begin(), calledNumber.end());
    // The own number: the first entry of the type's list, unless it is a
    // pattern; type 0 takes the first list that has one.
    std::string own;
    if (type == kCapiTypeAll) {
        own = !m_sOwnData.empty() ? m_sOwnData : !m_sOwnSpeech.empty() ? m_sOwnSpeech : m_sOwnFax;
    } else {
        own = OwnNumbers(type);
    }
    own = own.substr(0, own.find(';'));
    TrimText(own);
    own = platform::Utf8ToWindows1252(own);
    std::vector<std::uint8_t> calling;
    if (!own.empty() && own.find_first_of("*?") == std::string::npos && own.size() < 250) {
        calling = {static_cast<std::uint8_t>(own.size() + 2), 0x21, 0x80};
        calling.insert(calling.end(), own.begin(), own.end());
    }
    _cmsg request;
    Request(request, CAPI_CONNECT, static_cast<std::uint32_t>(m_nController));
    request.CIPValue = m_nCipValue;
    request.CalledPartyNumber = called.data();
    request.CallingPartyNumber = Bytes(calling);
    request.BC = Bytes(m_bearerCapability);
    SetBProtocol(request);
    Log("  Connect[%d](%d, CT=%d, CIP=%04X, PROT=%1X%1X%1X)", m_nLogNumber, m_nController, type,
        m_nCipValue, m_nB1, m_nB2, m_nB3);
    Log("  '%s' calling '%s'", own.c_str(), calledNumber.c_str());
    m_nPending++;
    unsigned result = Send(request);
    if (result != 0) {
        Log("  Connect: error in CAPI_PUT_MESSAGE");
        return result;
    }
    _cmsg listen;
    Request(listen, CAPI_LISTEN, static_cast<std::uint32_t>(m_nController));
    listen.InfoMask = kInfoMaskCharges;
    m_nOnlineStart = 0;
    m_nLastOnlineSeconds = 0;
    m_nChargeUnits = 0;
    m_nChargeCurrency = 0;
    m_nPending++;
    result = Send(listen);
    if (result != 0) {
        Log("  Connect: error in CAPI_PUT_MESSAGE");
        return result;
    }
    return 0;
}

bool CCapiAutomat::AcceptCall(std::int32_t value) {
    PumpMessages();
    if (m_nPending != 0) {
        LogExtended("AcceptCall: not ready");
        return false;
    }
    if (m_plci.m_nPlci == kCapiNone) {
        Log("AcceptCall: invalid PLCI");
        return false;
    }
    if (value != -3) {
        ClearCallEvents();
    }
    RefreshDataTrace();
    if (value == -3) {
        _cmsg request;
        Request(request, CAPI_ALERT, m_plci.m_nPlci);
        m_nPending++;
        (void)Send(request);
    } else if (value == -2) {
        RespondToCall(2);
    } else if (value == -1) {
        RespondToCall(1);
    } else if (value == 0 || value == m_nConnectionType) {
        m_nFollowUp = 0;
        RespondToCall(0);
    } else {
        Log("AcceptCall: invalid ConnectionType");
        return false;
    }
    LogExtended("  AcceptCall(CT=%d, CIP=%04X, PROT=%1X%1X%1X)", m_nConnectionType, m_nCipValue,
                m_nB1, m_nB2, m_nB3);
    return true;
}

unsigned CCapiAutomat::Disconnect() {
    unsigned result = 0;
    m_ringingTimer.Stop();
    m_nFlags &= ~1u;
    if (!m_listen.IsInState(L_0)) {
        result = Listen(false) ? 0 : 1;
    }
    if (m_ncci.IsInState(N_1) || m_ncci.IsInState(N_2) || m_ncci.IsInState(N_3) ||
        m_ncci.IsInState(N_ACT)) {
        result = DisconnectB3();
        m_nFollowUp = 1;
    }
    const bool callUp = m_plci.IsInState(P_1) || m_plci.IsInState(P_2) || m_plci.IsInState(P_3) ||
                        m_plci.IsInState(P_4) || m_plci.IsInState(P_ACT) ||
                        m_plci.IsInState(P_HELD);
    if (m_ncci.IsInState(N_0) && callUp && m_plci.m_nPlci != kCapiNone) {
        _cmsg request;
        Request(request, CAPI_DISCONNECT, m_plci.m_nPlci);
        m_nPending++;
        result = Send(request);
    }
    return result;
}

unsigned CCapiAutomat::DisconnectB3() {
    _cmsg request;
    Request(request, CAPI_DISCONNECT_B3, m_ncci.m_nNcci);
    m_nPending++;
    return Send(request);
}

bool CCapiAutomat::HoldCall() {
    const bool b3Up = m_ncci.IsInState(N_ACT) || m_ncci.IsInState(N_3);
    if (!b3Up || m_nHeldPlci != kCapiNone) {
        return false;
    }
    (void)DisconnectB3();
    LogState("  Hold call");
    return SendFacility(m_plci.m_nPlci, 3, {3, 2, 0, 0}) == 0;
}

bool CCapiAutomat::RetrieveCall() {
    if (m_nHeldPlci == kCapiNone) {
        return false;
    }
    // Only a second call is cleared: with none, the current PLCI is the
    // held call itself.
    if (m_plci.m_nPlci != m_nHeldPlci) {
        (void)Disconnect();
    }
    LogState("  Retrieve call");
    return SendFacility(m_nHeldPlci, 3, {3, 3, 0, 0}) == 0;
}

bool CCapiAutomat::StartTransfer() {
    if (m_nHeldPlci == kCapiNone) {
        return false;
    }
    (void)DisconnectB3();
    m_plci.GoState(P_TRANSFER);
    return true;
}

bool CCapiAutomat::TransferCall() {
    const std::uint32_t held = m_nHeldPlci;
    LogState("  Transfer implicit");
    // Function 6 and the struct of the held PLCI: 7 bytes after the length.
    return SendFacility(
               held, 3,
               {7, 6, 0, 4, static_cast<std::uint8_t>(held), static_cast<std::uint8_t>(held >> 8),
                static_cast<std::uint8_t>(held >> 16), static_cast<std::uint8_t>(held >> 24)}) == 0;
}

// ------------------------------------------------------------- B channel

bool CCapiAutomat::SendDataB3(std::vector<std::uint8_t>&& block) {
    if (!m_ncci.IsInState(N_ACT) || m_nSendOutstanding >= kCapiRingSlots ||
        block.size() > kCapiMaxBlock) {
        return false;
    }
    const auto length = static_cast<std::uint16_t>(block.size());
    const std::uint32_t slot = m_nSendNext;
    m_nSendOutstanding++;
    m_nFlags |= 2u;
    TraceData(1, block.data(), length);
    // An empty block still hands the driver an address.
    block.reserve(1);
    m_sendBlocks[slot] = std::move(block);
    Log("  Send %u Bytes", static_cast<unsigned>(length));
    _cmsg request;
    Request(request, CAPI_DATA_B3, m_ncci.m_nNcci);
    request.Data = m_sendBlocks[slot].data();
    request.DataLength = length;
    request.DataHandle = static_cast<std::uint16_t>(slot);
    m_nSendNext = (slot + 1) % kCapiRingSlots;
    m_nPending++;
    if (Send(request) != 0) {
        // Not taken after all: the caller keeps the block.
        block = std::move(m_sendBlocks[slot]);
        m_sendBlocks[slot] = {};
        m_nSendOutstanding--;
        m_nSendNext = slot;
        return false;
    }
    return true;
}

void CCapiAutomat::OnDataB3Conf(const _cmsg& message) {
    const std::uint16_t handle = message.DataHandle;
    if (handle < kCapiRingSlots) {
        m_sendBlocks[handle] = {};
    }
    if (m_nSendOutstanding > 0) {
        m_nSendOutstanding--;
    }
}

void CCapiAutomat::OnDataB3Ind(const _cmsg& message) {
    if ((m_nFlags & 1u) != 0 && message.Data != nullptr) {
        const std::uint16_t length = message.DataLength;
        Log("  Received %u Bytes", static_cast<unsigned>(length));
        TraceData(0, message.Data, length);
        if (length <= kCapiMaxBlock) {
            const std::uint32_t slot = m_nReceiveWrite;
            if (m_receiveBlocks[slot].has_value()) {
                // All slots wait: the oldest block goes, and reading starts
                // at the next one so the rest keep their order.
                Log("  RX data buffer overflow!\n");
                m_receiveBlocks[slot].reset();
                m_nReceiveWaiting--;
                if (m_nReceiveRead == slot) {
                    m_nReceiveRead = (slot + 1) % kCapiRingSlots;
                }
            }
            m_receiveBlocks[slot].emplace(message.Data, message.Data + length);
            m_nReceiveWrite = (slot + 1) % kCapiRingSlots;
            m_nReceiveWaiting++;
        } else {
            Log("  Invalid data block [1]: %u Bytes", static_cast<unsigned>(length));
        }
    }
    Answer(message);
}

std::optional<std::vector<std::uint8_t>> CCapiAutomat::TakeReceivedBlock() {
    if (m_nReceiveWaiting == 0) {
        return std::nullopt;
    }
    m_nReceiveWaiting--;
    const std::uint32_t slot = m_nReceiveRead;
    std::optional<std::vector<std::uint8_t>> block = std::move(m_receiveBlocks[slot]);
    m_receiveBlocks[slot].reset();
    m_nReceiveRead = (slot + 1) % kCapiRingSlots;
    if (!block.has_value()) {
        Log("  Invalid data block [2]: NULL\n");
        return std::nullopt;
    }
    if (block->size() > kCapiMaxBlock) {
        Log("  Invalid data block [2]: %u Bytes", static_cast<unsigned>(block->size()));
        return std::nullopt;
    }
    return block;
}

void CCapiAutomat::FreeDataBlocks() {
    for (std::vector<std::uint8_t>& block : m_sendBlocks) {
        block = {};
    }
    for (std::optional<std::vector<std::uint8_t>>& block : m_receiveBlocks) {
        block.reset();
    }
    m_nSendOutstanding = 0;
    m_nSendNext = 0;
    m_nReceiveWaiting = 0;
    m_nReceiveWrite = 0;
    m_nReceiveRead = 0;
}

void CCapiAutomat::ResetB3() {
    if (!m_ncci.IsInState(N_ACT) || (m_nReceiveWaiting == 0 && m_nSendOutstanding == 0)) {
        return;
    }
    m_ringingTimer.Stop();
    _cmsg request;
    Request(request, CAPI_RESET_B3, m_ncci.m_nNcci);
    if (Send(request) == 0) {
        m_nPending++;
    }
}

bool CCapiAutomat::SendDtmf(const std::string& digits) {
    if (!(m_ncci.IsInState(N_ACT) || m_ncci.IsInState(N_3))) {
        return false;
    }
    if (!HasProfileFeature(kFeatureDtmf)) {
        return false; // nothing sent: the caller must not count on the tones
    }
    const std::string sent = digits.substr(0, 9);
    std::vector<std::uint8_t> parameter{
        static_cast<std::uint8_t>(7 + sent.size()), 3, 0, 40, 0, 40, 0,
        static_cast<std::uint8_t>(sent.size())};
    parameter.insert(parameter.end(), sent.begin(), sent.end());
    (void)SendFacility(m_ncci.m_nNcci, 1, parameter);
    return true;
}

void CCapiAutomat::OnDtmfInd(const _cmsg& message) {
    const std::string digits = StructText(message.FacilityIndicationParameter, 0);
    for (const char digit : digits) {
        Log("  DTMF %c", digit);
        m_events.push_back(digit);
    }
    Answer(message);
}

// ----------------------------------------------------------------- state

bool CCapiAutomat::IsB3Connected() {
    PumpMessages();
    return m_ncci.IsInState(N_ACT) || m_ncci.IsInState(N_3);
}

bool CCapiAutomat::IsDisconnecting() {
    PumpMessages();
    return m_ncci.IsInState(N_4) || m_ncci.IsInState(N_5) || m_plci.IsInState(P_5) ||
           m_plci.IsInState(P_6);
}

bool CCapiAutomat::IsIdle() {
    PumpMessages();
    return m_plci.IsInState(P_0);
}

bool CCapiAutomat::IsHeld() {
    PumpMessages();
    return m_plci.IsInState(P_HELD);
}

std::uint32_t CCapiAutomat::Now() const {
    return m_clock != nullptr ? m_clock() : platform::GetTickCount();
}

void CCapiAutomat::ComputeOnlineSeconds() {
    m_nLastOnlineSeconds = (Now() - m_nOnlineStart + 500) / 1000;
    m_nOnlineStart = 0;
}

std::uint32_t CCapiAutomat::GetOnlineSeconds() {
    if ((m_ncci.IsInState(N_ACT) || m_ncci.IsInState(N_3)) && m_nOnlineStart != 0) {
        return (Now() - m_nOnlineStart + 500) / 1000;
    }
    return m_nLastOnlineSeconds;
}

void CCapiAutomat::StartRinging() {
    m_ringingTimer.Start(kRingingMs);
}

// ------------------------------------------------------------------ pump

void CCapiAutomat::FetchOne(bool& stop) {
    unsigned char* raw = nullptr;
    const unsigned result = CapiGetMessage(m_nApplicationId, &raw);
    if (result != 0 || raw == nullptr) {
        if (result != kCapiQueueEmpty) {
            Log("  Error: CAPI_GET_CMSG failed (%04X)", result);
        }
        stop = true;
        return;
    }
    _cmsg message;
    std::memset(&message, 0, sizeof message);
    std::vector<unsigned char> copy; // the parsed structs point into it
    const unsigned length = CAPIMSG_LEN(raw);
    if (length < CAPIMSG_BASELEN) {
        Log("  Error: CAPI message of %u bytes dropped", length);
        return;
    }
    if (length >= 12 && length < kMessageBuffer && capi_cmd2str(raw[4], raw[5]) != nullptr) {
        // Parsed from a zero-filled copy: a struct that claims more than the
        // message holds reads zeros, not the driver's memory beyond it.
        copy.assign(kMessageBuffer + 256, 0);
        std::memcpy(copy.data(), raw, length);
        capi_message2cmsg(&message, copy.data());
    } else {
        // Unknown to the parser: traced by its header only.
        message.ApplId = CAPIMSG_APPID(raw);
        message.Command = raw[4];
        message.Subcommand = raw[5];
        message.Messagenumber = CAPIMSG_MSGID(raw);
        if (length >= 12) {
            message.adr.adrController = CAPIMSG_CONTROL(raw);
        }
    }
    if (message.Subcommand == CAPI_CONF) {
        if (m_nPending > 0) {
            m_nPending--;
        } else {
            Log("  Unexpected confirmation");
        }
    }
    Dispatch(message);
}

void CCapiAutomat::PumpMessages() {
    if (m_nApplicationId == 0 || m_bPumpBusy) {
        return;
    }
    m_bPumpBusy = true;
    if (m_bWaitingForCalls) {
        if (m_ringingTimer.IsExpired()) {
            m_events.push_back('R');
            m_ringingTimer.Start(kRingingMs);
        }
    } else {
        m_ringingTimer.Stop();
    }
    m_listen.StepIdle();
    m_plci.StepIdle();
    m_ncci.StepIdle();
    bool stop = false;
    for (int i = 0; i < 6 && !stop; ++i) {
        FetchOne(stop);
    }
    m_bPumpBusy = false;
}

// -------------------------------------------------------------- handlers

std::uint32_t CCapiAutomat::OnIncomingCall(const _cmsg& message) {
    const std::uint32_t plci = message.adr.adrPLCI;
    m_nIncomingMessageNumber = message.Messagenumber;
    std::string bearer;
    if (message.BC != nullptr) {
        for (int i = 1; i <= message.BC[0]; ++i) {
            bearer += FormatText("%02X", message.BC[i]);
        }
    }
    const std::string calling = StructText(message.CallingPartyNumber, 2);
    const std::string called = StructText(message.CalledPartyNumber, 1);
    if (m_bWaitingForCalls) {
        m_sCallingNumber = calling;
        m_sConnectedNumber = calling;
        m_sCalledNumber = called;
    }
    Log("  CLI=%s, DNIS=%s, CIP=%04X, BC=%s", calling.c_str(), called.c_str(), message.CIPValue,
        bearer.c_str());
    LogState("  PLCI=%X", plci);
    // The PLCI is the machine's from here on (it is also the address of the
    // answers below).
    m_plci.m_nPlci = plci;
    if (!m_bWaitingForCalls) {
        RespondToCall(2);
        return plci;
    }
    m_nIncomingCip = message.CIPValue;
    std::int32_t type = kCapiTypeAll;
    switch (message.CIPValue) {
    case 1:
    case 4:
    case 5:
    case 16:
    case 26:
        type = kCapiTypeSpeech;
        Log("Speech call");
        break;
    case 17:
        type = kCapiTypeFax;
        Log("Fax call");
        m_events.push_back('F');
        break;
    case 2:
        type = kCapiTypeData;
        Log("Data call");
        m_events.push_back('M');
        break;
    default:
        break;
    }
    LogExtended("Incomming connection type detected = %d", type);
    const bool accepted = MatchesOwnNumber(type, m_sCalledNumber);
    Log("Incomming connection type used = %d", type);
    SetConfiguration(type, false);
    Log("Calling Number %s", accepted ? "accepted" : "ignored");
    if (accepted) {
        _cmsg request;
        Request(request, CAPI_ALERT, plci);
        if (Send(request) == 0) {
            m_nPending++;
        }
        MarkAnswered(); // CONNECT_RESP follows with AcceptCall
    } else {
        RespondToCall(1);
    }
    return plci;
}

void CCapiAutomat::OnConnectConf(const _cmsg& message) {
    m_nController = static_cast<std::int32_t>(message.adr.adrPLCI & 0xFF);
    m_nFollowUp = 1;
}

void CCapiAutomat::OnConnectActiveInd(const _cmsg& message) {
    Answer(message);
    m_nOnlineStart = Now();
    m_sConnectedNumber = StructText(message.ConnectedNumber, 2);
    Log("  CN=%s", m_sConnectedNumber.c_str());
    if (m_nFollowUp != 0) {
        ConnectB3(message.adr.adrPLCI);
    }
}

void CCapiAutomat::ConnectB3(std::uint32_t plci) {
    if (plci == m_nHeldPlci) {
        Log("  Set hold call(%X) = %X", m_nHeldPlci, kCapiNone);
        m_nHeldPlci = kCapiNone;
    }
    _cmsg request;
    Request(request, CAPI_CONNECT_B3, plci);
    m_nPending++;
    (void)Send(request);
}

std::uint32_t CCapiAutomat::OnConnectB3Ind(const _cmsg& message) {
    const std::uint32_t ncci = message.adr.adrNCCI;
    Log("  NCCI=%08X", ncci);
    _cmsg response;
    Compose(response, CAPI_CONNECT_B3, CAPI_RESP, ncci);
    response.Messagenumber = message.Messagenumber;
    (void)Send(response);
    return ncci;
}

void CCapiAutomat::OnConnectB3ActiveInd(const _cmsg& message) {
    m_nFollowUp = 0;
    const unsigned char* ncpi = message.NCPI;
    if ((m_nCallClassMask & 0x20000) != 0 && ncpi != nullptr && ncpi[0] >= 9) {
        const std::size_t length = ncpi[9];
        const std::size_t available = ncpi[0] - 9u;
        const std::size_t taken = length < available ? length : available;
        m_sRemoteStationId = platform::Windows1252ToUtf8(
            std::string(reinterpret_cast<const char*>(ncpi + 10), taken));
    }
    Answer(message);
    if ((m_nCallClassMask & 0x10002) != 0 && HasProfileFeature(kFeatureDtmf)) {
        (void)SendFacility(message.adr.adrNCCI, 1, {7, 1, 0, 0, 0, 0, 0, 0});
    }
}

void CCapiAutomat::OnDisconnectB3Ind(const _cmsg& message) {
    m_nB3OrLocalReason = message.Reason_B3;
    Log("  ReasonB3=%04X", message.Reason_B3);
    Answer(message);
    if (m_nFollowUp != 0 && m_plci.m_nPlci != kCapiNone) {
        _cmsg request;
        Request(request, CAPI_DISCONNECT, m_plci.m_nPlci);
        m_nPending++;
        (void)Send(request);
    }
}

void CCapiAutomat::OnDisconnectInd(const _cmsg& message, bool signalHangUp) {
    const std::uint32_t plci = message.adr.adrPLCI;
    if (plci == m_nHeldPlci && plci != kCapiNone) {
        Log("  Hold call (%X) disconnected", plci);
        Answer(message);
        m_nHeldPlci = kCapiNone;
        return;
    }
    if (plci != m_plci.m_nPlci) {
        Log("  Unexpected DISCONNECT_IND: PLCI is=%X, expected=%X", plci, m_plci.m_nPlci);
        _cmsg response;
        Compose(response, CAPI_DISCONNECT, CAPI_RESP, plci);
        response.Messagenumber = message.Messagenumber;
        (void)Send(response, false);
        return;
    }
    m_nDisconnectReason = message.Reason;
    if (message.Reason < 0x3400) {
        m_nB3OrLocalReason = message.Reason;
        m_nDisconnectReason = 0x3400;
    }
    m_nPending = 0;
    FreeDataBlocks();
    Log("  Reason=%04X", message.Reason);
    if (signalHangUp) {
        Log("  signal hang up");
        m_events.push_back('H');
    }
    if (m_nOnlineStart != 0) {
        ComputeOnlineSeconds();
    }
    m_nFollowUp = 0;
    Answer(message);
}

void CCapiAutomat::OnDisconnectTimeout() {
    m_nPending = 0;
    FreeDataBlocks();
    Log("  Timeout waiting for disconnect");
    m_events.push_back('H');
    if (m_nOnlineStart != 0) {
        ComputeOnlineSeconds();
    }
    m_nFollowUp = 0;
}

void CCapiAutomat::OnInfoInd(const _cmsg& message) {
    const unsigned char* element = message.InfoElement;
    if (element != nullptr && element[0] >= 4 &&
        (message.InfoNumber == 0x4000 || message.InfoNumber == 0x4001)) {
        const std::uint32_t value = static_cast<std::uint32_t>(element[1]) | element[2] << 8 |
                                    element[3] << 16 | static_cast<std::uint32_t>(element[4]) << 24;
        (message.InfoNumber == 0x4000 ? m_nChargeUnits : m_nChargeCurrency) = value;
    }
    Answer(message);
}
