// The writers read back by Python's configparser, the stamp and the
// watch's change test with the second settings file, and reloads while
// another thread resolves targets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "server/app/tests/app_test_support.h"

#include "server/model/group.h"
#include "server/model/receiver.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

const char* const kThreeReceivers = "[Receiver1]\nID=R1\nName=Alice\nNumber=1\n"
                                    "[Receiver2]\nID=R2\nName=Bob\nNumber=2\n"
                                    "[Receiver3]\nID=R3\nName=Carol\nNumber=3\n"
                                    "[Receiver4]\nComment=left over\n"
                                    "[Group1]\nID=G1\nName=Team\nMember1=A\nMember2=Dave\n"
                                    "CombineTimeMask=Mo-Fr 08:00-17:00\n"
                                    "[Modem]\nCommPort=1\n";

void SetModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A signal as the loader makes one from a section holding only its name.
CSignal* NewSignal(const std::string& name) {
    auto* signal = new CSignal;
    signal->m_sName = name;
    signal->m_nInput = 0;
    signal->m_nKind = 0;
    signal->m_nUsage = 0;
    signal->m_nPriority = 0;
    signal->ResetState();
    return signal;
}

std::int64_t ModificationTime(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

} // namespace

TEST(ConfigurationWriters, TargetsRenumberedAndOnlyChangedSectionsRewritten) {
    ConfigurationBench bench(kThreeReceivers);
    bench.configuration->LoadConfiguration();
    const std::string loaded = bench.Read();

    // Nothing changed: no section rewritten, but the one after the last goes.
    EXPECT_FALSE(bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveReceivers |
                                                  CMoltraneConfiguration::kSaveGroups));
    Sections file = bench.ReadBack();
    EXPECT_EQ(file.count("Receiver4"), 0u);
    EXPECT_EQ(file.at("Receiver3").at("Name"), "Carol");

    // The second of three goes: the third moves up, its old section goes.
    ASSERT_TRUE(bench.engine->GetTargetList().RemoveReceiver("Bob"));
    EXPECT_TRUE(bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveReceivers));
    file = bench.ReadBack();
    EXPECT_EQ(file.at("Receiver1").at("Name"), "Alice");
    EXPECT_EQ(file.at("Receiver2").at("Name"), "Carol");
    EXPECT_EQ(file.at("Receiver2").at("ID"), "R3");
    EXPECT_EQ(file.count("Receiver3"), 0u);
    // Keys at their defaults are absent; the older type 0 is written as 28.
    EXPECT_EQ(file.at("Receiver2"),
              (std::map<std::string, std::string>{
                  {"ID", "R3"}, {"Name", "Carol"}, {"Number", "3"}, {"Type", "28"}}));

    // A renamed member marks its group; the time mask survives the round trip.
    bench.configuration->RenameGroupMember("Dave", "Robert");
    EXPECT_TRUE(bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveGroups));
    file = bench.ReadBack();
    EXPECT_EQ(file.at("Group1").at("Member2"), "Robert");
    EXPECT_EQ(file.at("Group1").at("CombineTimeMask"), "Mo-Fr 08:00-17:00");
    bench.configuration->Reload();
    auto* team = dynamic_cast<CGroup*>(
        bench.engine->GetTargetList().FindByName("Team", CTargetList::kByFullName));
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->m_combineTimeMask, "Mo-Fr 08:00-17:00");
    EXPECT_EQ(team->m_members, (std::vector<std::string>{"A", "Robert"}));
    EXPECT_FALSE(bench.configuration->SaveTargets(3));
}

