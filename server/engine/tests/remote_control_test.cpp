// Remote control against the real I/O manager: a private copy of
// libpivdex.so with two simulated services, ALPHA (outputs 1 to 8 of the
// codes) and BRAVO (outputs 9 to 12), on the engine's test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iomanager/tests/support/pivdex_copy.h"
#include "server/engine/pivdex_io.h"
#include "server/engine/tests/support/submission_bench.h"

using namespace engine_test;

namespace {

PivdexEntryPoints FromCopy(const pivdex_test::PivdexExports& copy) {
    PivdexEntryPoints pivdex;
    pivdex.state = copy.State;
    pivdex.open = copy.Open;
    pivdex.close = copy.Close;
    pivdex.getInput = copy.GetInput;
    pivdex.getOutput = copy.GetOutput;
    pivdex.setOutput = copy.SetOutput;
    pivdex.setOutputImpulse = copy.SetOutputImpulse;
    pivdex.impulseTimerProc = copy.ImpulseTimerProc;
    pivdex.isOutputAvailable = copy.IsOutputAvailable;
    pivdex.getFirstService = copy.GetFirstService;
    pivdex.getNextService = copy.GetNextService;
    pivdex.serviceGetNumberOutputs = copy.ServiceGetNumberOutputs;
    return pivdex;
}

// The library copy and its services outlive the engine that drives them.
struct PlantBench {
    PlantBench() {
        copy.AddSimulator("ALPHA");
        copy.AddSimulator("BRAVO");
        copy.WriteConfiguration("[Pivdex]\nService1=ALPHA\nService2=BRAVO\n");
        alpha = copy.Simulator("ALPHA");
        bravo = copy.Simulator("BRAVO");
        alpha.SetCounts(8, 8);
        bravo.SetCounts(4, 4);
        io = std::make_unique<PivdexIoManager>(FromCopy(copy.Load()));
        EXPECT_EQ(io->Open(), 0);
        engine = std::make_unique<SubmissionBench>();
        (void)engine->settings.WriteInt("Settings", "Signing", 1);
        engine->AddReceiver("Anna");
        engine->engine->SetIoManager(io.get());
    }
    ~PlantBench() { engine.reset(); }

    bool Run(const std::string& code, const std::string& receiver = "Anna",
             CPageCall* call = nullptr) {
        return engine->engine->ExecuteRemoteControl("Voice", code, receiver, call);
    }

    // The outputs as the services hold them, ALPHA's then BRAVO's.
    std::vector<std::int32_t> Outputs() const {
        std::vector<std::int32_t> outputs;
        for (int channel = 0; channel < 8; ++channel) {
            outputs.push_back(alpha.Output(channel));
        }
        for (int channel = 0; channel < 4; ++channel) {
            outputs.push_back(bravo.Output(channel));
        }
        return outputs;
    }

    // The result codes and texts the engine logged, newest first.
    std::vector<std::string> Refusals() {
        std::vector<std::string> refusals;
        CPageCallArray& done = engine->engine->GetDoneCalls();
        for (int i = 0; i < done.GetCount(); ++i) {
            const CCallResult& result = done.GetAt(i)->m_result;
            refusals.push_back(std::to_string(result.GetCode()) + " " + result.GetInfoText());
        }
        return refusals;
    }

