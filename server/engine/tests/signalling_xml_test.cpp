// The signalling element of a call, through the real engine: the kinds from
// the source, the attributes in their order, an XML text kept or reduced to
// its root's text, and the one cut to the maximum length. Every element is
// also compared as a tree by Python's xml.etree.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/support/shell_output.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/page_call.h"
#include "server/model/signalling_xml.h"
#include "server/xml/xml_document.h"

namespace {

using namespace engine_test;

// One row for the outside comparison. The three fields are written as one tab-separated line with
// nothing escaped, so a tab or line end inside a field could not be told from a separator.
struct TreeCase {
    std::string label;
    std::string reply;
    std::string expected;
};

std::string CompareTrees(const std::vector<TreeCase>& cases, const std::string& folder) {
    const std::string file = folder + "/trees.txt";
    {
        // The stream lives in its own block so that it is closed, and the rows flushed to disk,
        // before the Python process opens the file.
        std::ofstream out(file, std::ios::binary);
        for (const TreeCase& c : cases) {
            out << c.label << '\t' << c.reply << '\t' << c.expected << '\n';
        }
    }
    // Error output is merged into the result, so a Python traceback also makes the text non-empty
    // and fails the caller's comparison with the empty string.
    return ShellOutput(std::string("timeout 30 /usr/bin/python3 ") + MOLTRANE_SOURCE_DIR +
                       "/server/engine/tests/support/xml_tree_compare.py " + file + " 2>&1");
}

std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. For the bytes C3 A4, C3
        // masks to C0 and counts, A4 masks to 80 and does not, which gives one character.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, const std::string& signSteps = "") {
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_signSteps = signSteps;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    // With priority 5 the expected elements carry no "p" attribute; the row that sets 1 expects
    // p="1".
    call->m_priority = 5;
    return call;
}

std::string Source(SpecialSource source) {
    return GetSpecialSourceText(static_cast<int>(source));
}

TEST(SignallingXml, KindsAttributesAndCutsAsTheTableGives) {
    SubmissionBench bench;
    struct Case {
        const char* label;
        std::function<void(CPageCall&)> prepare;
        // Counts the whole element, tags included, but never breaks the markup: the last row
        // allows 5 and still expects the complete empty element with its id.
        std::size_t maxLength;
        // "SID" stands for the call's short id; the exact text, attributes in order.
        std::string expected;
    };
    // Declared ahead of the table because one row captures it by reference. Cut to 160, the
    // opening tag takes 5 characters and the closing tag 6, which leaves 149 of the 300.
    const std::string longText(300, 'x');
    const Case cases[] = {
        {"gone",
         [](CPageCall& c) {
             c.m_source = Source(SpecialSource::Gone);
             c.m_noticeCode = 3;
             c.GetReceiver().m_signSteps = "123";
         },
         1000, "<gone reason=\"3\" id=\"SID\">Pump 3 failed</gone>"},
        {"plain", [](CPageCall&) {}, 1000, "<msg>Pump 3 failed</msg>"},
        {"plain, acknowledged", [](CPageCall& c) { c.GetReceiver().m_signSteps = "12"; }, 1000,
         "<msg id=\"SID\">Pump 3 failed</msg>"},
        {"level 7 counts as 1", [](CPageCall& c) { c.m_attributes.SetAt("SIGNALLING", "7"); }, 1000,
         "<msg>Pump 3 failed</msg>"},
        {"every msg attribute",
         [](CPageCall& c) {
             // The "y" attribute hangs on this value: "12" in an earlier row gives the id alone,
             // while "1&2" adds y="2".
             c.GetReceiver().m_signSteps = "1&2";
             c.m_priority = 1;
             // Hexadecimal is accepted, so "0x2" appears as s="2". Level 1, and 7 which counts as
             // 1, leaves the attribute out.
             c.m_attributes.SetAt("SIGNALLING", "0x2");
             // Quotes are escaped here because the subject lands in an attribute; in element text
             // the table expects them unchanged.
             c.m_attributes.SetAt("SUBJECT", "Hall \"B\" & C");
             c.m_optionMask = 6;
         },
         1000,
         "<msg id=\"SID\" y=\"2\" p=\"1\" s=\"2\" o=\"6\" u=\"Hall &quot;B&quot; &amp; "
         "C\">Pump 3 failed</msg>"},
        {"processing",
         [](CPageCall& c) {
             c.m_source = Source(SpecialSource::Processing);
             // Takes precedence over the receiver's name; the next row leaves it unset and gets
             // "Anna" instead.
             c.m_processorName = "Bert";
             c.GetReceiver().m_signSteps = "1";
         },
         1000, "<proc usr=\"Bert\" id=\"SID\">Pump 3 failed</proc>"},
        {"processing without a user",
         [](CPageCall& c) { c.m_source = Source(SpecialSource::Processing); }, 1000,
         "<proc usr=\"Anna\">Pump 3 failed</proc>"},
        {"option",
         [](CPageCall& c) {
             c.m_source = Source(SpecialSource::Option);
             c.m_optionValue = 4;
             c.m_optionState = 1;
             // An option element carries this text as its content, and the message text does not
             // appear at all.
             c.m_optionText = "yes";
             c.GetReceiver().m_signSteps = "1";
         },
         1000, "<option o=\"4\" result=\"1\" id=\"SID\">yes</option>"},
        {"login",
         [](CPageCall& c) {
             c.m_source = Source(SpecialSource::LogIn);
             // For a login the message text is the reason number, not content. The shift is joined
             // to the name with a dot, and the sign steps set below add no id.
             c.m_messageText = "2";
             c.GetReceiver().m_shift = "Night";
             c.GetReceiver().m_signSteps = "1";
         },
         1000, "<login reason=\"2\" usr=\"Anna.Night\" />"},
        {"logout",
         [](CPageCall& c) {
             c.m_source = Source(SpecialSource::LogOut);
             c.m_messageText = "0x10";
         },
         1000, "<logout reason=\"16\" usr=\"Anna\" />"},
        {"another document gives its root's text",
         [](CPageCall& c) { c.m_messageText = "<alarm><t>Inner</t> text</alarm>"; }, 1000,
         "<msg>Inner text</msg>"},
        {"the text is escaped", [](CPageCall& c) { c.m_messageText = "a < b & \"c\""; }, 1000,
         "<msg>a &lt; b &amp; \"c\"</msg>"},
        {"cut to the length", [&](CPageCall& c) { c.m_messageText = longText; }, 160,
         "<msg>" + std::string(149, 'x') + "</msg>"},
        {"below the bare element", [](CPageCall& c) { c.GetReceiver().m_signSteps = "1"; }, 5,
         "<msg id=\"SID\" />"},
    };
    std::vector<TreeCase> trees;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh call for each row keeps one row's changes out of the next. The surrounding
        // blanks and line end are there to be trimmed.
        CCountedObjectPtr<CPageCall> call = MakeCall("  Pump 3 failed \n");
        c.prepare(*call);
        const std::string got = BuildSignallingXml(kSignallingFromSource, *call, c.maxLength);
        std::string expected = c.expected;
        if (const auto at = expected.find("SID"); at != std::string::npos) {
            // The short id is known only once the call exists. Just the first placeholder is
            // replaced, so a row may hold no more than one.
            expected.replace(at, 3, call->GetShortCallId());
        }
        EXPECT_EQ(got, expected);
        trees.push_back({c.label, got, expected});
    }
    EXPECT_EQ(CompareTrees(trees, bench.folder.Path("")), "");
}

