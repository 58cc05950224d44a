// The bracket command language: the password prefix, splitting at "][" and
// joining replies, the bracket and assignment forms, the order and rules of
// the command words, the rights asked for each, and the command log.
#include <gtest/gtest.h>

#include "server/engine/command_handler.h"
#include "server/engine/xml_commands.h"
#include "server/engine/tests/support/engine_fakes.h"

namespace {

using engine_test::EngineFixture;

// Runs one text straight through the fixture's handler, with no queue in between, and returns the
// joined reply. The id has 3 in its high byte, the kind that client names show as NET, so whatever
// goes through this helper counts as a network client. A test that needs another kind, such as the
// pipe client below, calls ExecuteCommand itself.
std::string Execute(EngineFixture& f, const std::string& text) {
    return f.handler.ExecuteCommand(0x03000001, "NET:127.0.0.1", text);
}

// Tests the frame of a check reply and leaves the text between open. The last digit follows the
// engine's activation: 1 here, 0 once the test below clears `activated`.
bool IsCheckReply(const std::string& reply) {
    return reply.rfind("Moltrane ", 0) == 0 && reply.find(" * ") != std::string::npos &&
           reply.size() > 2 && reply.substr(reply.size() - 2) == ";1";
}

TEST(CommandHandler, CheckInAnyCaseWithTextAround) {
    EngineFixture f;
    for (const char* text : {"[check()]", "[CHECK()]", "xx [Check()] yy"}) {
        EXPECT_TRUE(IsCheckReply(Execute(f, text))) << text;
    }
    f.engine.activated = false;
    const std::string reply = Execute(f, "[check(companion 1)]");
    EXPECT_EQ(reply.substr(reply.size() - 2), ";0");
    // A check-in clears companion failures: a network client without the
    // command password answers, but its check-in does not count.
    EXPECT_TRUE(f.engine.checkIns.empty());
    (void)f.handler.ExecuteCommand(0x04000001, "PIPE:", "[check(companion 2)]");
    // The pipe client's check-in counts although no password is set yet; the network client's
    // "companion 1" did not.
    EXPECT_EQ(f.engine.checkIns, std::vector<std::string>{"companion 2"});
    // From here a password exists, and the prefix decides for a network client: "companion 3" is
    // added, the bare "companion 4" is not.
    ASSERT_TRUE(f.handler.SetPassword("secret"));
    (void)Execute(f, "secret@[check(companion 3)]");
    (void)Execute(f, "[check(companion 4)]");
    EXPECT_EQ(f.engine.checkIns, (std::vector<std::string>{"companion 2", "companion 3"}));
}

TEST(CommandHandler, SplitsAtBracketsAndJoinsNonEmptyReplies) {
    EngineFixture f;
    // Taken once as the yardstick: the comparisons below need two checks in the same state to give
    // the same text.
    const std::string check = Execute(f, "[check()]");
    EXPECT_EQ(Execute(f, "[check()][check()]"), check + "\r\n" + check);
    // delete answers empty (no log list yet): nothing before check, a CR LF after it.
    EXPECT_EQ(Execute(f, "[delete()][check()]"), check);
    EXPECT_EQ(Execute(f, "[check()][delete()]"), check + "\r\n");
}

// A cut falls at "][", but a send's message field may hold the same two characters. In the second
// case the first "][" separates two commands, while the second lies inside the text "a][b" and
// must stay. The "])" of the nested brackets in the last case is no cut either.
TEST(CommandHandler, SendFieldsKeepTheirBrackets) {
    const struct {
        const char* text;
        std::vector<std::string> commands;
    } cases[] = {
        {"[send(E|Otto|a][b|||||)]", {"[send(E|Otto|a][b|||||)]"}},
        {"[check()][send(E|Otto|a][b|||||)]", {"[check()]", "[send(E|Otto|a][b|||||)]"}},
        // The counters restart per command, so a second send is protected too.
        {"[send(E|A|x|||||)][send(E|B|a][b|||||)]",
         {"[send(E|A|x|||||)]", "[send(E|B|a][b|||||)]"}},
        {"[a([b])][c()]", {"[a([b])]", "[c()]"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCommandHandler::SplitCommands(c.text), c.commands) << c.text;
    }
    // Splitting alone does not show that the field survives, so the same text also runs through
    // the whole handler and must reach the submission unshortened.
    EngineFixture f;
    EXPECT_EQ(Execute(f, "[send(E|Otto|a][b|||||)]"), "1001");
    EXPECT_EQ(f.engine.submissions.at(0).text, "a][b");
}

// The prefix is compared with regard to case, and an "@" inside the arguments does not stand in
// for it: "[check(a@b)]" is refused. With no password set, whatever precedes the "@" is accepted
// and dropped.
TEST(CommandHandler, PasswordPrefix) {
    const struct {
        const char* password;
        const char* text;
        bool runs;
    } cases[] = {
        {"s3cret", "s3cret@[check()]", true},
        {"s3cret", "S3CRET@[check()]", false},
        {"s3cret", "other@[check()]", false},
        {"s3cret", "[check()]", false},
        {"s3cret", "[check(a@b)]", false},
        {"", "anything@[check()]", true},
        {"", "[check()]", true},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that neither the password nor log entries carry over and
        // the log count starts at zero.
        EngineFixture f;
        ASSERT_TRUE(f.handler.SetPassword(c.password));
        f.handler.SetLogCommands(true);
        // An accepted check answers with text, so an empty reply means that the command was
        // refused.
        EXPECT_EQ(!Execute(f, c.text).empty(), c.runs) << c.password << " " << c.text;
        // A refused prefix writes no log entry; an accepted one is logged without it.
        ASSERT_EQ(f.engine.log.size(), c.runs ? 1U : 0U) << c.text;
        if (c.runs) {
            EXPECT_EQ(f.engine.log[0].command.find('@'), std::string::npos) << c.text;
        }
    }
}

// Only a prefix in front of the command may be cut. The "@" in the second case belongs to a quoted
// argument, so that text must come back whole.
TEST(CommandHandler, TracesAndLogsSeeNoPassword) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"s3cret@[check()]", "[check()]"},
        {"[send2(\"a@b\",\"x\")]", "[send2(\"a@b\",\"x\")]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutCommandPassword(c.text), c.shown) << c.text;
    }
}

