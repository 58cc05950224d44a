/*
 * Reads values from SNMP agents through the net-snmp library, which is loaded at run time, so that
 * a system without it merely gets failed opens. CSnmpClient keeps one CSnmpConnection per agent
 * and community and opens it on first use. A read turns the name text into a number path, sends
 * one request, copies the answer out of the library's memory and formats it as text. Walk repeats
 * the same request step to list a subtree. The loaded function table is shared by the whole
 * process, and session opening is serialized across threads.
 */
#include "script/plant/snmp_client.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string_view>

// Only the types and constants of the library's headers are used here: its
// functions are bound by name when the first connection opens.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "base/charset.h"

namespace {

// The library's functions the client needs; all or nothing.
struct SnmpLibrary {
    // decltype only takes the type from the header's declaration and makes no reference to the
    // function, so the program needs no link to the library.
    decltype(&::snmp_sess_init) sessInit = nullptr;
    decltype(&::snmp_sess_open) sessOpen = nullptr;
    decltype(&::snmp_sess_session) sessSession = nullptr;
    decltype(&::snmp_sess_close) sessClose = nullptr;
    decltype(&::snmp_sess_synch_response) synchResponse = nullptr;
    decltype(&::snmp_pdu_create) pduCreate = nullptr;
    decltype(&::snmp_add_null_var) addNullVar = nullptr;
    decltype(&::snmp_free_pdu) freePdu = nullptr;
};

// Gives false when the symbol is missing. F is deduced from the table's field, so the cast always
// fits the field being filled.
template <typename F> bool Bind(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
}

// The library stays loaded for the life of the process once found.
const SnmpLibrary* Library() {
    // call_once lets concurrent first callers wait for a single load. A failed load is remembered
    // too: later calls return null without trying again, even if the library has been installed in
    // the meantime.
    static std::once_flag once;
    static SnmpLibrary library;
    static bool loaded = false;
    std::call_once(once, [] {
        void* handle = nullptr;
        // The versioned name is tried first; the plain name serves systems that only have the
        // unversioned link.
        for (const char* name : {"libnetsnmp.so.40", "libnetsnmp.so"}) {
            // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and
            // RTLD_LOCAL keeps the library's symbols from satisfying references in objects loaded
            // later.
            handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) {
                break;
            }
        }
        if (handle == nullptr) {
            return;
        }
        // The && chain stops at the first missing function and leaves `loaded` false, so a partly
        // filled table is never handed out.
        loaded = Bind(handle, "snmp_sess_init", library.sessInit) &&
                 Bind(handle, "snmp_sess_open", library.sessOpen) &&
                 Bind(handle, "snmp_sess_session", library.sessSession) &&
                 Bind(handle, "snmp_sess_close", library.sessClose) &&
                 Bind(handle, "snmp_sess_synch_response", library.synchResponse) &&
                 Bind(handle, "snmp_pdu_create", library.pduCreate) &&
                 Bind(handle, "snmp_add_null_var", library.addNullVar) &&
                 Bind(handle, "snmp_free_pdu", library.freePdu);
    });
    return loaded ? &library : nullptr;
}

// MIB-II (RFC 1213) names below 1.3.6.1.2.1, each with its number under
// its parent's path; the path "" is MIB-II itself.
struct MibName {
    const char* parent;
    const char* name;
    std::uint32_t number;
};

