// Loading, opening and closing the configured services, the overall state,
// and plug-in files that cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tests/support/system_log_sink.h"

#include "iomanager/tests/support/pivdex_fixture.h"

namespace pivdex_test {
namespace {

// A handle carries the service's index, counted from 0, in its top 8 bits and a channel in the
// lower 24, so this is channel 0 of the second service.
constexpr uint32_t kBravo = 1u << 24;

using PivdexOpenTest = PivdexFixture;

// Covers an empty file, a section without keys, an empty Service1 that hides the Service2 behind
// it, and a section of another name. ALPHA's plug-in is present each time, so a wrongly read key
// would load it and change the answers.
TEST(PivdexWithoutServices, OpenAnswers3AndStaysInactive) {
    for (const char* configuration :
         {"", "[Pivdex]\n", "[Pivdex]\nService1=\nService2=ALPHA\n", "[Other]\nService1=ALPHA\n"}) {
        SCOPED_TRACE(configuration);
        PivdexCopy copy;
        copy.AddSimulator("ALPHA");
        copy.WriteConfiguration(configuration);
        const PivdexExports& library = copy.Load();
        EXPECT_EQ(library.State(), PIVDEX_STATE_INACTIVE);
        EXPECT_EQ(library.Open(), PIVDEX_OPEN_NOTHING_CONFIGURED);
        EXPECT_EQ(library.State(), PIVDEX_STATE_INACTIVE);
        EXPECT_EQ(library.ServiceState(0), PIVDEX_STATE_ERROR); // nothing loaded
    }
}

TEST_F(PivdexOpenTest, OpensInTableOrderAndCloseClosesEverything) {
    OpenTwoServices();
    EXPECT_EQ(alpha.Record().opens, 1);
    EXPECT_EQ(bravo.Record().opens, 1);
    EXPECT_EQ(alpha.Record().lastService, 0u); // each service gets its own handle
    EXPECT_EQ(bravo.Record().lastService, kBravo);

    // The overall state is the highest state among the services.
    bravo.ForceState(PIVDEX_STATE_INITIALISING);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_INITIALISING);
    // BRAVO is still initialising at this point, so the error has to outrank it. ALPHA being first
    // in the table and BRAVO second, the two steps also show that the position does not decide.
    alpha.ForceState(PIVDEX_STATE_ERROR);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_ERROR);
    // Forcing -1 gives each simulator its own state back.
    alpha.ForceState(-1);
    bravo.ForceState(-1);

    pivdex->Close();
    EXPECT_EQ(alpha.Record().closes, 1);
    EXPECT_EQ(bravo.Record().closes, 1);
    // A closed manager is inactive as a whole, while a single handle answers error because its
    // service is no longer loaded.
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_INACTIVE);
    EXPECT_EQ(pivdex->GetInput(0), 0);
    EXPECT_EQ(pivdex->ServiceState(kBravo), PIVDEX_STATE_ERROR);

    // The configuration is kept across Close, so Open works again without Config. Input 9 is
    // BRAVO's channel 1 once more.
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->GetInput(9), 201);
}

TEST_F(PivdexOpenTest, ReadsKeysUpToTheFirstMissingOne) {
    copy.AddSimulator("ALPHA");
    copy.AddSimulator("BRAVO");
    // Service2 is left out and BRAVO's plug-in is present, so only the gap in the keys keeps BRAVO
    // from being loaded.
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService3=BRAVO\n");
    bravo = copy.Simulator("BRAVO");
    pivdex = &copy.Load();
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->GetFirstService(), 0u);
    // Zero is also ALPHA's handle: with one service loaded, the enumeration comes straight back to
    // it.
    EXPECT_EQ(pivdex->GetNextService(), 0u); // service 1 is not loaded
    EXPECT_EQ(bravo.Record().opens, 0);
}

// The file is read as every settings file is: names without regard to case,
// blanks around values dropped, one pair of enclosing quotes removed; and a
// configured extension gives way to ".IOS".
TEST(PivdexConfigurationFile, NamesThePluginFiles) {
    // Each text has to lead to the file ALPHA.IOS, the only plug-in present. In the third one the
    // section [Other] comes first with a different Service1, so a reader that ignored sections
    // would look for NONE and fail.
    for (const char* configuration :
         {"[Pivdex]\nService1=ALPHA\n", "[pivdex]\nSERVICE1 = ALPHA \n",
          "; comment\n[Other]\nService1=NONE\n[Pivdex]\nService1=\"ALPHA\"\n",
          "[Pivdex]\nService1=ALPHA.DLL\n"}) {
        SCOPED_TRACE(configuration);
        PivdexCopy copy;
        copy.AddSimulator("ALPHA");
        copy.WriteConfiguration(configuration);
        const PivdexExports& library = copy.Load();
        EXPECT_EQ(library.Open(), 0);
        EXPECT_EQ(library.State(), PIVDEX_STATE_READY);
    }
}

