// The send commands and target specifications: every field of send and
// send2 reaches the submission, malformed arguments submit nothing, a
// target specification's number is checked before a job is made, and a
// specification whose receiver acts on the server comes only from whoever
// may operate it.
#include <gtest/gtest.h>

#include <cstdio>

#include "server/engine/target_spec.h"
#include "server/engine/tests/support/engine_fakes.h"
#include "server/engine/tests/support/submission_bench.h"

namespace {

using engine_test::EngineFixture;

const COleDateTime kNow(2026, 3, 1, 12, 0, 0);

std::string Execute(EngineFixture& f, const std::string& text) {
    return f.handler.ExecuteCommand(0x03000001, "NET:127.0.0.1", text);
}

class Defaults : public IProviderNumberDefaults {
public:
    bool GetNumberDefaults(int type, std::string& country, std::string& prefix) override {
        if (type != 7) {
            return false;
        }
        country = "49";
        prefix = "151";
        return true;
    }
};

TEST(TargetSpec, Fields) {
    const struct {
        const char* text;
        bool valid;
        const char* name;
        int type;
        const char* country;
        const char* area;
        const char* subscriber;
        bool internal;
        const char* sign;
    } cases[] = {
        {"Otto:29:1234567:77", true, "Otto", 7, "", "170", "1234567", false, "77"},
        {"Otto:0:555:", true, "Otto", 28, "", "", "555", false, ""},
        {"Otto:7:40 1234:1", true, "Otto", 7, "", "40", "1234", false, "1"},
        {"Otto:8:1234:1", true, "Otto", 8, "", "172", "1234", false, "1"},
        {"Otto:30:40 1234:1", true, "Otto", 8, "", "173", "1234", false, "1"},
        {"Otto:12: -49 30 1234 :1", true, "Otto", 12, "49", "30", "1234", true, "1"},
        {"A:B:C:12:99:s", true, "A:B:C", 12, "", "", "99", false, "s"},
        {"Otto:12:abc:1", true, "Otto", 12, "", "", "abc", false, "1"},
        {"Otto:12:1234", false, "", 0, "", "", "", false, ""},
    };
    for (const auto& c : cases) {
        CTargetSpec spec;
        ParseTargetSpec(spec, c.text);
        EXPECT_EQ(spec.valid, c.valid) << c.text;
        EXPECT_EQ(spec.name, c.name) << c.text;
        EXPECT_EQ(spec.type, c.type) << c.text;
        EXPECT_EQ(spec.countryCode, c.country) << c.text;
        EXPECT_EQ(spec.areaCode, c.area) << c.text;
        EXPECT_EQ(spec.subscriberNumber, c.subscriber) << c.text;
        EXPECT_EQ(spec.internalNumber, c.internal) << c.text;
        EXPECT_EQ(spec.signCode, c.sign) << c.text;
        EXPECT_EQ(spec.fullText, c.valid ? c.text : "") << c.text;
    }
}

TEST(TargetSpec, ProviderDefaultsFillMissingCodes) {
    Defaults defaults;
    CTargetSpec spec;
    // Type 41 takes its area code from the table, the registry gives no country.
    ParseTargetSpec(spec, "Otto:41:1234:1", &defaults);
    EXPECT_EQ(spec.areaCode, "179");
    ParseTargetSpec(spec, "Otto:29:1234:1", &defaults);
    EXPECT_EQ(spec.areaCode, "170");
    EXPECT_EQ(spec.countryCode, "49");
}

TEST(TargetSpec, DialAlphabet) {
    const struct {
        const char* text;
        bool dialable;
    } cases[] = {
        {"O:12:49 30 12345:1", true},
        {"O:12:+4930*12#,W1:1", true},
        {"O:12:1234;ATH:1", false},
        {"O:12:12\r\nATZ:1", false},
        {"O:12:1234 &F0:1", false},
        {"O:12::1", false},
        {"O:12:12345678901234567890123456789012345678901234567890123456789012345:1", false},
    };
    for (const auto& c : cases) {
        CTargetSpec spec;
        ParseTargetSpec(spec, c.text);
        ASSERT_TRUE(spec.valid) << c.text;
        EXPECT_EQ(HasDialableNumber(spec), c.dialable) << c.text;
    }
}

TEST(SendCommand, FieldsReachTheSubmission) {
    EngineFixture f;
    EXPECT_EQ(Execute(f, "[send(E|Otto|Hello|4711|voice|x|y|2026-03-02 08:30:00)]"), "1001");
    EXPECT_EQ(Execute(f, "[send(G|Shift A||||||)]"), "1002");
    EXPECT_EQ(Execute(f, "[send(*|Otto||4711|voice.wav|||)]"), "1003");
    EXPECT_EQ(Execute(f, "[send(S|Otto:29:1234567:77|Hi|||||)]"), "1004");
    EXPECT_EQ(Execute(f, "[send(E|Otto|x|||||||more|fields)]"), "1005");
    ASSERT_EQ(f.engine.submissions.size(), 5U);
    const struct {
        std::uint32_t clientId;
        const char* road;
    } roads[] = {{0x02000001, "DDE"},
                 {0x04000001, "Pipe"},
                 {0x01000001, "COM"},
                 {0x05000001, "Script"},
                 {0, "DDE"}};
    for (const auto& road : roads) {
        (void)f.handler.ExecuteCommand(road.clientId, "x", "[send(E|Otto|Hi|||||)]");
        EXPECT_EQ(f.engine.submissions.back().source, road.road) << road.clientId;
    }
    f.engine.submissions.resize(5);
    const MessageSubmission& first = f.engine.submissions[0];
    EXPECT_TRUE(first.automatic);
    // The trigger is the road the command came by: these came over TCP.
    EXPECT_EQ(first.source, "NET");
    EXPECT_EQ(first.clientId, "");
    EXPECT_EQ(first.target, "Otto");
    EXPECT_EQ(first.priority, 0);
    EXPECT_EQ(first.text, "Hello");
    EXPECT_EQ(first.numericText, "4711");
    EXPECT_EQ(first.sendTime, COleDateTime(2026, 3, 2, 8, 30, 0));
    EXPECT_FALSE(first.targetSpec.has_value());
    EXPECT_EQ(f.engine.submissions[1].sendTime, kNow);
    EXPECT_EQ(f.engine.submissions[2].text, "voice.wav");
    const MessageSubmission& spec = f.engine.submissions[3];
    EXPECT_EQ(spec.target, "Otto:29:1234567:77");
    ASSERT_TRUE(spec.targetSpec.has_value());
    EXPECT_EQ(spec.targetSpec->type, 7);
    EXPECT_EQ(spec.targetSpec->areaCode, "170");
}

TEST(SendCommand, RefusedFormsSubmitNothing) {
    EngineFixture f;
    for (const char* text : {
             "[send(E|Otto|Hello|||)]",                // six fields
             "[send(S|Otto:1234|Hi|||||)]",            // too few colons
             "[send(S|Otto:7:1234;ATD999:1|Hi|||||)]", // not a dial string
             "[send2(Otto,Hello)]",                    // no quotes
             "[send2(\"Otto\")]",
         }) {
        EXPECT_EQ(Execute(f, text), "") << text;
    }
    EXPECT_TRUE(f.engine.submissions.empty());
    // Kind E hands a target specification on unchecked; the submission resolves it.
    EXPECT_EQ(Execute(f, "[send(E|Otto:1234|Hi|||||)]"), "1001");
    // What the submission refuses is the empty reply.
    f.engine.activated = false;
    EXPECT_EQ(Execute(f, "[send(E|Otto|Hi|||||)]"), "");
}

TEST(Send2Command, LongAndShortForms) {
    EngineFixture f;
    EXPECT_EQ(Execute(f, "[send2(\"Otto\",\"Hello\",\"4711\",7,\"Plant 1\",\"C-17\","
                         "2026-03-02 08:30:00)]"),
              "1001");
    EXPECT_EQ(Execute(f, "[send2(\"Otto\",\"Hello\")]"), "1002");
    EXPECT_EQ(Execute(f, "[send2(\"Otto\",\"Hi\",\"\",,\"\",\"\",)]"), "1003");
    // A time that does not parse sends now.
    EXPECT_EQ(Execute(f, "[send2(\"Otto\",\"Hi\",\"\",5,\"\",\"\",not a time)]"), "1004");
    ASSERT_EQ(f.engine.submissions.size(), 4U);
    EXPECT_EQ(f.engine.submissions[3].sendTime, kNow);
    const MessageSubmission& full = f.engine.submissions[0];
    EXPECT_EQ(full.target, "Otto");
    EXPECT_EQ(full.text, "Hello");
    EXPECT_EQ(full.numericText, "4711");
    EXPECT_EQ(full.priority, 7);
    EXPECT_EQ(full.source, "Plant 1");
    EXPECT_EQ(full.clientId, "C-17");
    EXPECT_EQ(full.sendTime, COleDateTime(2026, 3, 2, 8, 30, 0));
    for (const std::size_t i : {1U, 2U}) {
        const MessageSubmission& m = f.engine.submissions[i];
        EXPECT_EQ(m.priority, 0);
        EXPECT_EQ(m.source, "NET");
        EXPECT_EQ(m.clientId, "");
        EXPECT_EQ(m.sendTime, kNow);
    }
}

// Every road a command comes by, each type of receiver made on the spot:
// those that run a script, write a file, send a net message, fill a queue
// or print are refused unless the caller may operate the server.
TEST(AdHocTargets, ThoseActingOnTheServerOnlyFromWhoMayOperateIt) {
    const struct {
        const char* name;
        std::uint32_t clientId;
        const char* password; // set in the handler and given as the prefix
        bool operates;
    } roads[] = {
        {"TCP", 0x03000001, "", false},
        {"DDE", 0x02000001, "", false},
        {"command pipe", 0x04000001, "", true},
        {"TCP with the password", 0x03000001, "pw", true},
    };
    const struct {
        int type;
        bool guarded;
    } types[] = {{51, true}, {53, true},         {78, true}, {105, true},
                 {3, true},  {51 + 65536, true}, {7, false}, {44, false}};
    const char* xmlForm = "<PageCmd Name=\"Send\"%s><Target>Run:%d:4711:</Target>"
                          "<MessageText>Hi</MessageText></PageCmd>";
    const char* forms[] = {
        "[send(S|Run:%d:4711:|Hi|||||)]",
        "[send(E|Run:%d:4711:|Hi|||||)]",
        "[send2(\"Run:%d:4711:\",\"Hi\")]",
        xmlForm,
    };
    for (const auto& road : roads) {
        engine_test::SubmissionBench bench;
        const std::string password = road.password;
        if (!password.empty()) {
            ASSERT_TRUE(bench.engine->GetCommandHandler().SetPassword(password));
        }
        for (const auto& type : types) {
            for (const char* form : forms) {
                char text[256];
                const bool xml = form[0] == '<';
                if (xml) {
                    const std::string attribute =
                        password.empty() ? "" : " Password=\"" + password + "\"";
                    std::snprintf(text, sizeof text, form, attribute.c_str(), type.type);
                } else {
                    std::snprintf(text, sizeof text, form, type.type);
                }
                const std::string command =
                    !xml && !password.empty() ? password + "@" + text : std::string(text);
                const int jobs = bench.engine->GetJobArray().GetCount();
                const std::string reply = bench.engine->ExecuteCommand(road.clientId, "x", command);
                const bool taken = !type.guarded || road.operates;
                SCOPED_TRACE(std::string(road.name) + ": " + command + " -> " + reply);
                EXPECT_EQ(bench.engine->GetJobArray().GetCount(), jobs + (taken ? 1 : 0));
                if (!xml) {
                    EXPECT_EQ(reply.empty(), !taken);
                }
            }
        }
    }
}

TEST(AdHocTargets, ConfiguredReceiversAndTheServersOwnMessagesAreUnchanged) {
    engine_test::SubmissionBench bench;
    (void)bench.AddReceiver("File", 53);
    (void)bench.AddReceiver("Run:51:4711:", 51); // a name, but it reads as a specification
    EXPECT_FALSE(bench.engine->ExecuteCommand(0x03000001, "x", "[send(E|File|Hi|||||)]").empty());
    EXPECT_TRUE(
        bench.engine->ExecuteCommand(0x03000001, "x", "[send(E|Run:51:4711:|Hi|||||)]").empty());
    // No caller: a follow-up or a system event of the server itself.
    EXPECT_NE(bench.Submit("Run:51:4711:", "Hi"), "<error>");
    // Without a number the job takes the text as a name, not as a receiver.
    EXPECT_FALSE(
        bench.engine->ExecuteCommand(0x03000001, "x", "[send(E|Run:51::|Hi|||||)]").empty());
    EXPECT_EQ(bench.engine->GetJobArray().GetCount(), 3);
}

} // namespace