// An entry matches only under its exact parent. "ifDescr" is number 2 under "2.2.1", which makes
// 1.3.6.1.2.1.2.2.1.2 in full. To add a deeper name, its parent's number path must be spelled as
// PathText writes it: decimal, dots between the parts, none at the start.
constexpr MibName kMibNames[] = {
    {"", "system", 1},
    {"", "interfaces", 2},
    {"", "at", 3},
    {"", "ip", 4},
    {"", "icmp", 5},
    {"", "tcp", 6},
    {"", "udp", 7},
    {"", "egp", 8},
    {"", "transmission", 10},
    {"", "snmp", 11},
    {"1", "sysDescr", 1},
    {"1", "sysObjectID", 2},
    {"1", "sysUpTime", 3},
    {"1", "sysContact", 4},
    {"1", "sysName", 5},
    {"1", "sysLocation", 6},
    {"1", "sysServices", 7},
    {"2", "ifNumber", 1},
    {"2", "ifTable", 2},
    {"2.2", "ifEntry", 1},
    {"2.2.1", "ifIndex", 1},
    {"2.2.1", "ifDescr", 2},
    {"2.2.1", "ifType", 3},
    {"2.2.1", "ifMtu", 4},
    {"2.2.1", "ifSpeed", 5},
    {"2.2.1", "ifPhysAddress", 6},
    {"2.2.1", "ifAdminStatus", 7},
    {"2.2.1", "ifOperStatus", 8},
    {"2.2.1", "ifLastChange", 9},
    {"2.2.1", "ifInOctets", 10},
    {"2.2.1", "ifInUcastPkts", 11},
    {"2.2.1", "ifInNUcastPkts", 12},
    {"2.2.1", "ifInDiscards", 13},
    {"2.2.1", "ifInErrors", 14},
    {"2.2.1", "ifInUnknownProtos", 15},
    {"2.2.1", "ifOutOctets", 16},
    {"2.2.1", "ifOutUcastPkts", 17},
    {"2.2.1", "ifOutNUcastPkts", 18},
    {"2.2.1", "ifOutDiscards", 19},
    {"2.2.1", "ifOutErrors", 20},
    {"2.2.1", "ifOutQLen", 21},
    {"2.2.1", "ifSpecific", 22},
    {"3", "atTable", 1},
    {"3.1", "atEntry", 1},
    {"3.1.1", "atIfIndex", 1},
    {"3.1.1", "atPhysAddress", 2},
    {"3.1.1", "atNetAddress", 3},
    {"4", "ipForwarding", 1},
    {"4", "ipDefaultTTL", 2},
    {"4", "ipInReceives", 3},
    {"4", "ipInHdrErrors", 4},
    {"4", "ipInAddrErrors", 5},
    {"4", "ipForwDatagrams", 6},
    {"4", "ipInUnknownProtos", 7},
    {"4", "ipInDiscards", 8},
    {"4", "ipInDelivers", 9},
    {"4", "ipOutRequests", 10},
    {"4", "ipOutDiscards", 11},
    {"4", "ipOutNoRoutes", 12},
    {"4", "ipReasmTimeout", 13},
    {"4", "ipReasmReqds", 14},
    {"4", "ipReasmOKs", 15},
    {"4", "ipReasmFails", 16},
    {"4", "ipFragOKs", 17},
    {"4", "ipFragFails", 18},
    {"4", "ipFragCreates", 19},
    {"4", "ipAddrTable", 20},
    {"4", "ipRouteTable", 21},
    {"4", "ipNetToMediaTable", 22},
    {"4", "ipRoutingDiscards", 23},
    {"4.20", "ipAddrEntry", 1},
    {"4.20.1", "ipAdEntAddr", 1},
    {"4.20.1", "ipAdEntIfIndex", 2},
    {"4.20.1", "ipAdEntNetMask", 3},
    {"4.20.1", "ipAdEntBcastAddr", 4},
    {"4.20.1", "ipAdEntReasmMaxSize", 5},
    {"5", "icmpInMsgs", 1},
    {"5", "icmpInErrors", 2},
    {"5", "icmpOutMsgs", 14},
    {"5", "icmpOutErrors", 15},
    {"6", "tcpRtoAlgorithm", 1},
    {"6", "tcpRtoMin", 2},
    {"6", "tcpRtoMax", 3},
    {"6", "tcpMaxConn", 4},
    {"6", "tcpActiveOpens", 5},
    {"6", "tcpPassiveOpens", 6},
    {"6", "tcpAttemptFails", 7},
    {"6", "tcpEstabResets", 8},
    {"6", "tcpCurrEstab", 9},
    {"6", "tcpInSegs", 10},
    {"6", "tcpOutSegs", 11},
    {"6", "tcpRetransSegs", 12},
    {"6", "tcpConnTable", 13},
    {"6", "tcpInErrs", 14},
    {"6", "tcpOutRsts", 15},
    {"7", "udpInDatagrams", 1},
    {"7", "udpNoPorts", 2},
    {"7", "udpInErrors", 3},
    {"7", "udpOutDatagrams", 4},
    {"7", "udpTable", 5},
    {"11", "snmpInPkts", 1},
    {"11", "snmpOutPkts", 2},
    {"11", "snmpInBadVersions", 3},
    {"11", "snmpInBadCommunityNames", 4},
    {"11", "snmpInBadCommunityUses", 5},
    {"11", "snmpInASNParseErrs", 6},
    {"11", "snmpInTooBigs", 8},
    {"11", "snmpInNoSuchNames", 9},
    {"11", "snmpInBadValues", 10},
    {"11", "snmpInReadOnlys", 11},
    {"11", "snmpInGenErrs", 12},
    {"11", "snmpInTotalReqVars", 13},
    {"11", "snmpInTotalSetVars", 14},
    {"11", "snmpInGetRequests", 15},
    {"11", "snmpInGetNexts", 16},
    {"11", "snmpInSetRequests", 17},
    {"11", "snmpInGetResponses", 18},
    {"11", "snmpInTraps", 19},
    {"11", "snmpOutTooBigs", 20},
    {"11", "snmpOutNoSuchNames", 21},
    {"11", "snmpOutBadValues", 22},
    {"11", "snmpOutGenErrs", 24},
    {"11", "snmpOutGetRequests", 25},
    {"11", "snmpOutGetNexts", 26},
    {"11", "snmpOutSetRequests", 27},
    {"11", "snmpOutGetResponses", 28},
    {"11", "snmpOutTraps", 29},
    {"11", "snmpEnableAuthenTraps", 30},
};