// A command document carries the command password in its root's attribute
// "Password"; the prefix form no longer carries documents.
TEST(CommandHandler, XmlDocumentsNeedThePasswordAttribute) {
    // A refused document is answered under its own name, Sign with 0 and Check with an empty
    // element. The prefixed document and the lower-case root get the empty text instead, and the
    // log expectation below is derived from that difference.
    const struct {
        const char* password;
        const char* text;
        bool runs;
        const char* reply;
    } cases[] = {
        {"s3cret", "<PageCmd Name=\"Sign\" Password=\"s3cret\"/>", true, "ok"},
        {"s3cret", "<PageCmd Name=\"Sign\" Password='s3cret'><Code>1</Code></PageCmd>", true, "ok"},
        {"s3cret", "<PageCmd Name=\"Sign\"/>", false, "<PageResult Name=\"Sign\">0</PageResult>"},
        {"s3cret", "<PageCmd Name=\"Check\" Password=\"S3CRET\"/>", false,
         "<PageResult Name=\"Check\"/>"},
        {"s3cret", "<PageCmd Name=\"Check\" Password=\"\"/>", false,
         "<PageResult Name=\"Check\"/>"},
        {"s3cret", "s3cret@<PageCmd Name=\"Check\"/>", false, ""},
        {"s3cret", "<pagecmd Name=\"Check\" Password=\"s3cret\"/>", false, ""},
        {"", "<PageCmd Name=\"Check\" Password=\"anything\"/>", true, "ok"},
        {"", "<PageCmd Name=\"Check\"/>", true, "ok"},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        // The engine's reply is fixed to "ok", so that text can only come from a document that
        // reached the engine; a refusal is answered without calling it.
        f.engine.xmlReply = "ok";
        ASSERT_TRUE(f.handler.SetPassword(c.password));
        f.handler.SetLogCommands(true);
        EXPECT_EQ(Execute(f, c.text), c.reply) << c.text;
        EXPECT_EQ(f.engine.xmlCommands.size(), c.runs ? 1U : 0U) << c.text;
        // Refused documents leave no command-log entry; none shows the attribute.
        const bool logged = c.runs || c.reply[0] == '\0';
        // The lower-case root shows the rule best: it runs nothing and answers nothing, yet it
        // leaves one entry, and that entry too must lack the attribute.
        ASSERT_EQ(f.engine.log.size(), logged ? 1U : 0U) << c.text;
        if (logged) {
            EXPECT_EQ(f.engine.log[0].command.find("Password"), std::string::npos) << c.text;
        }
    }
}

