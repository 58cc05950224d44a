// The script provider on the provider rig, with the engine's command entry
// recorded: evaluations that hold, fail and do not parse, expansion before
// evaluation, a script that never ends, bracket commands as script clients
// with their values escaped, and brackets a value brings in staying text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/trace.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/output/service_provider_script.h"

namespace {

using provider_test::ProviderLineRig;

// One recorded call of the engine's command entry, its three arguments in the order they came.
struct ExecutedCommand {
    std::uint32_t kind;
    std::string ownText;
    std::string command;
};

class CommandRecordingServices : public provider_test::RigEngineServices {
public:
    std::string ExecuteClientCommand(std::uint32_t clientKind, const std::string& ownText,
                                     const std::string& command) override {
        // Records the call and hands back whatever the test has put into reply; a test empties
        // reply to drive the provider into its failure path.
        executed.push_back({clientKind, ownText, command});
        return reply;
    }
    std::vector<ExecutedCommand> executed;
    std::string reply = "Moltrane 1.0;1";
};

class ScriptProviderTest : public ::testing::Test {
protected:
    // Sends one page whose phone number is the script and drives the line to its end. The result
    // code is returned; the error text is copied to errorText so that a test can look at both
    // afterwards.
    std::int32_t Run(const std::string& script, const std::string& message) {
        CReceiver receiver;
        receiver.m_name = "Boiler";
        receiver.m_shift = "Night";
        receiver.m_providerType = CServiceProviderScript::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", script, false);
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = message;
        EXPECT_TRUE(provider.CheckCall(call));
        provider.SendCall(call);
        const std::int32_t result = rig.Drive(provider);
        errorText = provider.GetErrorText();
        return result;
    }

    // Members are built in this order and destroyed in reverse, so services exists before scope
    // takes it and outlives both scope and provider.
    ProviderLineRig rig;
    CommandRecordingServices services;
    ScopedEngineServices scope{services};
    CServiceProviderScript provider;
    std::string errorText;
};

TEST_F(ScriptProviderTest, TheConstantsOfTheType) {
    EXPECT_EQ(provider.GetTypeId(), 51);
    EXPECT_EQ(provider.GetName(), "Script");
    EXPECT_EQ(provider.GetDisplayName(), "Script Interpreter");
    EXPECT_EQ(provider.GetLineKindMask(), 32U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_EQ(provider.GetAccessNumber().GetNumber(), "$MESSAGE");
    EXPECT_EQ(provider.FormatRecipientNumber(CPhoneNumber("", "", "x := 1; x = 1", false)),
              "x := 1; x = 1");
}

TEST_F(ScriptProviderTest, EvaluationsThatHoldFailAndDoNotParse) {
    // Placeholders are replaced before the script is evaluated: {{2*3}} = 6 becomes 6 = 6 and
    // holds. Result 4 means the script gave a false value, 45 that it could not be evaluated.
    const struct {
        const char* script;
        const char* message;
        std::int32_t result;
        const char* text; // the start of the error text
    } cases[] = {
        {"$MESSAGE = 'pressure high'", "pressure high", 0, ""},
        {"$MESSAGE = 'pressure high'", "pressure low", 4, "Script evaluates to FALSE"},
        {"'{{$MESSAGE}}' = 'pressure high'", "pressure high", 0, ""},
        {"{{2*3}} = 6", "", 0, ""},
        {"x := (", "any", 45, "Syntaxfehler @"},
        {"0", "any", 4, "Script evaluates to FALSE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.script, c.message), c.result) << c.script;
        // Searching backwards from position 0 can only match at the start, so this compares the
        // beginning and leaves the rest of the message open.
        EXPECT_EQ(errorText.rfind(c.text, 0), 0U) << c.script << ": " << errorText;
    }
    // Plain evaluation must not reach the engine's command entry.
    EXPECT_TRUE(services.executed.empty());
}

TEST_F(ScriptProviderTest, AScriptThatNeverEndsFailsAtTheBudget) {
    // The variable holds a script that evaluates the variable again, so each round starts the next
    // one. It has to be stored before Run.
    GetEngineServices().GetValueStorage().SetVariable("again", "EVAL(again)");
    // The code is 45 and not 4, because the script never came to a value that could be false.
    EXPECT_EQ(Run("EVAL(again)", "x"), 45);
    EXPECT_FALSE(errorText.empty());
}

TEST_F(ScriptProviderTest, ABracketCommandRunsAsAScriptClient) {
    EXPECT_EQ(Run("[check()]", "anything"), 0) << errorText;
    ASSERT_EQ(services.executed.size(), 1U);
    EXPECT_EQ(services.executed[0].kind, 5U);
    // The client's own text is the receiver's name and shift from Run, joined by a dot.
    EXPECT_EQ(services.executed[0].ownText, "Boiler.Night");
    EXPECT_EQ(services.executed[0].command, "[check()]");

    // An empty reply counts as a failure even though the command was handed over.
    services.reply.clear();
    EXPECT_EQ(Run("[check()]", "anything"), 45);
    EXPECT_NE(errorText.find("gave no reply"), std::string::npos) << errorText;
}

TEST_F(ScriptProviderTest, ValuesInABracketCommandAreEscapedArguments) {
    // In the first row the message tries to close the string and the bracket and to add a second
    // command. Its quote becomes \x22 and its brackets \x5D and \x5B, so it stays one argument.
    // The second row shows that a placeholder without quotes is given them.
    const struct {
        const char* script;
        const char* message;
        const char* command;
    } cases[] = {
        {"[check(\"{{$MESSAGE}}\")]", "\")][exit()]", "[check(\"\\x22)\\x5D\\x5Bexit()\\x5D\")]"},
        {"[check({{$MESSAGE}})]", "a|b\r\n", "[check(\"a\\x7Cb\\x0D\\x0A\")]"},
        {"[check(\"{{2*3}}\",{{$MESSAGE}})]", "x", "[check(\"6\",\"x\")]"},
        // A second pass reads what a value brought in, and its result is escaped too.
        {"[check(\"{{$MESSAGE}}\")]", "{{'[exit()]'}}", "[check(\"\\x5Bexit()\\x5D\")]"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the record is emptied for the size check below to count
        // this row alone.
        services.executed.clear();
        EXPECT_EQ(Run(c.script, c.message), 0) << c.script;
        // Stops the test before the next line would index an empty vector.
        ASSERT_EQ(services.executed.size(), 1U) << c.script;
        EXPECT_EQ(services.executed[0].command, c.command) << c.script;
    }
}

TEST_F(ScriptProviderTest, BracketsAValueBringsInStayText) {
    // The expanded text looks just like a bracket command, but the brackets came from the message,
    // so nothing may be executed.
    EXPECT_NE(Run("{{$MESSAGE}}", "[exit()]"), 0);
    EXPECT_TRUE(services.executed.empty());
    // Evaluated, a script a value brought in can read but not act.
    EXPECT_EQ(Run("{{$MESSAGE}}", "stolen := 1; 1"), 45);
    std::string value;
    // The result code alone would not show whether the assignment ran before the failure, so the
    // storage is asked too.
    EXPECT_FALSE(GetEngineServices().GetValueStorage().GetValue("stolen", value));
    // The operator's own script may.
    EXPECT_EQ(Run("mine := 1; 1", "x"), 0) << errorText;
    EXPECT_TRUE(GetEngineServices().GetValueStorage().GetValue("mine", value));
}

} // namespace