    pivdex_test::PivdexCopy copy;
    pivdex_test::SimulatorControl alpha;
    pivdex_test::SimulatorControl bravo;
    std::unique_ptr<PivdexIoManager> io;
    std::unique_ptr<SubmissionBench> engine;
};

std::vector<std::int32_t> OnlyOutput(int index) {
    std::vector<std::int32_t> outputs(12, 0);
    if (index >= 0) {
        outputs[static_cast<std::size_t>(index)] = 1;
    }
    return outputs;
}

TEST(RemoteControl, OutputCommandsOnTheIoManagerAndTheirRefusals) {
    struct Case {
        const char* code;
        int forcedState; // of ALPHA; -1 follows open and close
        bool done;
        int output; // 0-based output over both services that reads 1; -1 none
        const char* refusal;
    };
    const Case cases[] = {
        {"10506", -1, true, 4, nullptr},
        {"10507", -1, false, -1, "129 CMD=10507"},
        {"1050", -1, false, -1, "42 CMD=1050"},
        {"40506", -1, false, -1, "42 CMD=40506"},
        {"10506", PIVDEX_STATE_INITIALISING, false, -1, "36 CMD=10506"},
        {"10809", -1, true, 7, nullptr},  // the last output of ALPHA
        {"11204", -1, true, 11, nullptr}, // the last of BRAVO
        {"10910xyz", -1, true, 8, nullptr},
        {"11305", -1, false, -1, "43 CMD=11305"},
        {"10001", -1, false, -1, "43 CMD=10001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        PlantBench plant;
        plant.alpha.ForceState(c.forcedState);
        EXPECT_EQ(plant.Run(c.code), c.done);
        EXPECT_EQ(plant.Outputs(), OnlyOutput(c.output));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(plant.Refusals().empty());
        } else {
            EXPECT_EQ(plant.Refusals(), std::vector<std::string>{c.refusal});
        }
        // Nothing reached a service beyond its own channels.
        EXPECT_EQ(plant.alpha.Record().outOfRange + plant.bravo.Record().outOfRange, 0);
    }
}

TEST(RemoteControl, ToggleAndAnImpulseThatEndsOnTheTestClock) {
    PlantBench plant;
    CPageEngine& engine = *plant.engine->engine;
    EXPECT_TRUE(plant.Run("20507"));
    EXPECT_EQ(plant.alpha.Output(4), 1);
    EXPECT_TRUE(plant.Run("20507"));
    EXPECT_EQ(plant.alpha.Output(4), 0);

    (void)plant.engine->settings.WriteInt("Settings", "RemoteControlDigImpulse", 2);
    EXPECT_TRUE(plant.Run("30306"));
    EXPECT_EQ(plant.alpha.Output(2), 1);
    // The idle step ticks the impulse timer: 2000 ms + 55, on the next
    // 100 ms tick.
    int endedAfter = 0;
    for (int ms = 50; ms <= 3000 && endedAfter == 0; ms += 50) {
        plant.engine->clock.Advance(50);
        (void)engine.IdleStep();
        if (plant.alpha.Output(2) == 0) {
            endedAfter = ms;
        }
    }
    EXPECT_GT(endedAfter, 2055);
    EXPECT_LE(endedAfter, 2200);
    EXPECT_EQ(plant.Outputs(), OnlyOutput(-1));
}

TEST(RemoteControl, OnlyConfiguredReceiversSwitchAndGuessersAreCutOff) {
    PlantBench plant;
    // Nobody configured: nothing switches.
    EXPECT_FALSE(plant.Run("10506", ""));
    EXPECT_FALSE(plant.Run("10506", "+491701234567"));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(-1));

    // A sender who guesses check numbers is refused for an hour.
    for (const char* wrong : {"10500", "10501", "10502"}) {
        EXPECT_FALSE(plant.Run(wrong));
    }
    EXPECT_FALSE(plant.Run("10506"));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(-1));
    plant.engine->clock.Advance(3600LL * 1000);
    EXPECT_TRUE(plant.Run("10506"));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(4));

    // On a call, the third wrong check ends that call.
    CPageCall* call = plant.engine->AddActiveCall(kCallOnLine, 1, COleDateTime::GetCurrentTime());
    CCountedObjectPtr<CPageCall> keep(call);
    for (const char* wrong : {"10500", "10501"}) {
        EXPECT_FALSE(plant.Run(wrong, "Anna", call));
        EXPECT_FALSE(keep->IsFinished());
    }
    EXPECT_FALSE(plant.Run("10502", "Anna", call));
    EXPECT_TRUE(keep->IsFinished());
    EXPECT_EQ(plant.Outputs(), OnlyOutput(4));
}