// A log-in or log-out the engine takes from outside is written to the file
// and stamped, so that the watch does not reload over it.
TEST(ConfigurationWriters, LogInAndOutAreSavedAndStamped) {
    ConfigurationBench bench(kThreeReceivers);
    bench.configuration->LoadConfiguration();
    bench.configuration->UpdateConfigTimeStamp();
    auto* bob = bench.engine->GetTargetList().FindByName("Bob", CTargetList::kByFullName);
    ASSERT_NE(bob, nullptr);
    const auto events = [&bench] {
        std::vector<std::string> texts;
        for (CPageEngineEvent event = bench.engine->GetEventQueue().Pop(); !event.Text.empty();
             event = bench.engine->GetEventQueue().Pop()) {
            texts.push_back(event.Text);
        }
        return texts;
    };
    (void)events();

    EXPECT_EQ(bench.engine->ActivateTarget(bob, false, "Line1:+4930222", 1), "1");
    EXPECT_EQ(bench.ReadBack().at("Receiver2").at("Active"), "0");
    EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
    EXPECT_EQ(events().back(), "[ConfigChanged(A)]");

    // Logged in already, mode 2: nothing changes, the file stays as it is.
    EXPECT_EQ(bench.engine->ActivateTarget(bob, true, "Line1:+4930222", 1), "0");
    const std::string written = bench.Read();
    EXPECT_EQ(bench.ReadBack().at("Receiver2").count("Active"), 0u);
    (void)events();
    EXPECT_EQ(bench.engine->ActivateTarget(bob, true, "Line1:+4930222", 2), "1");
    EXPECT_EQ(bench.Read(), written);
    EXPECT_EQ(events(), (std::vector<std::string>{"[ConfigChanged(A)]"}));

    // Without the configuration the engine keeps the change in memory only.
    bench.configuration.reset();
    EXPECT_EQ(bench.engine->ActivateTarget(bob, false, "Line1:+4930222", 1), "1");
    EXPECT_EQ(bench.Read(), written);
}

TEST(ConfigurationWriters, AGeneratedIdIsWrittenBackByTheNextSave) {
    ConfigurationBench bench("[Receiver1]\nName=Anne.3\nType=8\nAreaCode=160\nCountryCode=49\n"
                             "Active=0\nCombineLength=200\n");
    bench.configuration->LoadConfiguration();
    EXPECT_TRUE(bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveReceivers));
    const Sections file = bench.ReadBack();
    const auto& receiver = file.at("Receiver1");
    EXPECT_EQ(receiver.at("ID").size(), 38u);
    EXPECT_EQ(receiver.at("Name"), "Anne");
    EXPECT_EQ(receiver.at("Shift"), "3");
    EXPECT_EQ(receiver.at("Active"), "0");
    EXPECT_EQ(receiver.at("CombineLength"), "200");
    EXPECT_EQ(receiver.at("Type"), "8");
    const std::string written = bench.Read();
    EXPECT_FALSE(bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveReceivers));
    EXPECT_EQ(bench.Read(), written);
}

