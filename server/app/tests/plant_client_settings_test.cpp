// The settings the script store's plant clients read come from the server's
// own settings file once the configuration is loaded: the SNMP community
// reaches a real agent that answers no other, and the power control finds
// the credential store beside the file.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/tests/support/simulated_wmi.h"
#include "script/plant/credential_store.h"
#include "script/plant/power_control.h"
#include "script/tests/support/snmp_agent.h"
#include "server/app/tests/app_test_support.h"

namespace {

std::string Evaluate(CPageEngine& engine, const std::string& script) {
    std::string value;
    std::string error;
    if (!engine.GetValueStorage().EvaluateText(script, value, ScriptMode::Full, &error)) {
        return "<error: " + error + ">";
    }
    std::string failure;
    (void)engine.GetValueStorage().GetValue("$ERROR", failure);
    return failure.empty() ? value : "<$ERROR: " + failure + ">";
}

TEST(PlantClientSettings, TheSnmpCommunityOfTheSettingsFileReachesTheAgent) {
    if (const std::string missing = SnmpAgent::MissingReason(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    SnmpAgent agent({"alarmnet", "hall3"}); // no "public"
    ASSERT_TRUE(agent.Start());
    const std::string read = "SNMP('" + agent.Agent() + "', 'system.sysName.0')";

    // The common community, then one for this agent alone over another.
    for (const std::string& section :
         {std::string("[SNMP]\nCommunity=alarmnet\n"),
          "[SNMP]\nCommunity=wrong\nCommunity_" + agent.Agent() + "=hall3\n"}) {
        ConfigurationBench bench(section);
        (void)bench.configuration->LoadConfiguration();
        EXPECT_EQ(bench.engine->GetValueStorage().SnmpCommunity(agent.Agent()),
                  section.find("hall3") != std::string::npos ? "hall3" : "alarmnet");
        EXPECT_EQ(Evaluate(*bench.engine, read), "testagent") << section;
    }
}

TEST(PlantClientSettings, ThePowerControlFindsTheCredentialStoreBesideTheSettingsFile) {
    ConfigurationBench bench("[Settings]\n");
    const std::string store = bench.folder.Path(kCredentialStoreFile);
    std::ofstream(store) << "[Brisnal/Identities/0]\nName=pc7-admin\nUserName=ops\n";
    ::chmod(store.c_str(), 0600);
    SimulatedWmiServer server;
    PowerControlLinks links;
    links.backendFor = [&server](const std::string&) { return &server; };
    links.ping = [](const std::string&, std::uint32_t) { return 0.4f; };
    bench.engine->GetValueStorage().OwnBuiltins().SetPowerLinks(links);

    (void)bench.configuration->LoadConfiguration();
    (void)Evaluate(*bench.engine, "WAKEONLAN('pc7-admin', 'pc7', '', 4)");
    ASSERT_FALSE(server.calls.empty());
    EXPECT_EQ(server.calls[0].credentials.fullUser, "pc7\\ops");
    bench.engine->GetValueStorage().OwnBuiltins().SetPowerLinks({});
}

} // namespace