TEST(RemoteControl, ACallerNobodyKnowsSwitchesOnlyAfterThePasswordInTheCall) {
    PlantBench plant;
    CPageEngine& engine = *plant.engine->engine;
    // A listener call on an analog line: no receiver, no password keyed.
    EXPECT_FALSE(engine.ExecuteRemoteControl("Voice[0]", "10506", "", nullptr, false));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(-1));
    EXPECT_EQ(plant.Refusals(), std::vector<std::string>{"42 CMD=10506"});
    // The same call after the password: the keyed command switches.
    EXPECT_TRUE(engine.ExecuteKeyedRemoteControl("Voice[0]", "10506", "", nullptr, true));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(4));
}

TEST(RemoteControl, RemoteQueriesFromTheSettingsFileAnswerKeyedCodes) {
    PlantBench plant;
    CProfile& settings = plant.engine->settings;
    (void)settings.WriteString("Query1", "Code", "77");
    (void)settings.WriteString("Query1", "Text", "Pressure(*nl*)five bar");
    (void)settings.WriteString("Query2", "Code", "8&");
    (void)settings.WriteString("Query2", "Text", "Pump");
    PageEngineServices& services = *plant.engine->engine;
    std::string answer;
    EXPECT_TRUE(services.AnswerRemoteQuery("77", RemoteSender{}, answer));
    EXPECT_EQ(answer, "Pressure\r\nfive bar");
    EXPECT_TRUE(services.AnswerRemoteQuery("812", RemoteSender{}, answer));
    EXPECT_EQ(answer, "Pump");
    EXPECT_FALSE(services.AnswerRemoteQuery("99", RemoteSender{}, answer));
    // A code keyed from another telephone into a call is not answered.
    EXPECT_FALSE(services.AnswerRemoteQuery("77", RemoteSender{"+4930123", "+4940999"}, answer));
}

// A signal list with one signal of input kind 2 that fires on one text.
class KeyedSignals : public IEngineSignals {
public:
    bool IsEmpty() override { return false; }
    void ProcessDigitalInputs() override {}
    bool EvaluateCyclic(bool) override { return false; }
    bool ProcessInput(int inputKind, const std::string& text) override {
        offered.push_back(std::to_string(inputKind) + ":" + text);
        return text == "10506";
    }
    std::vector<std::string> offered;
};

TEST(RemoteControl, ASignalThatFiresOnTheCodeTakesItFirst) {
    PlantBench plant;
    KeyedSignals signals;
    plant.engine->engine->SetSignals(&signals);
    EXPECT_TRUE(plant.Run("10506"));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(-1)); // the signal took it: nothing switched
    EXPECT_TRUE(plant.Run("11204"));
    EXPECT_EQ(plant.Outputs(), OnlyOutput(11));
    EXPECT_EQ(signals.offered, (std::vector<std::string>{"2:10506", "2:11204"}));
    plant.engine->engine->SetSignals(nullptr);
}

TEST(RemoteControl, ARefusalIsToldToTheConfiguredTarget) {
    PlantBench plant;
    CPageEngine& engine = *plant.engine->engine;
    EXPECT_FALSE(plant.Run("1050"));
    EXPECT_EQ(engine.GetJobArray().GetCount(), 0); // no target: the log entry alone

    (void)plant.engine->settings.WriteString("Settings", "RemoteControlTarget", "Anna");
    EXPECT_FALSE(plant.Run("10507"));
    ASSERT_EQ(engine.GetJobArray().GetCount(), 1);
    const CCountedObjectPtr<CPageJob> job = engine.GetJobArray().GetAt(0);
    EXPECT_EQ(job->m_target, "Anna");
    EXPECT_EQ(job->m_source, "<<System>>");
    EXPECT_EQ(job->m_clientId, "");
    // Heading and display text come from the code texts, which this bench
    // does without: both are empty around the separator.
    EXPECT_EQ(job->m_messageText, ": ");
    EXPECT_EQ(plant.Refusals().front(), "129 CMD=10507");
}

} // namespace
