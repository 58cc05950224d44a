// The configuration-store client over a scripted store (the ready poll and
// its bound on the test clock, the children walk, failing calls) and over the
// credential file (hostile files give no identity or the valid ones only).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "script/plant/config_store_client.h"
#include "script/plant/credential_store.h"

namespace {

// A store whose answers the test sets: its identities, which calls fail,
// after how many polls it is ready.
struct Script {
    std::int32_t open = 1;
    int readyAfterPolls = 0;
    bool readyFails = false;
    std::vector<std::string> names;           // the identities' values
    std::map<std::string, std::string> users; // name -> UserName
    int failingItem = -1;                     // GetItem of this index fails
    bool entryFails = false;                  // reading an entry's value fails
    bool growWhileWalked = false;             // the count grows by one per read
    int polls = 0;
    int countReads = 0;
};

class ScriptedNode final : public IConfigNode {
public:
    ScriptedNode(Script& script, std::string value, bool isList, bool isEntry)
        : m_script(script), m_value(std::move(value)), m_isList(isList), m_isEntry(isEntry) {}
    bool GetValue(std::string& value) const override {
        if (m_isEntry && m_script.entryFails) {
            return false;
        }
        value = m_value;
        return true;
    }
    bool GetChild(const std::string& name, std::unique_ptr<IConfigNode>& child) const override {
        child.reset();
        const auto user = m_script.users.find(m_value);
        if (name == "UserName" && user != m_script.users.end()) {
            child = std::make_unique<ScriptedNode>(m_script, user->second, false, true);
        }
        return true;
    }
    bool GetChildren(std::unique_ptr<IConfigNodeList>& children) const override;

private:
    Script& m_script;
    std::string m_value;
    bool m_isList;
    bool m_isEntry;
};

class ScriptedList final : public IConfigNodeList {
public:
    explicit ScriptedList(Script& script) : m_script(script) {}
    bool GetCount(std::int32_t& count) const override {
        ++m_script.countReads;
        if (m_script.growWhileWalked && m_script.countReads > 1) {
            m_script.names.push_back("late-" + std::to_string(m_script.countReads));
        }
        count = static_cast<std::int32_t>(m_script.names.size());
        return true;
    }
    bool GetItem(std::int32_t index, std::unique_ptr<IConfigNode>& node) const override {
        if (index == m_script.failingItem) {
            return false;
        }
        node = std::make_unique<ScriptedNode>(
            m_script, m_script.names[static_cast<std::size_t>(index)], false, false);
        return true;
    }

private:
    Script& m_script;
};

bool ScriptedNode::GetChildren(std::unique_ptr<IConfigNodeList>& children) const {
    if (!m_isList) {
        return false;
    }
    children = std::make_unique<ScriptedList>(m_script);
    return true;
}

class ScriptedStore final : public IConfigStore {
public:
    explicit ScriptedStore(Script& script) : m_script(script) {}
    bool GetOpenState(std::int32_t& open) const override {
        open = m_script.open;
        return true;
    }
    bool GetReadyState(std::int32_t& ready) const override {
        if (m_script.readyFails) {
            return false;
        }
        ready = m_script.polls++ >= m_script.readyAfterPolls ? 1 : 0;
        return true;
    }
    bool OpenApplication(const std::string& application, const std::string& access,
                         std::int32_t& opened) override {
        m_open = application == "Brisnal" && access.empty();
        opened = m_open ? 1 : 0;
        return true;
    }
    bool GetApplicationOpen(std::int32_t& open) const override {
        open = m_open ? 1 : 0;
        return true;
    }
    bool GetNode(const std::string& path, std::unique_ptr<IConfigNode>& node) const override {
        node.reset();
        if (path == "Identities") {
            node = std::make_unique<ScriptedNode>(m_script, "", true, false);
        }
        return true;
    }

private:
    Script& m_script;
    bool m_open = false;
};

struct ClientBench {
    CConfigStoreClient Client() {
        return CConfigStoreClient([this] { return std::make_unique<ScriptedStore>(script); },
                                  [this](std::uint32_t ms) {
                                      slept += ms;
                                      clock.Advance(ms);
                                  });
    }
    ManualClock clock;
    Script script;
    std::uint32_t slept = 0;
};

TEST(ConfigStoreClient, TheReadyPollWaitsInStepsAndGivesUpAtItsBound) {
    {
        ClientBench bench;
        bench.script.readyAfterPolls = 3;
        CConfigStoreClient client = bench.Client();
        EXPECT_TRUE(client.ConnectConfigStore());
        EXPECT_EQ(bench.slept, 3 * CConfigStoreClient::kReadyPollMs);
    }
    {
        ClientBench bench;
        bench.script.readyAfterPolls = 1000;
        CConfigStoreClient client = bench.Client();
        EXPECT_FALSE(client.ConnectConfigStore());
        EXPECT_EQ(bench.slept, CConfigStoreClient::kReadyBoundMs);
        EXPECT_EQ(LookupIdentity(client, "a").value().user, ""); // no identity, no error
    }
    for (const bool readyFails : {true, false}) {
        ClientBench bench;
        bench.script.readyFails = readyFails;
        bench.script.open = readyFails ? 1 : 0; // a store that did not open
        CConfigStoreClient client = bench.Client();
        EXPECT_FALSE(client.ConnectConfigStore());
        EXPECT_FALSE(client.OpenApplication("Brisnal", ""));
        EXPECT_EQ(client.FindNode("Identities", ""), nullptr);
    }
    CConfigStoreClient none([] { return std::unique_ptr<IConfigStore>(); });
    EXPECT_FALSE(none.ConnectConfigStore());
}

TEST(ConfigStoreClient, TheWalkComparesExactlySkipsAFailingChildAndRereadsTheCount) {
    ClientBench bench;
    bench.script.names = {"plant-a", "Plant-B", "plant-c", "plant-c"};
    bench.script.users = {{"plant-a", "ops-a"}, {"plant-c", "ops-c"}};
    bench.script.failingItem = 0;
    CConfigStoreClient client = bench.Client();
    EXPECT_EQ(client.FindNode("Identities", "plant-c"), nullptr); // no application open yet
    ASSERT_TRUE(client.OpenApplication("Brisnal", ""));
    EXPECT_EQ(client.FindNode("Identities", "plant-a"), nullptr); // its child failed
    EXPECT_EQ(client.FindNode("Identities", "plant-b"), nullptr); // case counts
    EXPECT_EQ(client.FindNode("Other", ""), nullptr);
    const auto found = client.FindNode("Identities", "plant-c");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(LookupIdentity(client, "plant-c").value().user, "ops-c");
    EXPECT_NE(client.FindNode("Identities", ""), nullptr); // no name: the node itself

    // The count is read before every step: a list that grows is walked on.
    ClientBench growing;
    growing.script.names = {"x"};
    growing.script.growWhileWalked = true;
    CConfigStoreClient walker = growing.Client();
    ASSERT_TRUE(walker.OpenApplication("Brisnal", ""));
    EXPECT_NE(walker.FindNode("Identities", "late-3"), nullptr);

    // A failure while the found identity's entries are read is no identity
    // and no fall-back: the evaluation is abandoned.
    bench.script.entryFails = true;
    EXPECT_FALSE(LookupIdentity(client, "plant-c").has_value());
}

TEST(ConfigStoreClient, AHostileCredentialFileGivesOnlyItsValidIdentities) {
    TempFolder folder;
    const std::string path = folder.Path(kCredentialStoreFile);
    {
        std::ofstream out(path, std::ios::binary);
        out << "[Brisnal/Identities/0]\nUserName=nameless\n"
            << "[Brisnal/Identities/1]\nName=huge\nPassword=" << std::string(1 << 20, 'p') << "\n"
            << "[Brisnal/Identities/2]\nName=\xC3\x28\xFF\nUserName=bytes\n";
        for (int i = 3; i < 10500; ++i) {
            out << "[Brisnal/Identities/" << i << "]\nName=n" << i << "\nUserName=u" << i << "\n";
        }
    }
    ::chmod(path.c_str(), 0600);
    struct Row {
        std::string name;
        std::string user;
        std::string password;
    };
    for (const Row& row : std::vector<Row>{
             {"", "", ""},                  // a section without a name names nothing
             {"huge", "", ""},              // left out: a value too long
             {"\xC3\x28\xFF", "bytes", ""}, // not UTF-8: compared byte for byte
             {"n9999", "u9999", ""},        // the last section read
             {"n10000", "", ""},            // beyond the bound
         }) {
        const std::optional<PowerCredentials> got = LookupIdentity(path, row.name);
        ASSERT_TRUE(got.has_value()) << row.name;
        EXPECT_EQ(got->user, row.user) << row.name;
        EXPECT_EQ(got->password, row.password) << row.name;
    }
    // A store of another mode gives nothing, without an error.
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(LookupIdentity(path, "n5")->user, "");
}

} // namespace
