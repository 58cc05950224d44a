// The clients through which the value store reaches plant data: a DDE
// client, an OPC Data Access client and an SNMP client. Each store owns one
// of each; an EVAL store asks the caller's clients for fresh ones of the
// same kind.
//
// The clients report failure as FALSE and keep the reason for the store's
// message: a DDE error code (shown "%08lX"), the OPC client's error text.
// Until a real client is installed the store holds the unavailable ones,
// which fail every access and say why; no reference ever yields a value
// that nothing read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// No conversation with the service could be set up.
inline constexpr std::uint32_t kDdeErrorNoConversation = 0x0000400A;

class DdeClient {
public:
    virtual ~DdeClient() = default;
    // Each FALSE with `error` set to the client's code for the failure.
    [[nodiscard]] virtual bool RequestText(const std::string& server, const std::string& topic,
                                           const std::string& item, std::string& value,
                                           std::uint32_t& error) = 0;
    [[nodiscard]] virtual bool PokeText(const std::string& server, const std::string& topic,
                                        const std::string& item, const std::string& value,
                                        std::uint32_t& error) = 0;
    [[nodiscard]] virtual bool ExecuteCommand(const std::string& server, const std::string& topic,
                                              const std::string& command, std::uint32_t& error) = 0;
    // A client of the same kind with no conversations of its own.
    [[nodiscard]] virtual std::unique_ptr<DdeClient> Fresh() const = 0;
};

class OpcClient {
public:
    virtual ~OpcClient() = default;
    // FALSE with the reason in `error` (may stay empty).
    [[nodiscard]] virtual bool ReadItem(const std::string& server, const std::string& node,
                                        const std::string& item, std::string& value,
                                        std::string& error) = 0;
    [[nodiscard]] virtual bool WriteItem(const std::string& server, const std::string& node,
                                         const std::string& item, const std::string& value,
                                         std::string& error) = 0;
    [[nodiscard]] virtual std::unique_ptr<OpcClient> Fresh() const = 0;
};

class SnmpClient {
public:
    enum class Read { Done, NoAgent, NoValue };
    virtual ~SnmpClient() = default;
    [[nodiscard]] virtual Read GetValue(const std::string& agent, const std::string& community,
                                        const std::string& oid, std::string& value) = 0;
    [[nodiscard]] virtual std::unique_ptr<SnmpClient> Fresh() const = 0;
};

// The clients of a store without plant access.
class UnavailableDdeClient final : public DdeClient {
public:
    bool RequestText(const std::string&, const std::string&, const std::string&, std::string&,
                     std::uint32_t& error) override;
    bool PokeText(const std::string&, const std::string&, const std::string&, const std::string&,
                  std::uint32_t& error) override;
    bool ExecuteCommand(const std::string&, const std::string&, const std::string&,
                        std::uint32_t& error) override;
    std::unique_ptr<DdeClient> Fresh() const override;
};

class UnavailableOpcClient final : public OpcClient {
public:
    bool ReadItem(const std::string&, const std::string&, const std::string&, std::string&,
                  std::string& error) override;
    bool WriteItem(const std::string&, const std::string&, const std::string&, const std::string&,
                   std::string& error) override;
    std::unique_ptr<OpcClient> Fresh() const override;
};

class UnavailableSnmpClient final : public SnmpClient {
public:
    Read GetValue(const std::string&, const std::string&, const std::string&,
                  std::string&) override;
    std::unique_ptr<SnmpClient> Fresh() const override;
};
