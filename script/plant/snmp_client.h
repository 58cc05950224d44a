// A small SNMP manager: one session per agent and community, reads of
// single values and walks of a subtree with get-next, every answer as text
// formatted by its ASN.1 type. Requests go out as SNMPv1. The SNMP library
// is opened at the first read, so the server runs without it until then;
// every read then fails.
//
// Identifiers: a leading dot makes one absolute, otherwise it counts from
// MIB-II (1.3.6.1.2.1). Each component is a number or a MIB-II name of
// our own table; names come back numeric and absolute (".1.3.6.1...").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/plant/plant_clients.h"

using SnmpOid = std::vector<std::uint32_t>;

// ASN.1 type bytes of the values an agent returns.
inline constexpr std::uint8_t kAsnInteger = 0x02;
inline constexpr std::uint8_t kAsnBits = 0x03;
inline constexpr std::uint8_t kAsnOctetString = 0x04;
inline constexpr std::uint8_t kAsnNull = 0x05;
inline constexpr std::uint8_t kAsnObjectIdentifier = 0x06;
inline constexpr std::uint8_t kAsnSequence = 0x30;
inline constexpr std::uint8_t kAsnIpAddress = 0x40;
inline constexpr std::uint8_t kAsnCounter32 = 0x41;
inline constexpr std::uint8_t kAsnGauge32 = 0x42;
inline constexpr std::uint8_t kAsnTimeTicks = 0x43;
inline constexpr std::uint8_t kAsnOpaque = 0x44;
inline constexpr std::uint8_t kAsnCounter64 = 0x46;
inline constexpr std::uint8_t kAsnUInteger32 = 0x47;

// One value as it came from the agent: the signed or unsigned number, or
// the bytes (strings, addresses, opaque data), or the identifier.
struct SnmpValue {
    std::uint8_t type = kAsnNull;
    std::int64_t number = 0;
    std::uint64_t unsignedNumber = 0;
    std::string bytes;
    SnmpOid oid;
};

[[nodiscard]] std::string FormatSnmpValue(const SnmpValue& value);
[[nodiscard]] std::string GetSnmpTypeName(std::uint8_t type);

// The identifier of a text as above; none for an unknown name, an empty
// component or a number out of range.
[[nodiscard]] std::optional<SnmpOid> SnmpStrToOid(const std::string& text);
// ".1.3.6..." ; the empty text for an empty identifier.
[[nodiscard]] std::string SnmpOidToStr(const SnmpOid& oid);

class CSnmpConnection {
public:
    CSnmpConnection() = default;
    CSnmpConnection(const CSnmpConnection&) = delete;
    CSnmpConnection& operator=(const CSnmpConnection&) = delete;
    virtual ~CSnmpConnection();

    // FALSE when the library is missing or no session could be made.
    bool Open(const std::string& agent, const std::string& community);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_session != nullptr; }

    // FALSE for an identifier that cannot be read, a request that failed or
    // timed out, an answer with an error status or an exception value.
    bool GetValue(const std::string& oid, std::string& value, std::uint8_t* type = nullptr);
    // Names, types and values of the subtree below `root`, in agent order.
    void Walk(const std::string& root, std::vector<std::string>& names,
              std::vector<std::uint8_t>* types = nullptr,
              std::vector<std::string>* values = nullptr);

    // Per attempt; applies to the next request.
    void SetTimeout(std::uint32_t milliseconds) { m_timeoutMs = milliseconds; }
    void SetRetries(int retries) { m_retries = retries; }

private:
    enum class Answer { Value, Failed };
    Answer Request(bool next, const SnmpOid& oid, SnmpOid& name, SnmpValue& value);

    std::uint32_t m_timeoutMs = 1000;
    int m_retries = 3;
    void* m_session = nullptr;
};

class CSnmpClient final : public SnmpClient {
public:
    CSnmpClient() = default;
    CSnmpClient(const CSnmpClient&) = delete;
    CSnmpClient& operator=(const CSnmpClient&) = delete;
    ~CSnmpClient() override;

    // The open connection of agent and community (both compared exactly),
    // opened now when needed; none when it cannot be opened.
    CSnmpConnection* GetConnection(const std::string& agent, const std::string& community);
    void CloseConnection(const std::string& agent, const std::string& community);

    Read GetValue(const std::string& agent, const std::string& community, const std::string& oid,
                  std::string& value) override;
    [[nodiscard]] std::unique_ptr<SnmpClient> Fresh() const override;

private:
    std::map<std::string, std::unique_ptr<CSnmpConnection>> m_connections;
};