TEST_F(PivdexOpenTest, SecondOpenWithoutCloseClosesEverything) {
    OpenTwoServices();
    // The second Open is answered with a failure and is not ignored: both services are closed
    // once, and the state is error, not inactive as after Close.
    EXPECT_EQ(pivdex->Open(), PIVDEX_OPEN_LOAD_FAILED);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_ERROR);
    EXPECT_EQ(alpha.Record().closes, 1);
    EXPECT_EQ(bravo.Record().closes, 1);
    EXPECT_EQ(pivdex->GetFirstService(), 0u);
    // With both services loaded this would answer 1 << 24, so the zero shows that BRAVO is gone.
    EXPECT_EQ(pivdex->GetNextService(), 0u);
}

TEST_F(PivdexOpenTest, FailedOpenLeavesTheOtherServiceWorking) {
    LoadTwoServices();
    bravo.SetOpenResult(17);
    // The plug-in's own error number is passed through as the result of Open. The other service is
    // opened and usable all the same.
    EXPECT_EQ(pivdex->Open(), 17);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_ERROR);
    EXPECT_EQ(pivdex->GetInput(3), 103);
    pivdex->SetOutput(5, 1);
    EXPECT_EQ(alpha.Output(5), 1);
    // BRAVO is loaded but never ready: its numbers are not reached.
    EXPECT_EQ(pivdex->GetInput(8), 0);
    EXPECT_EQ(bravo.Record().outOfRange, 0);

    // The caller recovers by closing and opening again.
    pivdex->Close();
    // A service whose open failed is still loaded, so Close calls its close entry point too.
    EXPECT_EQ(bravo.Record().closes, 1);
    bravo.SetOpenResult(0);
    EXPECT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);
    EXPECT_EQ(pivdex->GetInput(8), 200);
}

TEST_F(PivdexOpenTest, FailedFirstServiceKeepsTheNextFromTakingItsNumbers) {
    LoadTwoServices();
    alpha.SetOpenResult(4);
    EXPECT_EQ(pivdex->Open(), 4);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_ERROR);
    // ALPHA failed to open, so its numbers 0 to 7 answer 0, and so does 8, which would otherwise
    // be BRAVO's channel 0. Were ALPHA skipped, an output meant for it would switch one of
    // BRAVO's.
    for (int32_t number : {0, 3, 7, 8}) {
        EXPECT_EQ(pivdex->GetInput(number), 0) << number;
        pivdex->SetOutput(number, 1);
    }
    EXPECT_EQ(bravo.Record().outputWrites, 0);
    EXPECT_EQ(alpha.Record().outputWrites, 0);
    // The service itself is still reachable through its handle.
    EXPECT_EQ(pivdex->ServiceGetNumberInputs(kBravo), 4);
}

TEST_F(PivdexOpenTest, MissingFirstServiceKeepsTheNextFromTakingItsNumbers) {
    copy.AddSimulator("ALPHA");
    copy.WriteConfiguration("[Pivdex]\nService1=MISSING\nService2=ALPHA\n");
    alpha = copy.Simulator("ALPHA");
    // A value that gives a shift away: if ALPHA moved up into the missing service's numbers, input
    // 0 would read 42.
    alpha.SetInput(0, 42);
    pivdex = &copy.Load();
    EXPECT_EQ(pivdex->Open(), PIVDEX_OPEN_LOAD_FAILED);
    EXPECT_EQ(pivdex->GetInput(0), 0);
    // The handle follows the position in the configuration, not the order of successful loads, so
    // ALPHA as Service2 answers to 1 << 24.
    EXPECT_EQ(pivdex->ServiceGetNumberInputs(kBravo), 8); // ALPHA is service 1 and loaded
}