// The path above MIB-II for absolute names.
constexpr MibName kUpperNames[] = {
    {"", "iso", 1},
    {"1", "org", 3},
    {"1.3", "dod", 6},
    {"1.3.6", "internet", 1},
    {"1.3.6.1", "directory", 1},
    {"1.3.6.1", "mgmt", 2},
    {"1.3.6.1", "experimental", 3},
    {"1.3.6.1", "private", 4},
    {"1.3.6.1.4", "enterprises", 1},
    {"1.3.6.1.2", "mib-2", 1},
};

// Prefix for names given without a leading dot, and the part LookUpName strips before it searches
// the MIB-II table.
constexpr std::array<std::uint32_t, 6> kMib2 = {1, 3, 6, 1, 2, 1};

// Joins the numbers from index `from` on. The path 1.3.6.1.2.1.2.2 from index 6 gives "2.2"; an
// index at the end gives "", the parent text of the top entries in both tables.
std::string PathText(const SnmpOid& oid, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < oid.size(); ++i) {
        if (!text.empty()) {
            text += '.';
        }
        text += std::to_string(oid[i]);
    }
    return text;
}

// Finds the number of `name` directly below the path read so far. The comparison is
// case-sensitive, and a name that skips a level is not found: "sysDescr" right below MIB-II fails,
// while "system.sysDescr" works.
std::optional<std::uint32_t> LookUpName(const SnmpOid& current, std::string_view name) {
    // The size test comes first so that std::equal does not read past the end of a shorter path.
    const bool belowMib2 =
        current.size() >= kMib2.size() && std::equal(kMib2.begin(), kMib2.end(), current.begin());
    if (belowMib2) {
        const std::string parent = PathText(current, kMib2.size());
        for (const MibName& entry : kMibNames) {
            if (parent == entry.parent && name == entry.name) {
                return entry.number;
            }
        }
    }
    // Here the whole path is the parent. An empty path matches "iso", and 1.3.6.1.2 matches
    // "mib-2", after which the MIB-II table takes over.
    const std::string parent = PathText(current, 0);
    for (const MibName& entry : kUpperNames) {
        if (parent == entry.parent && name == entry.name) {
            return entry.number;
        }
    }
    return std::nullopt;
}

