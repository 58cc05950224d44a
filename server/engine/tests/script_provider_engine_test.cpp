// The script provider's bracket commands on a real engine: the receiver's
// own "[check()]" runs as a script client and its reply delivers the call;
// a message that tries to close the command and add "[exit()]" reaches the
// command as one escaped argument, so the engine is not asked to end, while
// the same text unescaped would have asked it. A script that may wait runs
// on the engine's script worker and delivers the call in a later turn.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/page_engine.h"
#include "server/engine/tests/support/recording_application.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/output/service_provider_script.h"

namespace {

CReceiver ScriptReceiver(const std::string& script) {
    CReceiver receiver;
    receiver.m_name = "Boiler";
    receiver.m_providerType = CServiceProviderScript::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", script, false);
    return receiver;
}

// Every right granted, and every command the handler asked about kept with
// its caller.
class RecordingRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller& caller, const std::string& command, CommandRight) override {
        asked.push_back(command + " " + caller.clientName);
        kinds.push_back(caller.clientId >> 24);
        return true;
    }
    std::vector<std::string> asked;
    std::vector<std::uint32_t> kinds;
};

struct ScriptCall {
    std::int32_t result = -1;
    std::string errorText;
};

ScriptCall RunScript(const std::string& script, const std::string& message) {
    const CReceiver receiver = ScriptReceiver(script);
    CPageCall call;
    call.SetReceiver(&receiver);
    call.m_messageText = message;
    CServiceProviderScript provider;
    provider.SendCall(call);
    for (int step = 0; step < 10 && !provider.Run(); ++step) {
    }
    return {provider.GetResult(), provider.GetErrorText()};
}

TEST(ScriptProviderOnTheEngine, TheConfiguredCommandRunsAndAMessageAddsNone) {
    CPageEngine engine;
    engine_test::RecordingApplication application;
    engine.SetApplication(&application);
    RecordingRights rights;
    engine.SetCommandRights(&rights);

    const ScriptCall check = RunScript("[check()]", "anything");
    EXPECT_EQ(check.result, 0) << check.errorText;
    EXPECT_EQ(rights.asked, std::vector<std::string>{"check Script:Boiler"});
    EXPECT_EQ(rights.kinds, std::vector<std::uint32_t>{5U});

    const ScriptCall injected = RunScript("[check(\"{{$MESSAGE}}\")]", "\")][exit()]");
    EXPECT_EQ(injected.result, 0) << injected.errorText;
    const ScriptCall bare = RunScript("[check({{$MESSAGE}})]", "][exit()][check(");
    EXPECT_EQ(bare.result, 0) << bare.errorText;
    // A value that brings in brackets of its own is a script, not a command.
    (void)RunScript("{{$MESSAGE}}", "[exit()]");
    EXPECT_EQ(rights.asked,
              std::vector<std::string>(3, "check Script:Boiler")); // no other command ran
    {
        std::lock_guard lock(application.mutex);
        EXPECT_TRUE(application.endings.empty());
    }

    // The same text put in without escaping would have ended the engine.
    EXPECT_FALSE(engine
                     .ExecuteClientCommand(CServiceProviderScript::kScriptClientKind, "Boiler",
                                           "[check(\"\")][exit()]\")]")
                     .empty());
    std::lock_guard lock(application.mutex);
    EXPECT_EQ(application.endings.size(), 1U);
    EXPECT_EQ(rights.asked.back(), "exit Script:Boiler");
    engine.SetApplication(nullptr);
    engine.SetCommandRights(nullptr);
}

TEST(ScriptProviderOnTheEngine, AScriptThatMayWaitRunsOnTheWorker) {
    TempFolder folder;
    const std::string file = folder.Path("level.txt");
    std::ofstream(file) << "ok";
    CPageEngine engine;
    const struct {
        std::string script;
        std::int32_t result;
    } cases[] = {
        {"FILETEXT('" + file + "') = 'ok'", 0},
        {"FILETEXT('" + file + "') = 'low'", 4},
    };
    for (const auto& c : cases) {
        const CReceiver receiver = ScriptReceiver(c.script);
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = "level";
        CServiceProviderScript provider;
        provider.SendCall(call);
        EXPECT_FALSE(provider.Run()) << "the step does not wait for the file";
        EXPECT_EQ(engine.GetScriptWorker().GetPendingCount(), 1U);
        bool finished = false;
        for (int turn = 0; turn < 5000 && !finished; ++turn) {
            (void)engine.GetScriptWorker().TakeResults();
            finished = provider.Run();
            if (!finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(finished) << c.script;
        EXPECT_EQ(provider.GetResult(), c.result) << c.script << ": " << provider.GetErrorText();
    }
}

} // namespace
