/*
 * Implements the clients that fail each access at once, without looking at server, topic or item.
 * The DDE calls return false with one fixed error code and the OPC calls return false with one
 * fixed text, while the SNMP call reports its failure as an enum value. No state is kept, so calls
 * may come in any order.
 */
#include "script/plant/plant_clients.h"

namespace {

constexpr const char* kNoOpcClient = "kein OPC-Client verfügbar";

} // namespace

bool UnavailableDdeClient::RequestText(const std::string&, const std::string&, const std::string&,
                                       std::string&, std::uint32_t& error) {
    // A store that shows the code as "%08lX" prints 0000400A. The value argument is left as the
    // caller passed it.
    error = kDdeErrorNoConversation;
    return false;
}

bool UnavailableDdeClient::PokeText(const std::string&, const std::string&, const std::string&,
                                    const std::string&, std::uint32_t& error) {
    error = kDdeErrorNoConversation;
    return false;
}

bool UnavailableDdeClient::ExecuteCommand(const std::string&, const std::string&,
                                          const std::string&, std::uint32_t& error) {
    error = kDdeErrorNoConversation;
    return false;
}

// Keeps the kind, so an EVAL store asking for its own client is refused as well.
std::unique_ptr<DdeClient> UnavailableDdeClient::Fresh() const {
    return std::make_unique<UnavailableDdeClient>();
}

bool UnavailableOpcClient::ReadItem(const std::string&, const std::string&, const std::string&,
                                    std::string&, std::string& error) {
    error = kNoOpcClient;
    return false;
}

bool UnavailableOpcClient::WriteItem(const std::string&, const std::string&, const std::string&,
                                     const std::string&, std::string& error) {
    error = kNoOpcClient;
    return false;
}

std::unique_ptr<OpcClient> UnavailableOpcClient::Fresh() const {
    return std::make_unique<UnavailableOpcClient>();
}

SnmpClient::Read UnavailableSnmpClient::GetValue(const std::string&, const std::string&,
                                                 const std::string&, std::string&) {
    // NoAgent rather than NoValue, because no agent was asked.
    return Read::NoAgent;
}

std::unique_ptr<SnmpClient> UnavailableSnmpClient::Fresh() const {
    return std::make_unique<UnavailableSnmpClient>();
}