// The bytes 0A FF become "0A FF (hex)". Each byte leaves its own trailing space, so no separator
// is needed before the suffix; empty input gives just "(hex)".
std::string HexBytes(std::string_view bytes) {
    std::string text;
    // Two digits, a space and the terminating zero fill this exactly.
    char buffer[4];
    for (unsigned char byte : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", byte);
        text += buffer;
    }
    return text + "(hex)";
}

bool IsPrintable(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Control bytes, tabs and line breaks included, make the value binary. The exception is a
        // zero as the very last byte, which counts as a string terminator. Bytes from 128 up pass,
        // since they may be letters in the agent's charset.
        if (byte <= 31 && !(byte == 0 && i + 1 == bytes.size())) {
            return false;
        }
    }
    return true;
}

// Ticks are hundredths of a second. 9000123 ticks are 90001 seconds and 23 hundredths, shown as
// "1d 01:00:01.23"; below one day the day part is left out.
std::string TimeTicksText(std::uint64_t ticks) {
    const auto hundredths = static_cast<int>(ticks % 100);
    const std::uint64_t seconds = ticks / 100;
    const auto days = static_cast<unsigned long long>(seconds / 86400);
    const auto hours = static_cast<int>(seconds / 3600 % 24);
    const auto minutes = static_cast<int>(seconds / 60 % 60);
    const auto secs = static_cast<int>(seconds % 60);
    char buffer[64];
    if (days == 0) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%02d", hours, minutes, secs,
                      hundredths);
    } else {
        std::snprintf(buffer, sizeof buffer, "%llud %02d:%02d:%02d.%02d", days, hours, minutes,
                      secs, hundredths);
    }
    return buffer;
}

// Copies a library binding into our own value; exception values (no such
// object or instance, end of the MIB view) give none.
std::optional<SnmpValue> TakeValue(const netsnmp_variable_list& binding) {
    SnmpValue value;
    value.type = binding.type;
    switch (binding.type) {
    case ASN_INTEGER:
        // val is a union, so the type decides which member may be read; a case added here has to
        // pick the member the library fills for that type.
        value.number = *binding.val.integer;
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        // The library holds these 32-bit values in a long, which can be wider; the cast keeps the
        // low 32 bits and drops any sign extension.
        value.unsignedNumber = static_cast<std::uint32_t>(*binding.val.integer);
        break;
    case ASN_COUNTER64:
        // The library splits the counter into two halves. High 1 and low 5 give 4294967296 + 5 =
        // 4294967301. The mask keeps stray upper bits of the low half out of the high one.
        value.unsignedNumber = (static_cast<std::uint64_t>(binding.val.counter64->high) << 32) |
                               (binding.val.counter64->low & 0xFFFFFFFFu);
        break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_BIT_STR:
        // Copied by length, as the bytes may contain zeros and belong to the response, which
        // Request frees soon after.
        value.bytes.assign(reinterpret_cast<const char*>(binding.val.string), binding.val_len);
        break;
    case ASN_OBJECT_ID:
        // val_len counts bytes, not path elements, hence the division by the element size.
        for (std::size_t i = 0; i < binding.val_len / sizeof(oid); ++i) {
            value.oid.push_back(static_cast<std::uint32_t>(binding.val.objid[i]));
        }
        break;
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
        return std::nullopt;
    default:
        // Other types keep their type code but carry no content. They still count as an answer,
        // and FormatSnmpValue gives empty text for a type it has no case for.
        break;
    }
    return value;
}

} // namespace