// The attribute is removed together with the white space before it, whatever surrounds the equals
// sign, and its value ends at the same kind of quote that opened it, so 'a"b' goes as a whole. A
// child element named Password stays. When the closing quote is missing, everything from the
// attribute on is dropped, so no part of the value is shown.
TEST(CommandHandler, TracesAndLogsSeeNoPasswordAttribute) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"<PageCmd Name=\"Send\" Password=\"pw\"/>", "<PageCmd Name=\"Send\"/>"},
        {"<PageCmd Password = 'a\"b' Name=\"Send\"/>", "<PageCmd Name=\"Send\"/>"},
        {"<PageCmd\nPassword=\"pw\"><Password>x</Password></PageCmd>",
         "<PageCmd><Password>x</Password></PageCmd>"},
        {"<PageCmd Password=\"unclosed/>", "<PageCmd"},
        {"<PageCmd a=\"x@y\"/>", "<PageCmd a=\"x@y\"/>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutXmlPassword(c.text), c.shown) << c.text;
    }
}

TEST(CommandHandler, CommandLogRecordsEmptyResults) {
    EngineFixture f;
    f.handler.SetLogCommands(true);
    (void)Execute(f, "[check()]");
    (void)Execute(f, "[nosuchcommand()]");
    ASSERT_EQ(f.engine.log.size(), 2U);
    // An answered command is logged with code 0 and no result text; the reply itself is not copied
    // into the entry.
    EXPECT_EQ(f.engine.log[0].code, 0);
    EXPECT_EQ(f.engine.log[0].resultText, "");
    EXPECT_EQ(f.engine.log[0].clientName, "NET:127.0.0.1");
    // The unknown word gives an empty reply, and that alone turns the entry into code 4 with an
    // explaining text.
    EXPECT_EQ(f.engine.log[1].code, 4);
    EXPECT_EQ(f.engine.log[1].resultText, "CCommandHandler::ExecuteCommand: Result empty.");
    EXPECT_EQ(f.engine.log[1].command, "[nosuchcommand()]");
}

// The error reply depends on the command word: setup and gettypeenabled answer "0" where the other
// rows answer nothing. One fixture serves all rows, so a new row must not leave state behind that
// a later row depends on.
TEST(CommandHandler, MalformedTextsAndCommandsWithoutTheirNeighbourAnswerTheirErrorReply) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* reply;
    } cases[] = {
        {"", ""},
        {"[check(", ""},
        {"check()]", ""},
        {"[ch eck()]", ""},
        {"[nosuch()]", ""},
        {"Shift=2", ""},     // no item to set yet
        {"[setup(R)]", "0"}, // no application to open a dialog
        {"[setup(r)]", "0"}, // no setup code
        {"[delete(x)]", ""}, // no row for the argument
        {"[reloadsettings(1)]", ""},
        {"[reloadsettings()]", ""}, // no application
        {"[sign(42)]", ""},
        {"[exit()]", ""},
        {"[setlang(1)]", ""},
        {"[gettypeenabled(7)]", "0"}, // no registry
        {"[gettypename(7)]", ""},
        {"[getvalue(System.Shift)]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Execute(f, c.text), c.reply) << c.text;
    }
    EXPECT_TRUE(f.engine.submissions.empty());
}

