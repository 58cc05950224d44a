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

    const ScriptCall check = RunScript("[check()]", "anything");
    EXPECT_EQ(check.result, 0) << check.errorText;

    const ScriptCall injected = RunScript("[check(\"{{$MESSAGE}}\")]", "\")][exit()]");
    EXPECT_EQ(injected.result, 0) << injected.errorText;
    const ScriptCall bare = RunScript("[check({{$MESSAGE}})]", "][exit()][check(");
    EXPECT_EQ(bare.result, 0) << bare.errorText;
    // A value that brings in brackets of its own is a script, not a command.
    (void)RunScript("{{$MESSAGE}}", "[exit()]");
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
    engine.SetApplication(nullptr);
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