TEST(SignallingXml, KindsComeFromTheSourceAndAGivenElementStaysWhole) {
    SubmissionBench bench;
    const std::pair<SpecialSource, int> sources[] = {
        {SpecialSource::Gone, kSignallingGone},
        {SpecialSource::Option, kSignallingOption},
        {SpecialSource::Processing, kSignallingProcessing},
        {SpecialSource::LogIn, kSignallingLogIn},
        {SpecialSource::LogOut, kSignallingLogOut},
        {SpecialSource::System, kSignallingMessage},
    };
    for (const auto& [source, kind] : sources) {
        CCountedObjectPtr<CPageCall> call = MakeCall("x");
        call->m_source = Source(source);
        EXPECT_EQ(GetSignallingKind(*call), kind) << call->m_source;
    }
    CCountedObjectPtr<CPageCall> lower = MakeCall("x");
    lower->m_source = "<<gone>>"; // compared case-sensitively
    EXPECT_EQ(GetSignallingKind(*lower), kSignallingMessage);

    // A "msg" document comes back as it is, longer than the maximum too.
    const std::string given = "<msg p=\"9\">" + std::string(200, 'y') + "</msg>";
    CCountedObjectPtr<CPageCall> call = MakeCall(given);
    EXPECT_EQ(BuildSignallingXml(kSignallingFromSource, *call, 20), given);
    // A given kind overrides the source.
    call = MakeCall("Done");
    // The notice code was never set on this call, hence the reason 0.
    EXPECT_EQ(BuildSignallingXml(kSignallingGone, *call, 100), "<gone reason=\"0\">Done</gone>");
    // The cut counts characters, not bytes.
    std::string umlauts;
    for (int i = 0; i < 200; ++i) {
        umlauts += "\xC3\xA4";
    }
    call = MakeCall(umlauts);
    const std::string cut = BuildSignallingXml(kSignallingFromSource, *call, 100);
    // The tags take 11 characters, leaving 89 two-byte umlauts: 189 bytes in all, so a cut by
    // bytes would fail here.
    EXPECT_EQ(Characters(cut), 100U);
    EXPECT_EQ(cut.substr(0, 5), "<msg>");
}

TEST(SignallingXml, TheCallsMessageTextIsTheElementAtItsSignallingLength) {
    SubmissionBench bench;
    CCountedObjectPtr<CPageCall> call = MakeCall("Boiler " + std::string(400, 'z'), "77");
    EXPECT_EQ(call->GetMessageText(true, true), call->m_messageText); // length 0: plain
    // What a carrier of the SMS type (44) is handed by default: 160 at most.
    call->GetReceiver().m_providerType = 44;
    // Despite its name the field holds the maximum length here, not one of the kinds; 0 meant
    // plain text above.
    call->m_signallingKind = 160;
    const std::string sms = call->GetMessageText(true, true);
    EXPECT_EQ(Characters(sms), 160U);
    CXmlDocument document;
    // Parsing shows that the cut fell in the text and left the markup well formed.
    ASSERT_TRUE(document.LoadXml(sms)) << sms;
    EXPECT_EQ(document.GetName(), "msg");
    EXPECT_EQ(document.GetAttribute("", "id"), call->GetShortCallId());
    // The length is kept, and the plain text is asked for without it.
    EXPECT_EQ(call->m_signallingKind, 160);
    EXPECT_EQ(call->GetMessageText(true, false), call->m_messageText);
    // A text that already is XML goes as it is.
    call->m_messageText = "<note>n</note>";
    // Unlike BuildSignallingXml, which reduces a document with another root to its text, this path
    // returns the document untouched.
    EXPECT_EQ(call->GetMessageText(true, true), "<note>n</note>");
    EXPECT_EQ(call->GetOptionText(), "");
    call->m_optionText = "no";
    EXPECT_EQ(call->GetOptionText(), "no");
}

} // namespace
