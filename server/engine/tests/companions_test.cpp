// The companion applications on Tambrel's test clock: installed by their
// executables in the program folder, checked in by the check command of a
// client allowed to operate the server, overdue after the check-in period
// with failure 8 + index (value 69) and its notification, back with a new
// check-in; and the names of speech files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/engine/system_values.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/standard_messages.h"

namespace {

using namespace engine_test;

// The tests use two client ids that differ in the high byte: a check-in sent as kPipeClient is
// accepted, one sent as kNetClient is ignored.
constexpr std::uint32_t kPipeClient = 0x04000001;
constexpr std::uint32_t kNetClient = 0x03000001;

// Each test builds its own bench, so check-ins, clock time and queued events never carry over from
// one test to another.
struct CompanionBench : SubmissionBench {
    CompanionBench() {
        const std::string program = folder.Path("program");
        // The folder has to exist first, because an ofstream creates a file but not its parent
        // directories.
        std::filesystem::create_directories(program);
        // Entries 0 and 2 are executables; 1 is a plain file, 3 a folder.
        for (const char* name : {"Chronvale", "Ostergan", "Pellwick"}) {
            // The temporary stream is closed at the end of this statement. Files written this way
            // get no execute bit, so the modes are set explicitly afterwards.
            std::ofstream(program + "/" + name) << "#!/bin/sh\n";
        }
        ::chmod((program + "/Chronvale").c_str(), 0755);
        ::chmod((program + "/Ostergan").c_str(), 0755);
        ::chmod((program + "/Pellwick").c_str(), 0644);
        // A directory normally carries execute bits too, so this entry shows that the permission
        // alone does not make a companion installed.
        std::filesystem::create_directories(program + "/Fennimar");
        engine->SetProgramFolder(program);
        // The folder is filled and set before this call, so that the installed entries come from
        // it. The drain that follows discards events queued during setup, and tests then see only
        // their own.
        engine->InitCompanions();
        (void)Notifications();
    }
    // The command's result is dropped, so a refused check-in shows only as unchanged states. The
    // text goes in verbatim, including any trailing space.
    void CheckIn(const std::string& text, std::uint32_t client = kPipeClient) {
        (void)engine->ExecuteCommand(client, "client", "[check(" + text + ")]");
    }
    // Empties the queue as it reads, so each call returns only what was queued since the last one.
    // An event with empty text marks the end.
    std::vector<std::string> Notifications() {
        std::vector<std::string> texts;
        for (CPageEngineEvent e = engine->GetEventQueue().Pop(); !e.Text.empty();
             e = engine->GetEventQueue().Pop()) {
            texts.push_back(e.Text);
        }
        return texts;
    }
    // One digit per entry, in index order. In these tests 0 is not installed, 1 installed without
    // a check-in, 3 checked in and 2 overdue.
    std::string States() { return engine->GetCompanionStatesText(); }
};

TEST(Companions, InstalledByTheirExecutablesAndPublished) {
    CompanionBench bench;
    CPageEngine& engine = *bench.engine;
    // Bit i stands for entry i, so entries 0 and 2 give 1 + 4 = 5, the decimal value published
    // below.
    EXPECT_EQ(engine.GetCompanionInstalledMask(), 0b101U);
    EXPECT_EQ(bench.States(), "1;0;1;0;0;0");
    EXPECT_EQ(engine.GetDdeItem("System", "ExtAppInstalled"), "5");
    // The state mask also counts installed entries that have not checked in yet; a bit drops only
    // when its entry is overdue.
    EXPECT_EQ(engine.GetDdeItem("System", "ExtAppState"), "5");
    EXPECT_EQ(engine.GetSystemState(kExtAppInstalled), 5);
    EXPECT_EQ(engine.GetSystemState(kExtAppState), 5);
    std::string value;
    ASSERT_TRUE(engine.GetValueStorage().GetValue("$EXTAPPINSTALLED", value));
    EXPECT_EQ(value, "5");
    EXPECT_EQ(engine.GetCompanionProgramFile(4), "");
    EXPECT_EQ(engine.GetCompanionDisplayName(5), "Drumhale");
    // Six entries exist, 0 to 5. An index past the end gives an empty name, and a negative one
    // gives state 0.
    EXPECT_EQ(engine.GetCompanionDisplayName(6), "");
    EXPECT_EQ(engine.GetCompanionState(-1), 0);
}

TEST(Companions, CheckInTexts) {
    struct Case {
        const char* text;
        const char* states;
    };
    // The name must match from its first character to its last and in case: a changed first
    // letter, a reversed order or a trailing space leaves every state as it was.
    const Case cases[] = {
        {"ControlTime", "3;0;1;0;0;0"},
        {"Control Lan", "1;0;3;0;0;0"},
        {"ControlX", "1;0;1;0;0;0"},
        {"TimeControl", "1;0;1;0;0;0"},
        {"controlTime", "1;0;1;0;0;0"},
        {"ControlTime ", "1;0;1;0;0;0"},
        // An entry that is not installed checks in but shows nothing.
        {"ControlMessage", "1;0;1;0;0;0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CompanionBench bench;
        bench.CheckIn(c.text);
        EXPECT_EQ(bench.States(), c.states);
    }
}

TEST(Companions, OverdueAfterThePeriodAndBackWithANewCheckIn) {
    CompanionBench bench;
    CPageEngine& engine = *bench.engine;
    bench.CheckIn("ControlTime");
    bench.clock.Advance(299000);
    engine.UpdateCompanionStates();
    EXPECT_EQ(bench.States(), "3;0;1;0;0;0");
    EXPECT_TRUE(bench.Notifications().empty());

    // The total is now 299000 + 1200 = 300200, so the two updates bracket the end of the period.
    bench.clock.Advance(1200);
    engine.UpdateCompanionStates();
    EXPECT_EQ(bench.States(), "2;0;1;0;0;0");
    // Entry 0 has lost its bit, while entry 2 keeps its own although it never checked in.
    EXPECT_EQ(engine.GetCompanionStateMask(), 0b100U);
    EXPECT_EQ(engine.GetSystemFailureValue(8), 69);
    // Entry 2 would report as failure 8 + 2 = 10.
    EXPECT_FALSE(engine.IsFailureSet(-1, 10)); // never checked in: no failure
    EXPECT_EQ(engine.GetDdeItem("System", "ExtAppState"), "4");
    EXPECT_EQ(bench.Notifications(), std::vector<std::string>{"[SystemState(S,8,,69,\"\")]"});

    // A check-in without the right to operate the server changes nothing.
    bench.CheckIn("ControlTime", kNetClient);
    // The update runs again so that a check-in wrongly accepted would show up here as a cleared
    // failure.
    engine.UpdateCompanionStates();
    EXPECT_EQ(engine.GetSystemFailureValue(8), 69);
    EXPECT_TRUE(bench.Notifications().empty());

    bench.CheckIn("ControlTime");
    engine.UpdateCompanionStates();
    EXPECT_EQ(bench.States(), "3;0;1;0;0;0");
    EXPECT_FALSE(engine.IsFailureSet(-1, 8));
    // The cleared failure is announced with value 0, in a single event.
    EXPECT_EQ(bench.Notifications(), std::vector<std::string>{"[SystemState(S,8,,0,\"\")]"});
}

TEST(Companions, TheIdleWatchdogUpdatesTheStates) {
    CompanionBench bench;
    CPageEngine& engine = *bench.engine;
    bench.CheckIn("ControlLan");
    // Nothing here calls UpdateCompanionStates directly, so the failure can only come from the
    // idle step. ControlLan belongs to entry 2, hence failure 10.
    bench.clock.Advance(301000);
    (void)engine.IdleStep();
    EXPECT_EQ(engine.GetSystemFailureValue(10), 69);
}

TEST(SpeechFiles, NamesInTheSpeechFolder) {
    SubmissionBench bench;
    const std::string speech = bench.folder.Path("Speech");
    std::filesystem::create_directories(speech);
    bench.engine->SetSpeechFolder(speech);
    // 6699 is 0x1A2B, which the name shows as eight upper-case hex digits. The flag chooses the
    // extension, and a number other than 0 needs no existing file.
    std::uint32_t number = 6699;
    EXPECT_EQ(bench.engine->GetSpeechFileName(number, true), speech + "/00001A2B.alw");
    EXPECT_EQ(bench.engine->GetSpeechFileName(number, false), speech + "/00001A2B.spc");
    // 0: a new name not yet present, and its number.
    std::ofstream(speech + "/00000001.spc") << "taken";
    // The number is both input and output: 00000001 is taken, so the call picks 2 and writes it
    // back.
    number = 0;
    EXPECT_EQ(bench.engine->GetSpeechFileName(number, false), speech + "/00000002.spc");
    EXPECT_EQ(number, 2U);
    // Reset because the previous call left 2 here. Without a folder the name is empty and the
    // number stays 0.
    number = 0;
    bench.engine->SetSpeechFolder(bench.folder.Path("missing"));
    EXPECT_EQ(bench.engine->GetSpeechFileName(number, true), "");
    EXPECT_EQ(number, 0U);
}

TEST(SpeechFiles, TheVoiceMessagesOfTheStandardMessagesAndThePrompts) {
    SubmissionBench bench;
    const std::string speech = bench.folder.Path("Speech");
    std::filesystem::create_directories(speech);
    bench.engine->SetSpeechFolder(speech);
    PageEngineServices& services = *bench.engine;
    // A negative number is written as its 32-bit two's complement, so -4 becomes FFFFFFFC. The
    // number 0 has no file.
    EXPECT_EQ(services.GetSignFileName(-4), speech + "/FFFFFFFC.spc");
    EXPECT_EQ(services.GetSignFileName(12), speech + "/0000000C.spc");
    EXPECT_EQ(services.GetSignFileName(0), "");
    // The default voice message counts once its recording is there.
    CStdMessageArray messages;
    EXPECT_EQ(GetStdMessageNumber(messages, "Boiler", true), 0);
    // FFFFFFFB is -5 in the same notation. The same lookup gave 0 a moment ago, so the file's
    // presence is checked on each call.
    std::ofstream(speech + "/FFFFFFFB.spc") << "default";
    EXPECT_EQ(GetStdMessageNumber(messages, "Boiler", true), kDefaultVoiceMessage);
}

} // namespace