TEST(ConfigurationWriters, RecordListsModemCommandsAndShift) {
    ConfigurationBench bench("[Modem]\nCommPort=1\n[Modem2]\nCommPort=2\n"
                             "[Signal1]\nName=Old\n[Signal2]\nName=Older\n[Signal3]\nName=Oldest\n"
                             "[DefMessages]\nFileText9=00000001 stale\n");
    bench.configuration->LoadConfiguration();

    CSignal* door = NewSignal("Door");
    door->m_nInput = 16;
    door->m_sReceiver = "Alice";
    door->m_nPriority = 2;
    door->m_sExpression = "%I1\r\nAND %I2";
    CSignal* code = NewSignal("Code");
    code->m_nUsage = 1;
    code->m_sReceiver = "not written for usage 1";
    code->m_sRemoteControlCode = "77";
    CSignalList signals;
    signals.Append(door);
    signals.Append(code);
    bench.configuration->GetSignals() = std::move(signals);
    bench.configuration->SaveSignals();

    bench.setup.SetStdMessages({{42, "fax.txt", "Hello"}, {0, "", " leading blank"}, {7, "", ""}});
    bench.configuration->SaveDefaultMessages();
    bench.configuration->GetRemoteQueries().ReplaceAll({{"Q1", "one\r\ntwo"}, {"Q2", ""}});
    bench.configuration->SaveRemoteQueries();

    CLineSetup line = bench.setup.m_lines[1];
    line.m_init = "AT S0=0 E1 V1 Q0"; // the built-in default
    line.m_hangUp = "ATH0";
    line.m_gsm = true;
    line.m_pin = "1234";
    (void)bench.engine->GetEventQueue().Pop();
    bench.configuration->SaveModemCommandSet(line);
    bench.configuration->SaveCurrentShift(3);

    const Sections file = bench.ReadBack();
    EXPECT_EQ(file.at("Signal1"),
              (std::map<std::string, std::string>{{"Input", "16"},
                                                  {"Name", "Door"},
                                                  {"Expression", "%I1(*nl*)AND %I2"},
                                                  {"Receiver", "Alice"},
                                                  {"Priority", "2"}}));
    EXPECT_EQ(file.at("Signal2"),
              (std::map<std::string, std::string>{
                  {"Name", "Code"}, {"Usage", "1"}, {"RemotecontrolCode", "77"}}));
    EXPECT_EQ(file.count("Signal3"), 0u);
    EXPECT_EQ(file.at("DefMessages"),
              (std::map<std::string, std::string>{{"FileText1", "0000002A<fax.txt> Hello"},
                                                  {"FileText2", "00000000  leading blank"},
                                                  {"FileText3", "\"00000007 \""}}));
    EXPECT_EQ(file.at("Query1").at("Text"), "one(*nl*)two");
    EXPECT_EQ(file.at("Query2"), (std::map<std::string, std::string>{{"Code", "Q2"}}));
    const auto& modem2 = file.at("Modem2");
    EXPECT_EQ(modem2.count("Init"), 0u);
    EXPECT_EQ(modem2.at("HangUp"), "ATH0");
    EXPECT_EQ(modem2.at("GSM"), "1");
    EXPECT_EQ(modem2.at("CommPort"), "2"); // not the writer's
    EXPECT_NE(modem2.at("PIN"), "1234");   // scrambled
    EXPECT_EQ(file.at("Settings").at("CurrentShift"), "3");
    EXPECT_EQ(bench.engine->GetEventQueue().Pop().Text, "[ConfigChanged(M)]");

    // Everything reads back as it was written.
    bench.configuration->Reload();
    bench.configuration->GetRemoteQueries().ReplaceAll({});
    bench.configuration->LoadRemoteQueries();
    EXPECT_EQ(bench.setup.m_lines[1].m_pin, "1234");
    EXPECT_EQ(bench.setup.m_lines[1].m_hangUp, "ATH0");
    EXPECT_EQ(bench.configuration->GetSignals().GetAt(1)->m_sRemoteControlCode, "77");
    EXPECT_EQ(bench.configuration->GetSignals().GetAt(0)->m_sExpression, "%I1\r\nAND %I2");
    EXPECT_TRUE(bench.configuration->GetSignals().GetAt(1)->m_sReceiver.empty());
    EXPECT_EQ(bench.setup.GetStdMessages(),
              (CStdMessageArray{{42, "fax.txt", "Hello"}, {0, "", " leading blank"}, {7, "", ""}}));
    EXPECT_EQ(bench.configuration->GetRemoteQueries().GetAll()[0].text, "one\r\ntwo");

    bench.configuration->SaveCurrentShift(0);
    EXPECT_EQ(bench.Read().find("CurrentShift"), std::string::npos);
    // Each writer stamped after its write: the watch sees no change.
    EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
    struct stat info;
    ASSERT_EQ(::stat(bench.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 007, 0u); // the file holds secrets: others cannot read it
}

TEST(ConfigurationStamp, AnOutsideEditInTheSameInstantIsStillAChange) {
    ConfigurationBench bench("[Settings]\nName=A\n");
    bench.configuration->LoadConfiguration();
    bench.configuration->UpdateConfigTimeStamp();
    EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
    EXPECT_FALSE(bench.engine->GetDdeItem("Setup", "LastChange").empty());

    // Same modification time to the nanosecond, another size.
    struct stat before;
    ASSERT_EQ(::stat(bench.path.c_str(), &before), 0);
    bench.Write("[Settings]\nName=Changed\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, bench.path.c_str(), times, 0), 0);
    EXPECT_TRUE(bench.configuration->IsConfigFileChanged());
    EXPECT_TRUE(bench.configuration->IsConfigFileChanged()); // the stamp is not changed
    bench.configuration->UpdateConfigTimeStamp();
    EXPECT_FALSE(bench.configuration->IsConfigFileChanged());

    // A missing file is no change, however often the watch asks.
    std::remove(bench.path.c_str());
    EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
    EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
}

TEST(ConfigurationStamp, TheSecondFileReplacesOursOnlyWhenMoreThanTwoSecondsNewer) {
    for (const int lead : {2, 3}) {
        SCOPED_TRACE(lead);
        ConfigurationBench bench("[Settings]\nName=Ours\n");
        const std::string second = bench.folder.Path("second.cfg");
        std::ofstream(second) << "[Settings]\nName=Theirs\n";
        ::chmod(second.c_str(), 0600);
        SetModificationTime(bench.path, 1'700'000'000);
        SetModificationTime(second, 1'700'000'000 + lead);
        bench.configuration->SetSecondConfigPath(second);
        bench.configuration->LoadConfiguration();
        bench.configuration->UpdateConfigTimeStamp();
        const bool copied = lead == 3;
        EXPECT_EQ(bench.configuration->IsConfigFileChanged(), copied);
        EXPECT_EQ(bench.Read().find("Theirs") != std::string::npos, copied);
        EXPECT_EQ(ModificationTime(bench.path), copied ? 1'700'000'003 : 1'700'000'000);
    }
}

TEST(ConfigurationStamp, ASecondFileOthersCanWriteOrOwnIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string& file, const std::string& folder,
                           CMoltraneConfiguration& configuration)>
            prepare;
    };
    const Case cases[] = {
        {"group-writable file", [](const std::string& file, const std::string&,
                                   CMoltraneConfiguration&) { ::chmod(file.c_str(), 0660); }},
        {"world-writable folder", [](const std::string&, const std::string& folder,
                                     CMoltraneConfiguration&) { ::chmod(folder.c_str(), 0777); }},
        {"file of another user",
         [](const std::string& file, const std::string&, CMoltraneConfiguration& configuration) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             } else {
                 // Not root: the files are ours, so the server runs as another user.
                 configuration.SetServerUser(::geteuid() + 1);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigurationBench bench("[Settings]\nName=Ours\n");
        TempFolder other;
        const std::string second = other.Path("second.cfg");
        std::ofstream(second) << "[Settings]\nName=Theirs\n";
        ::chmod(second.c_str(), 0600);
        SetModificationTime(bench.path, 1'700'000'000);
        SetModificationTime(second, 1'700'000'010);
        bench.configuration->SetSecondConfigPath(second);
        c.prepare(second, other.Root(), *bench.configuration);
        bench.configuration->LoadConfiguration();
        bench.configuration->UpdateConfigTimeStamp();
        EXPECT_FALSE(bench.configuration->IsConfigFileChanged());
        EXPECT_EQ(bench.Read().find("Theirs"), std::string::npos);
    }
}

TEST(ConfigurationReload, ASubmittingThreadNeverMissesAConfiguredTarget) {
    ConfigurationBench bench(kThreeReceivers);
    bench.configuration->LoadConfiguration();
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::atomic<int> lookups{0};
    std::thread submitter([&] {
        while (!stop.load()) {
            // What a send command resolves its target with.
            if (bench.engine->GetTargetList().FindByName("Carol", CTargetList::kByFullNameOrId) ==
                nullptr) {
                ++misses;
            }
            ++lookups;
        }
    });
    for (int i = 0; i < 200; ++i) {
        bench.configuration->Reload();
    }
    stop.store(true);
    submitter.join();
    EXPECT_EQ(misses.load(), 0) << "unknown target in " << lookups.load() << " lookups";
    EXPECT_GT(lookups.load(), 0);
}

TEST(ConfigurationWriters, ConcurrentWritersOfOneFileLoseNothing) {
    ConfigurationBench bench(kThreeReceivers);
    bench.configuration->LoadConfiguration();
    bench.configuration->GetSignals().DeleteAll();
    bench.configuration->GetSignals().Append(NewSignal("Door"));
    bench.setup.SetStdMessages({{1, "", "Hello"}});
    bench.configuration->SaveDefaultMessages();
    bench.configuration->SaveSignals();
    // What the file holds between the writes: never a section half written.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string content = bench.Read();
            if (!content.empty() &&
                (content.find("FileText1=00000001 Hello") == std::string::npos ||
                 content.find("Name=Door") == std::string::npos ||
                 content.find("Name=Carol") == std::string::npos)) {
                ++torn;
            }
        }
    });
    // A target command renames on its thread while a setup command saves.
    std::thread messages([&] {
        for (int i = 0; i < 20; ++i) {
            bench.configuration->SaveDefaultMessages();
            (void)bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveGroups);
        }
    });
    std::thread signals([&] {
        for (int i = 0; i < 20; ++i) {
            bench.configuration->SaveSignals();
        }
    });
    for (int i = 0; i < 20; ++i) {
        bench.configuration->RenameGroupMember(i % 2 == 0 ? "Dave" : "David",
                                               i % 2 == 0 ? "David" : "Dave");
        (void)bench.configuration->SaveTargets(CMoltraneConfiguration::kSaveGroups);
        bench.configuration->SaveCurrentShift(i + 1);
    }
    messages.join();
    signals.join();
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const Sections file = bench.ReadBack();
    EXPECT_EQ(file.at("DefMessages").at("FileText1"), "00000001 Hello");
    EXPECT_EQ(file.at("Signal1").at("Name"), "Door");
    EXPECT_EQ(file.at("Group1").at("Member2"), "Dave");
    EXPECT_EQ(file.at("Settings").at("CurrentShift"), "20");
    EXPECT_EQ(file.at("Receiver3").at("Name"), "Carol");
}
