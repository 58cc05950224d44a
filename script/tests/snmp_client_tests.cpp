#include "script/plant/snmp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

#include "platform/unique_fd.h"
#include "script/tests/support/script_test_support.h"
#include "script/tests/support/snmp_agent.h"

namespace {

using script_test::ScriptStore;

TEST(SnmpValueText, EachTypeFormatsByItsTable) {
    const auto octets = [](std::string bytes) {
        SnmpValue value;
        value.type = kAsnOctetString;
        value.bytes = std::move(bytes);
        return value;
    };
    const auto typed = [](std::uint8_t type, std::int64_t number, std::uint64_t unsignedNumber) {
        SnmpValue value;
        value.type = type;
        value.number = number;
        value.unsignedNumber = unsignedNumber;
        return value;
    };
    SnmpValue opaque = octets(std::string("\x00\xff", 2));
    opaque.type = kAsnOpaque;
    SnmpValue address = octets(std::string("\xc0\xa8\x00\x01", 4));
    address.type = kAsnIpAddress;
    SnmpValue identifier;
    identifier.type = kAsnObjectIdentifier;
    identifier.oid = {1, 3, 6, 1, 4, 1, 99999};
    const struct {
        SnmpValue value;
        const char* text;
    } cases[] = {
        {octets("\x0a\x1b"), "0A 1B (hex)"},
        {octets(std::string("Halle 3  \0", 10)), "Halle 3"},
        {octets(std::string("a\0b", 3)), "61 00 62 (hex)"}, // a zero inside is binary
        {octets("Stra\xdf"
                "e"),
         "Straße"}, // bytes above 127 print, ANSI
        {octets(""), ""},
        {opaque, "00 FF (hex)"},
        {address, "192.168.0.1"},
        {identifier, ".1.3.6.1.4.1.99999"},
        {typed(kAsnInteger, -5, 0), "-5"},
        {typed(kAsnTimeTicks, 0, 150), "00:00:01.50"},
        {typed(kAsnTimeTicks, 0, 8640000), "1d 00:00:00.00"},
        {typed(kAsnTimeTicks, 0, 4294967295u), "497d 02:27:52.95"},
        {typed(kAsnCounter32, 0, 4000000000u), "4000000000"},
        {typed(kAsnCounter64, 0, 18446744073709551615u), "18446744073709551615"},
        {typed(kAsnBits, 0, 0), "<BITS>"},
        {typed(kAsnSequence, 0, 0), "<SEQUENCE>"},
        {typed(kAsnNull, 0, 0), ""},
        {typed(0x99, 7, 7), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatSnmpValue(c.value), c.text);
    }
    EXPECT_EQ(GetSnmpTypeName(kAsnGauge32), "Gauge");
    EXPECT_EQ(GetSnmpTypeName(kAsnOpaque), "Arbitrary");
    EXPECT_EQ(GetSnmpTypeName(kAsnNull), "");
}

TEST(SnmpIdentifiers, RelativeToMib2SymbolicOrNumeric) {
    const struct {
        const char* text;
        const char* oid; // empty: refused
    } cases[] = {
        {"1.1.0", ".1.3.6.1.2.1.1.1.0"},
        {"system.sysDescr.0", ".1.3.6.1.2.1.1.1.0"},
        {"interfaces.ifTable.ifEntry.ifDescr.2", ".1.3.6.1.2.1.2.2.1.2.2"},
        {".1.3.6.1.4.1.99999.1", ".1.3.6.1.4.1.99999.1"},
        {".iso.org.dod.internet.mgmt.mib-2.system.sysName.0", ".1.3.6.1.2.1.1.5.0"},
        {".iso.org.dod.internet.private.enterprises.99999", ".1.3.6.1.4.1.99999"},
        {"sysDescr.0", ""}, // names follow the tree from MIB-II
        {"system.sysdescr.0", ""},
        {"1..3", ""},
        {"1.3.", ""},
        {"", ""},
        {".", ""},
        {"1.4294967296", ""},
        {"1.-3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto oid = SnmpStrToOid(c.text);
        EXPECT_EQ(oid ? SnmpOidToStr(*oid) : "", c.oid);
    }
}

class SnmpAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = SnmpAgent::MissingReason(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(agent.Start()) << "snmpd did not start";
    }
    SnmpAgent agent;
};

TEST_F(SnmpAgentTest, TypedValuesReadAsTheToolShowsThem) {
    CSnmpClient client;
    CSnmpConnection* connection = client.GetConnection(agent.Agent(), "public");
    ASSERT_NE(connection, nullptr);
    const struct {
        const char* oid;
        std::uint8_t type;
        const char* text;
        const char* tool; // what snmpget prints after "= "
    } cases[] = {
        {".1.3.6.1.4.1.99999.1", kAsnOctetString, "Halle 3", "STRING: \"Halle 3\""},
        {".1.3.6.1.4.1.99999.2", kAsnOctetString, "0A 1B (hex)", "Hex-STRING: 0A 1B "},
        {".1.3.6.1.4.1.99999.3", kAsnIpAddress, "192.168.0.1", "IpAddress: 192.168.0.1"},
        {".1.3.6.1.4.1.99999.4", kAsnTimeTicks, "00:00:01.50", "Timeticks: (150) 0:00:01.50"},
        {".1.3.6.1.4.1.99999.5", kAsnTimeTicks, "1d 00:00:00.00",
         "Timeticks: (8640000) 1 day, 0:00:00.00"},
        {".1.3.6.1.4.1.99999.6", kAsnCounter32, "4000000000", "Counter32: 4000000000"},
        {".1.3.6.1.4.1.99999.7", kAsnGauge32, "42", "Gauge32: 42"},
        {".1.3.6.1.4.1.99999.8", kAsnObjectIdentifier, ".1.3.6.1.4.1.99999.1",
         "OID: .1.3.6.1.4.1.99999.1"},
        {".1.3.6.1.4.1.99999.9", kAsnInteger, "-5", "INTEGER: -5"},
        {"system.sysName.0", kAsnOctetString, "testagent", "STRING: \"testagent\""},
        {"1.6.0", kAsnOctetString, "Halle 3", "STRING: \"Halle 3\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        std::string value;
        std::uint8_t type = 0;
        ASSERT_TRUE(connection->GetValue(c.oid, value, &type));
        EXPECT_EQ(value, c.text);
        EXPECT_EQ(type, c.type);
        const auto numeric = SnmpStrToOid(c.oid);
        ASSERT_TRUE(numeric);
        EXPECT_EQ(agent.Get(SnmpOidToStr(*numeric)), SnmpOidToStr(*numeric) + " = " + c.tool);
    }
}

TEST_F(SnmpAgentTest, WalkGivesWhatTheToolWalks) {
    CSnmpClient client;
    CSnmpConnection* connection = client.GetConnection(agent.Agent(), "public");
    ASSERT_NE(connection, nullptr);
    std::vector<std::string> names;
    std::vector<std::uint8_t> types;
    std::vector<std::string> values;
    connection->Walk("system", names, &types, &values);
    std::istringstream tool(agent.Walk(".1.3.6.1.2.1.1"));
    std::vector<std::string> toolNames;
    std::vector<std::string> toolValues;
    for (std::string line; std::getline(tool, line);) {
        toolNames.push_back(line.substr(0, line.find(" = ")));
        toolValues.push_back(line.substr(line.find(" = ") + 3));
    }
    ASSERT_GT(names.size(), 7u);
    EXPECT_EQ(names, toolNames);
    ASSERT_EQ(types.size(), names.size());
    ASSERT_EQ(values.size(), names.size());
    EXPECT_EQ(names[0], ".1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(values[0], "Moltrane test agent");
    EXPECT_EQ(types[2], kAsnTimeTicks); // sysUpTime
    // Every value as the tool shows it, but for sysUpTime, which moved on.
    for (std::size_t i = 0; i < names.size() && i < toolValues.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string& shown = toolValues[i];
        if (types[i] == kAsnOctetString) {
            EXPECT_EQ("STRING: \"" + values[i] + "\"", shown);
        } else if (types[i] == kAsnObjectIdentifier) {
            EXPECT_EQ("OID: " + values[i], shown);
        } else if (types[i] == kAsnTimeTicks && names[i] != ".1.3.6.1.2.1.1.3.0") {
            SnmpValue ticks;
            ticks.type = kAsnTimeTicks;
            ticks.unsignedNumber = std::stoull(shown.substr(shown.find('(') + 1));
            EXPECT_EQ(values[i], FormatSnmpValue(ticks));
        } else if (types[i] == kAsnInteger) {
            EXPECT_EQ("INTEGER: " + values[i], shown);
        }
    }
    EXPECT_EQ(values[3], "plant@example.invalid");
    // A root that is a leaf has no subtree; a bad root walks nothing.
    names.clear();
    connection->Walk(".1.3.6.1.2.1.1.1.0", names);
    EXPECT_TRUE(names.empty());
    connection->Walk("system.nope", names);
    EXPECT_TRUE(names.empty());
}

TEST_F(SnmpAgentTest, TheStoreReadsAndSaysWhyAReadFailed) {
    ScriptStore store;
    std::string value;
    ASSERT_TRUE(store.SnmpRead(agent.Agent(), "system.sysDescr.0", value));
    EXPECT_EQ(value, "Moltrane test agent");
    std::string result;
    EXPECT_TRUE(
        store.EvaluateText("SNMP('" + agent.Agent() + "', '1.5.0')", result, ScriptMode::Full));
    EXPECT_EQ(result, "testagent");

    // Missing objects answer noSuchName: a failed read, not an empty value.
    for (const char* oid : {"1.1.99", ".1.3.6.1.4.1.99999.77", "1.nope.0", "1..0"}) {
        SCOPED_TRACE(oid);
        store.ClearError();
        value = "unchanged";
        EXPECT_FALSE(store.SnmpRead(agent.Agent(), oid, value));
        EXPECT_EQ(value, "unchanged");
        EXPECT_EQ(store.GetLastErrorText(),
                  std::string("Der SNMP-Wert \"") + oid + "\" konnte nicht gelesen werden");
    }
    EXPECT_FALSE(store.SnmpRead("no-such-host.invalid", "1.1.0", value));
    EXPECT_EQ(store.GetLastErrorText(),
              "Der SNMP-Server \"no-such-host.invalid\" konnte nicht gefunden werden");
    // The agent text names a UDP host only, never another transport.
    EXPECT_FALSE(store.SnmpRead("unix:/tmp/x", "1.1.0", value));
}

TEST_F(SnmpAgentTest, SessionsByAgentAndCommunity) {
    CSnmpClient client;
    CSnmpConnection* pub = client.GetConnection(agent.Agent(), "public");
    CSnmpConnection* plant = client.GetConnection(agent.Agent(), "plant");
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(plant, nullptr);
    EXPECT_NE(pub, plant);
    EXPECT_EQ(client.GetConnection(agent.Agent(), "public"), pub);
    std::string value;
    EXPECT_TRUE(plant->GetValue("1.5.0", value));
    // A community the agent does not know gets no answer at all.
    CSnmpConnection* wrong = client.GetConnection(agent.Agent(), "Public");
    ASSERT_NE(wrong, nullptr);
    EXPECT_NE(wrong, pub);
    wrong->SetTimeout(100);
    wrong->SetRetries(0);
    EXPECT_FALSE(wrong->GetValue("1.5.0", value));
    client.CloseConnection(agent.Agent(), "Public");
    EXPECT_NE(client.GetConnection(agent.Agent(), "public"), nullptr);
}

TEST(SnmpSilentAgent, AReadTimesOutAfterItsRetries) {
    // A bound socket that never answers: no port-unreachable, only silence.
    platform::UniqueFd silent(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(silent.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string agent = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    auto owned = std::make_unique<CSnmpClient>();
    CSnmpClient* client = owned.get();
    ScriptStore store;
    store.SetSnmpClient(std::move(owned));
    CSnmpConnection* connection = client->GetConnection(agent, "public");
    ASSERT_NE(connection, nullptr);
    connection->SetTimeout(50);
    connection->SetRetries(2);
    std::string value = "unchanged";
    EXPECT_FALSE(store.SnmpRead(agent, "1.1.0", value));
    EXPECT_EQ(store.GetLastErrorText(), "Der SNMP-Wert \"1.1.0\" konnte nicht gelesen werden");
    EXPECT_EQ(value, "unchanged");
    // The first try and both retries reached the socket.
    int datagrams = 0;
    char buffer[1500];
    while (::recv(silent.Get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        ++datagrams;
    }
    EXPECT_EQ(datagrams, 3);
}

} // namespace