TEST(CommandHandler, EveryCommandAsksTheRightsObject) {
    EngineFixture f;
    // The fake refuses by command word, not by right. The refused words still answer in their own
    // form, which is "0" for setup and empty for the others.
    f.rights.refused = {"send", "send2", "writedump", "check", "setup"};
    EXPECT_EQ(Execute(f, "[send(E|Otto|text|||||)]"), "");
    EXPECT_EQ(Execute(f, "[send2(\"Otto\",\"text\")]"), "");
    EXPECT_EQ(Execute(f, "[writedump()]"), "");
    EXPECT_EQ(Execute(f, "[check()]"), "");
    EXPECT_EQ(Execute(f, "[setup(R)]"), "0");
    EXPECT_TRUE(f.engine.submissions.empty());
    const struct {
        const char* text;
        CommandRight right;
    } asked[] = {
        {"[abort()]", CommandRight::AbortCalls},   {"[signid(3)]", CommandRight::Acknowledge},
        {"[exit(1)]", CommandRight::CloseServer},  {"[settarget(x)]", CommandRight::Targets},
        {"[setshift(2)]", CommandRight::SetShift}, {"[gettarget(x)]", CommandRight::Targets},
    };
    for (const auto& c : asked) {
        // Cleared for each row, because earlier commands have left their questions here; the count
        // of one then shows that a command asks exactly once. Reading a target asks for the same
        // right as setting it.
        f.rights.asked.clear();
        (void)Execute(f, c.text);
        ASSERT_EQ(f.rights.asked.size(), 1U) << c.text;
        EXPECT_EQ(f.rights.asked[0].second, c.right) << c.text;
    }
}

// Without a password even exit is open to an anonymous caller. Once one is set, the mask picks
// what it guards: with bit 10 alone, exit is refused while send still passes.
TEST(CommandHandler, PasswordRightsGrantWhatThePasswordGuards) {
    CPassword password;
    CPasswordCommandRights open(password);
    CommandCaller anonymous;
    EXPECT_TRUE(open.MayRun(anonymous, "exit", CommandRight::CloseServer));
    ASSERT_TRUE(password.SetPassword("s3cret"));
    password.SetProtectionMask(1U << 10);
    // Built after the password and mask have changed, so the result does not depend on whether an
    // existing rights object notices such changes.
    CPasswordCommandRights guarded(password);
    EXPECT_FALSE(guarded.MayRun(anonymous, "exit", CommandRight::CloseServer));
    EXPECT_TRUE(guarded.MayRun(anonymous, "send", CommandRight::SendMessage));
    // The final `true` marks the caller as authenticated, which lifts the refusal of the same
    // command.
    CommandCaller authenticated{1, "NET:x", true};
    EXPECT_TRUE(guarded.MayRun(authenticated, "exit", CommandRight::CloseServer));
}

TEST(CommandHandler, WriteDumpWritesAReport) {
    EngineFixture f;
    // Only the success reply is tested; the report's content is not read.
    EXPECT_EQ(Execute(f, "[writedump()]"), "1");
}

// The text holds ")]" three times, the first of them inside the quoted message. Ending the
// arguments there would cut the message to "a"; instead it arrives whole, and the tail behind its
// closing quote does not reach it.
TEST(CommandHandler, ArgumentsRunToTheLastClosingBracket) {
    EngineFixture f;
    EXPECT_EQ(Execute(f, "[send2(\"Otto\",\"a)] b\")] tail)]"), "1001");
    EXPECT_EQ(f.engine.submissions.at(0).text, "a)] b");
}

} // namespace