std::string FormatSnmpValue(const SnmpValue& value) {
    char buffer[32];
    switch (value.type) {
    case kAsnInteger:
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value.number));
        return buffer;
    case kAsnBits:
        return "<BITS>";
    case kAsnOctetString: {
        // Decided on the raw bytes, before trimming and charset conversion; binary content such as
        // a hardware address is therefore shown in hex and not converted.
        if (!IsPrintable(value.bytes)) {
            return HexBytes(value.bytes);
        }
        std::string_view text = value.bytes;
        // The terminating zero has to go first, or it would hide trailing blanks from the loop
        // below.
        if (!text.empty() && text.back() == '\0') {
            text.remove_suffix(1);
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        return ConvertCharsetToUtf8(0, text);
    }
    case kAsnObjectIdentifier:
        return SnmpOidToStr(value.oid);
    case kAsnSequence:
        return "<SEQUENCE>";
    case kAsnIpAddress: {
        // Dotted form needs exactly four bytes; any other length gives empty text instead of
        // reading past the data.
        if (value.bytes.size() != 4) {
            return {};
        }
        // Read as unsigned, because a plain char may be signed and would turn 192 into a negative
        // number.
        const auto* b = reinterpret_cast<const unsigned char*>(value.bytes.data());
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return buffer;
    }
    case kAsnCounter32:
    case kAsnGauge32:
    case kAsnUInteger32:
    case kAsnCounter64:
        std::snprintf(buffer, sizeof buffer, "%llu",
                      static_cast<unsigned long long>(value.unsignedNumber));
        return buffer;
    case kAsnTimeTicks:
        return TimeTicksText(value.unsignedNumber);
    case kAsnOpaque:
        return HexBytes(value.bytes);
    default:
        return {};
    }
}

// Takes the type code that GetValue hands out. kAsnNull, which GetValue sets when a read fails,
// has no case here and gives an empty name like any other unlisted type.
std::string GetSnmpTypeName(std::uint8_t type) {
    switch (type) {
    case kAsnInteger:
        return "number";
    case kAsnUInteger32:
        return "unsigned32";
    case kAsnCounter32:
        return "counter";
    case kAsnGauge32:
        return "Gauge";
    case kAsnCounter64:
        return "counter64";
    case kAsnOctetString:
        return "String";
    case kAsnBits:
        return "bits";
    case kAsnObjectIdentifier:
        return "Object";
    case kAsnSequence:
        return "sequence";
    case kAsnIpAddress:
        return "address";
    case kAsnTimeTicks:
        return "ticks";
    case kAsnOpaque:
        return "Arbitrary";
    default:
        return {};
    }
}