TEST_F(PivdexOpenTest, LibraryUnloadClosesTheServices) {
    OpenTwoServices();
    // The death test runs the block in a child process, so the unload does not take the library
    // away from this one. Expectations that fail in the child would not be reported here, so the
    // outcome travels in the exit code; _exit skips the exit handlers and static destructors,
    // which could otherwise do further closing.
    EXPECT_EXIT(
        {
            copy.UnloadInChild();
            const bool closed = alpha.Record().closes == 1 && bravo.Record().closes == 1;
            ::_exit(closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PivdexOpenTest, ConfigReadsTheFileAgainAndReopensAnOpenManager) {
    copy.AddSimulator("ALPHA");
    copy.AddSimulator("BRAVO");
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\n");
    alpha = copy.Simulator("ALPHA");
    bravo = copy.Simulator("BRAVO");
    pivdex = &copy.Load();
    ASSERT_EQ(pivdex->Open(), 0);

    // The rewritten file has no effect until Config is called. Config then closes and opens again,
    // so ALPHA counts 1 close and 2 opens, and BRAVO, new in the table, counts 1 open.
    copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=BRAVO\n");
    pivdex->Config(nullptr);
    EXPECT_EQ(alpha.Record().closes, 1);
    EXPECT_EQ(alpha.Record().opens, 2);
    EXPECT_EQ(bravo.Record().opens, 1);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);

    // A closed manager stays closed.
    pivdex->Close();
    pivdex->Config(nullptr);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_INACTIVE);
    // Still 2 as before the Close: Config on a closed manager opens nothing.
    EXPECT_EQ(alpha.Record().opens, 2);
}

// A file that names fewer services than before changes the entries it
// names; an entry behind its last key keeps what it held.
TEST_F(PivdexOpenTest, ReReadingKeepsTheEntriesBehindTheLastKeyOfTheFile) {
    OpenTwoServices();
    copy.AddSimulator("CHARLIE");
    SimulatorControl charlie = copy.Simulator("CHARLIE");
    // The file now has only Service1. After Config the table holds CHARLIE and, from the earlier
    // reading, BRAVO, so ALPHA is closed for good while BRAVO is closed and opened a second time.
    copy.WriteConfiguration("[Pivdex]\nService1=CHARLIE\n");
    pivdex->Config(nullptr);
    EXPECT_EQ(alpha.Record().closes, 1);
    EXPECT_EQ(alpha.Record().opens, 1) << "service 1 is CHARLIE now";
    EXPECT_EQ(charlie.Record().opens, 1);
    EXPECT_EQ(bravo.Record().opens, 2) << "service 2 is still BRAVO";
    // BRAVO keeps its place behind the first service, so number 8 is still its channel 0.
    EXPECT_EQ(pivdex->GetInput(8), 200);
}

// Why a service did not load or open goes to the system log, one entry each.
TEST(PivdexSystemLog, NamesTheServiceThatDidNotLoadOrOpen) {
    PivdexCopy copy;
    copy.AddSimulator("BRAVO");
    copy.WriteConfiguration("[Pivdex]\nService1=MISSING\nService2=BRAVO\n");
    SimulatorControl bravo = copy.Simulator("BRAVO");
    // The two services fail in different ways: the first has no file to load, the second loads but
    // answers its open with 17.
    bravo.SetOpenResult(17);
    SystemLogSink sink((copy.Folder() / "log").string());
    ASSERT_TRUE(sink.IsBound());
    const PivdexExports& library = copy.Load();
    // The entries are written while Open runs, so the log has to point at the sink before that
    // call.
    library.SetSystemLogPath(sink.Path().c_str());

    // The load failure is what the caller sees; BRAVO's error 17 shows up only in the log.
    EXPECT_EQ(library.Open(), PIVDEX_OPEN_LOAD_FAILED);
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    // Entries arrive in table order, the service that did not load before the one that did not
    // open. The leading <11> is the syslog priority, 1 * 8 + 3: facility user, severity error.
    const auto notLoaded = sink.Next(5000);
    ASSERT_TRUE(notLoaded);
    EXPECT_THAT(*notLoaded, StartsWith("<11>Pivdex["));
    EXPECT_THAT(*notLoaded,
                HasSubstr("]: CIoManager::LoadService: I/O service 1 \"MISSING\" not loaded: "));
    const auto notOpened = sink.Next(5000);
    ASSERT_TRUE(notOpened);
    EXPECT_THAT(*notOpened,
                HasSubstr("]: CIoManager::Open: I/O service 2 \"BRAVO\" did not open: error 17"));
    // A third entry would break the rule of one entry for each failed service.
    EXPECT_FALSE(sink.Next(0));
    library.SetSystemLogPath(nullptr);
}

// Plug-in files that cannot be used: each is refused with result 2 and the
// error state, and the service configured before it keeps working.
TEST(PivdexUnusablePlugins, AreRefusedWithoutHarmToTheOthers) {
    // Each case prepares BROKEN.IOS, or leaves it out, in a fresh folder before the library is
    // loaded. The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*place)(PivdexCopy&);
    };
    const std::vector<Case> cases = {
        {"missing file", [](PivdexCopy&) {}},
        {"not an ELF file",
         [](PivdexCopy& c) { c.WriteFile("BROKEN.IOS", "MZ this is no plug-in\n"); }},
        {"empty file", [](PivdexCopy& c) { c.WriteFile("BROKEN.IOS", ""); }},
        {"truncated shared object",
         [](PivdexCopy& c) {
             // A shared object starts with its ELF header, so these first 4096 bytes still look
             // right at the start while what the header refers to is cut off.
             std::ifstream in(BuiltSimulator(), std::ios::binary);
             std::string head(4096, '\0');
             in.read(head.data(), static_cast<std::streamsize>(head.size()));
             c.WriteFile("BROKEN.IOS", head);
         }},
        {"entry point missing",
         [](PivdexCopy& c) { c.AddFile("BROKEN.IOS", BuiltIncompleteSimulator()); }},
        {"shared object of another kind",
         [](PivdexCopy& c) { c.AddFile("BROKEN.IOS", BuiltNotAService()); }},
        {"directory",
         [](PivdexCopy& c) { std::filesystem::create_directory(c.Folder() / "BROKEN.IOS"); }},
        {"FIFO",
         [](PivdexCopy& c) { ASSERT_EQ(::mkfifo((c.Folder() / "BROKEN.IOS").c_str(), 0600), 0); }},
        // Whoever can change a plug-in decides what runs in the process.
        {"plug-in writable by every user",
         [](PivdexCopy& c) {
             c.AddFile("BROKEN.IOS", BuiltSimulator());
             // The option add keeps the existing permission bits. Without it the mode would become
             // write for others alone, and the file could be refused for being unreadable instead
             // of for being writable.
             std::filesystem::permissions(c.Folder() / "BROKEN.IOS",
                                          std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::add);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        PivdexCopy copy;
        copy.AddSimulator("ALPHA");
        test.place(copy);
        copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=BROKEN\n");
        SimulatorControl alpha = copy.Simulator("ALPHA");
        // Replaces the usual 102 of channel 2, so the read below is known to come from this ALPHA
        // after its neighbour was refused.
        alpha.SetInput(2, 42);
        const PivdexExports& library = copy.Load();
        EXPECT_EQ(library.Open(), PIVDEX_OPEN_LOAD_FAILED);
        EXPECT_EQ(library.State(), PIVDEX_STATE_ERROR);
        EXPECT_EQ(library.GetInput(2), 42);
        EXPECT_EQ(library.ServiceState(kBravo), PIVDEX_STATE_ERROR); // not loaded
        library.Close();
        EXPECT_EQ(alpha.Record().closes, 1);
    }
}

// Configured names are bare file stems: anything that could name a file
// elsewhere (or a hidden one) is refused, even where the file it would name
// exists and is a working plug-in.
TEST(PivdexConfiguredNames, OnlyFileStemsAreLoaded) {
    // The name is built by a function because two of the cases need the path of the folder, which
    // is known only once the copy exists.
    struct Case {
        const char* what;
        std::string (*name)(const PivdexCopy&);
        bool loads;
    };
    // The longest name accepted has 79 characters; the case with 80 sits just past that limit.
    const std::vector<Case> cases = {
        {"stem", [](const PivdexCopy&) { return std::string("ALPHA"); }, true},
        {"79 characters", [](const PivdexCopy&) { return std::string(79, 'L'); }, true},
        {"80 characters", [](const PivdexCopy&) { return std::string(80, 'L'); }, false},
        {"subfolder", [](const PivdexCopy&) { return std::string("sub/ALPHA"); }, false},
        {"parent folder",
         [](const PivdexCopy& c) { return "../" + c.Folder().filename().string() + "/ALPHA"; },
         false},
        {"absolute path", [](const PivdexCopy& c) { return (c.Folder() / "ALPHA").string(); },
         false},
        {"hidden file", [](const PivdexCopy&) { return std::string(".ALPHA"); }, false},
        {"two dots", [](const PivdexCopy&) { return std::string("ALPHA.."); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        PivdexCopy copy;
        copy.AddSimulator("ALPHA");
        copy.AddSimulator(".ALPHA");
        // The extension of a configured name gives way to ".IOS", so "ALPHA.." would lead to this
        // file. It is placed here so that the refusal cannot come from a missing file.
        copy.AddFile("ALPHA..IOS", BuiltSimulator());
        copy.AddSimulator(std::string(79, 'L'));
        // This plug-in exists and works as well, so the refusal of 80 characters is due to the
        // length of the name alone.
        copy.AddSimulator(std::string(80, 'L'));
        std::filesystem::create_directory(copy.Folder() / "sub");
        copy.AddSimulator("sub/ALPHA");
        copy.WriteConfiguration("[Pivdex]\nService1=" + test.name(copy) + "\n");
        const PivdexExports& library = copy.Load();
        EXPECT_EQ(library.Open(), test.loads ? 0 : PIVDEX_OPEN_LOAD_FAILED);
        // The only configured service has index 0, so handle 0 shows whether it was loaded.
        EXPECT_EQ(library.ServiceState(0), test.loads ? PIVDEX_STATE_READY : PIVDEX_STATE_ERROR);
    }
}

} // namespace
} // namespace pivdex_test