// Builds the path part by part, each a number or a name looked up below the parts before it.
// "system.sysUpTime.0" starts from 1.3.6.1.2.1 and adds 1, 3 and 0. With a leading dot the path
// starts empty, so ".iso.org" gives 1.3.
std::optional<SnmpOid> SnmpStrToOid(const std::string& text) {
    std::string_view rest = text;
    SnmpOid result;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
    } else {
        result.assign(kMib2.begin(), kMib2.end());
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        // Catches double dots and a trailing dot, since after the last dot the rest is empty.
        if (part.empty()) {
            return std::nullopt;
        }
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // The whole part must be digits. "2x" stops early and 4294967296 overflows 32 bits; both
        // are then tried as names and, not being in the tables, make the text invalid.
        if (error == std::errc{} && end == part.data() + part.size()) {
            result.push_back(number);
        } else if (const auto named = LookUpName(result, part)) {
            result.push_back(*named);
        } else {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    // The library's limit on path length. Checking it here keeps an overlong path from being sent
    // as a request.
    if (result.size() > MAX_OID_LEN) {
        return std::nullopt;
    }
    return result;
}

// Writes the leading dot that SnmpStrToOid takes as absolute, so a path from Walk can be passed
// back to GetValue unchanged.
std::string SnmpOidToStr(const SnmpOid& oid) {
    std::string text;
    for (std::uint32_t part : oid) {
        text += '.';
        text += std::to_string(part);
    }
    return text;
}

CSnmpConnection::~CSnmpConnection() {
    Close();
}

bool CSnmpConnection::Open(const std::string& agent, const std::string& community) {
    // An earlier session is dropped before anything is checked, so a failed Open always leaves the
    // connection closed.
    Close();
    const SnmpLibrary* library = Library();
    if (library == nullptr || agent.empty()) {
        return false;
    }
    // Always UDP: the agent text names a host (and port), never another
    // transport or a local socket.
    const std::string peer = (agent.front() == '[' ? "udp6:" : "udp:") + agent;
    // The settings want a writable pointer, so the community is copied. Both this copy and `peer`
    // must live until sessOpen returns.
    std::string communityText = community;
    // The library sets itself up on the first session of the process; stores
    // of other threads may open theirs at the same time.
    static std::mutex opening;
    const std::lock_guard<std::mutex> lock(opening);
    netsnmp_session settings;
    // Fills in the defaults first; called after the assignments below, it would wipe them out.
    library->sessInit(&settings);
    // Version 1 agents report a missing name as an error status, which Request checks for.
    settings.version = SNMP_VERSION_1;
    settings.peername = const_cast<char*>(peer.c_str());
    settings.community = reinterpret_cast<u_char*>(communityText.data());
    settings.community_len = communityText.size();
    // The library counts in microseconds: 1000 ms become 1000000.
    settings.timeout = static_cast<long>(m_timeoutMs) * 1000;
    settings.retries = m_retries;
    m_session = library->sessOpen(&settings); // copies what it keeps
    return m_session != nullptr;
}

void CSnmpConnection::Close() {
    if (m_session != nullptr) {
        // Library() cannot be null here, because a session only comes from an Open that had the
        // library. Clearing the pointer afterwards lets Close run again, as it does when the
        // destructor follows an explicit Close.
        Library()->sessClose(m_session);
        m_session = nullptr;
    }
}

// Sends one GET, or one GETNEXT if `next` is set, and waits for the answer. `answered` and `value`
// are written only when Answer::Value is returned.
CSnmpConnection::Answer CSnmpConnection::Request(bool next, const SnmpOid& name, SnmpOid& answered,
                                                 SnmpValue& value) {
    const SnmpLibrary* library = Library();
    if (m_session == nullptr || library == nullptr) {
        return Answer::Failed;
    }
    netsnmp_session* session = library->sessSession(m_session);
    if (session != nullptr) {
        // Set again for each request, so that a timeout or retry count changed after Open takes
        // effect on the open session.
        session->timeout = static_cast<long>(m_timeoutMs) * 1000;
        session->retries = m_retries;
    }
    // The library's path element type can be wider than our 32-bit numbers, so the path is
    // converted element by element.
    std::vector<oid> request(name.begin(), name.end());
    netsnmp_pdu* pdu = library->pduCreate(next ? SNMP_MSG_GETNEXT : SNMP_MSG_GET);
    if (pdu == nullptr) {
        return Answer::Failed;
    }
    library->addNullVar(pdu, request.data(), request.size());
    netsnmp_pdu* response = nullptr;
    // The library takes over the request here and frees it, whether or not an answer arrives; only
    // the response is ours to free.
    const int status = library->synchResponse(m_session, pdu, &response);
    Answer answer = Answer::Failed;
    // An error status (noSuchName, genErr, ...) is a failed read, not an
    // empty value.
    if (status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR &&
        response->variables != nullptr) {
        const netsnmp_variable_list& binding = *response->variables;
        if (auto taken = TakeValue(binding)) {
            value = std::move(*taken);
            // The name is copied before the response is freed below, as the binding points into
            // it.
            answered.assign(binding.name, binding.name + binding.name_length);
            answer = Answer::Value;
        }
    }
    if (response != nullptr) {
        library->freePdu(response);
    }
    return answer;
}

bool CSnmpConnection::GetValue(const std::string& oidText, std::string& value, std::uint8_t* type) {
    // Set before the first early return, so a failed read reports the null type; `value` keeps its
    // old content in that case.
    if (type != nullptr) {
        *type = kAsnNull;
    }
    const auto name = SnmpStrToOid(oidText);
    if (!name) {
        return false;
    }
    SnmpOid answered;
    SnmpValue answer;
    if (Request(false, *name, answered, answer) != Answer::Value) {
        return false;
    }
    value = FormatSnmpValue(answer);
    if (type != nullptr) {
        *type = answer.type;
    }
    return true;
}

// Appends to the vectors without clearing them, adding one entry to each one given per name found,
// so equal indexes belong together if they start out the same length. A bad root or a failed
// request ends the walk silently and keeps what was found so far.
void CSnmpConnection::Walk(const std::string& rootText, std::vector<std::string>& names,
                           std::vector<std::uint8_t>* types, std::vector<std::string>* values) {
    const auto root = SnmpStrToOid(rootText);
    if (!root) {
        return;
    }
    SnmpOid current = *root;
    while (true) {
        SnmpOid answered;
        SnmpValue answer;
        // GETNEXT answers with the first name after the one asked, so the root itself is never
        // listed: a root that already names a single value, such as "system.sysUpTime.0", yields
        // nothing.
        if (Request(true, current, answered, answer) != Answer::Value) {
            return;
        }
        // Ends at the first name outside the subtree, or one that does not
        // move on (an agent answering in a loop).
        if (answered.empty() || answered == current || answered.size() < root->size() ||
            !std::equal(root->begin(), root->end(), answered.begin())) {
            return;
        }
        names.push_back(SnmpOidToStr(answered));
        if (types != nullptr) {
            types->push_back(answer.type);
        }
        if (values != nullptr) {
            values->push_back(FormatSnmpValue(answer));
        }
        current = std::move(answered);
    }
}

// Destroying the map destroys its connections, and each of them closes its session.
CSnmpClient::~CSnmpClient() = default;

// The returned pointer stays owned by the map; it is valid until CloseConnection removes the
// entry, a failed reopening erases it or the client is destroyed.
CSnmpConnection* CSnmpClient::GetConnection(const std::string& agent,
                                            const std::string& community) {
    const std::string key = agent + "::" + community;
    auto found = m_connections.find(key);
    if (found != m_connections.end()) {
        // A connection that was closed in the meantime is reopened in place; if that fails, its
        // entry goes, and the next call starts afresh.
        if (found->second->IsOpen() || found->second->Open(agent, community)) {
            return found->second.get();
        }
        m_connections.erase(found);
        return nullptr;
    }
    auto connection = std::make_unique<CSnmpConnection>();
    // Stored only once open, so a failed attempt leaves no entry behind and the next read tries
    // again.
    if (!connection->Open(agent, community)) {
        return nullptr;
    }
    return m_connections.emplace(key, std::move(connection)).first->second.get();
}

void CSnmpClient::CloseConnection(const std::string& agent, const std::string& community) {
    m_connections.erase(agent + "::" + community);
}

SnmpClient::Read CSnmpClient::GetValue(const std::string& agent, const std::string& community,
                                       const std::string& oid, std::string& value) {
    CSnmpConnection* connection = GetConnection(agent, community);
    if (connection == nullptr) {
        return Read::NoAgent;
    }
    // Opening a UDP session sends nothing to the agent, so one that does not respond shows up here
    // as NoValue once the retries run out. NoAgent means that no session could be opened.
    return connection->GetValue(oid, value) ? Read::Done : Read::NoValue;
}

std::unique_ptr<SnmpClient> CSnmpClient::Fresh() const {
    // The new client starts without connections and opens its own, so the two share no session.
    return std::make_unique<CSnmpClient>();
}
