// The narrow services the model calls before their subsystems exist: the
// telephone number, the XML document and the constant-only value store.
#include <gtest/gtest.h>

#include <sstream>

#include "base/scoped_lock.h"
#include "platform/archive.h"
#include "server/model/phone_number.h"
#include "server/model/provider_registry.h"
#include "server/model/value_storage.h"
#include "server/model/xml_document.h"

namespace {

TEST(PhoneNumber, DialStringsRelativeToTheOwnLocation) {
    const PhoneLocation berlin{"49", "30"};
    const struct {
        CPhoneNumber number;
        int mode;
        const char* prefix;
        const char* dial;
    } cases[] = {
        {{"49", "30", "12 34-5", false}, 0, "", "12 34-5"},
        {{"49", "30", "12 34-5", false}, 1, "0,", "0,12345"},
        {{"49", "89", "1234", false}, 0, "", "0891234"},
        {{"41", "44", "555,W1", false}, 2, "9", "90041445551"},
        {{"41", "44", "555 1", false},
         1,
         "",
         "004144555"
         "1"},
        {{"41", "44", "77", true}, 0, "", "77"}, // internal
        {{"", "", "4711", false}, 0, "", "4711"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dial);
        EXPECT_EQ(c.number.GetDialString(c.mode, c.prefix, berlin), c.dial);
    }
    CPhoneNumber templated("41", "44", "555", false);
    templated.SetTemplates("+E (F) G", "", "");
    EXPECT_EQ(templated.GetDialString(0, "", berlin), "+41 (44) 555");
    EXPECT_EQ(templated.ApplyTemplate("EFG-xG"), "4144555-x555");
}

TEST(PhoneNumber, CanonicalForm) {
    const PhoneLocation berlin{"49", "30"};
    EXPECT_EQ(CanonicalizeNumber("0041445", berlin), "+41445");
    EXPECT_EQ(CanonicalizeNumber("030123", berlin), "+4930123");
    EXPECT_EQ(CanonicalizeNumber("+4930", berlin), "+4930");
    EXPECT_EQ(CanonicalizeNumber("", berlin), "");
}

TEST(PhoneNumber, StatusRecordOrder) {
    CPhoneNumber number("49", "30", "1234", true);
    number.SetTemplates("I", "N", "L");
    std::stringstream stream;
    {
        CArchive out(stream, CArchive::Mode::Store);
        number.Store(out);
    }
    {
        // Number, area code, country code, flag, then the templates.
        CArchive in(stream, CArchive::Mode::Load);
        EXPECT_EQ(in.ReadString(), "1234");
        EXPECT_EQ(in.ReadString(), "30");
        EXPECT_EQ(in.ReadString(), "49");
        EXPECT_EQ(in.ReadUInt8(), 1);
        EXPECT_EQ(in.ReadString(), "I");
    }
    stream.clear();
    stream.seekg(0);
    CArchive in(stream, CArchive::Mode::Load);
    CPhoneNumber read;
    read.Load(in);
    EXPECT_EQ(read, number);
}

TEST(ProviderRegistry, UnknownTypesAndFailedCreation) {
    CServiceProviderInfoArray registry;
    EXPECT_FALSE(registry.Register(0, {}));
    registry.Register(3, {"Broken", 2, 4, []() -> std::unique_ptr<ServiceProvider> {
                              throw std::runtime_error("no device");
                          }});
    EXPECT_EQ(registry.Create(3), nullptr);
    EXPECT_EQ(registry.GetName(3), "");
    EXPECT_EQ(registry.GetDisplayText(3), "Broken");
    EXPECT_TRUE(registry.HasCapability(3, 2 | 8));
    EXPECT_FALSE(registry.HasCapability(3, 8));
    EXPECT_EQ(registry.GetLineKindMask(3), 4u);
    EXPECT_EQ(registry.Create(0), nullptr);
    EXPECT_EQ(registry.Create(9), nullptr);
    EXPECT_FALSE(registry.HasCapability(9, ~0u));
    EXPECT_EQ(registry.GetLineKindMask(9), 0u);
}

TEST(XmlDocument, BuildsWithPathsAndEscapes) {
    CXmlDocument xml("PageEvent");
    xml.SetAttribute("", "Type", "LogIn");
    xml.SetElementText("Target", "A&B <\"x\">");
    xml.SetElementInt("Call/Reason", -3);
    xml.SetElementText("Call/Id", "7");
    xml.SetElementText("Target", "Anna");
    EXPECT_EQ(xml.GetXml(), "<PageEvent Type=\"LogIn\"><Target>Anna</Target>"
                            "<Call><Reason>-3</Reason><Id>7</Id></Call></PageEvent>");
    CXmlDocument escaped("R");
    escaped.SetAttribute("", "a", "1<2 & 'q'");
    EXPECT_EQ(escaped.GetXml(), "<R a=\"1&lt;2 &amp; &apos;q&apos;\"/>");
    CXmlDocument empty;
    EXPECT_FALSE(empty.SetElementText("A", "x"));
    EXPECT_EQ(empty.GetXml(), "");
}

TEST(XmlDocument, ParsesDocumentsAndRefusesMalformedText) {
    CXmlDocument xml("<?xml version=\"1.0\"?>\n<!-- c --><M k='v &amp; w'><T>a&#x41;&#66;"
                     "<![CDATA[<raw>]]></T><E/></M>\n");
    EXPECT_EQ(xml.GetRootName(), "M");
    std::string text;
    ASSERT_TRUE(xml.GetElementText("T", text));
    EXPECT_EQ(text, "aAB<raw>");
    ASSERT_TRUE(xml.GetAttribute("", "k", text));
    EXPECT_EQ(text, "v & w");

    const char* malformed[] = {
        "",
        "plain text",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "<a x=1/>",
        "<a x='1' x='2'/>",
        "<a>&bogus;</a>",
        "<a>&#0;</a>",
        "<a>x</a>y",
        "<!DOCTYPE a><a/>",
        "<a b='<'/>",
        "<1a/>",
        "<a><!-- </a>",
        "<a><![CDATA[x</a>",
        "<a>&#xD800;</a>",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        CXmlDocument document;
        EXPECT_FALSE(document.LoadXml(text));
        EXPECT_EQ(document.GetXml(), "");
    }
    // Deep nesting is refused, not followed down the stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        deep += "<a>";
    }
    CXmlDocument document;
    EXPECT_FALSE(document.LoadXml(deep));
}

TEST(ModelValueStorage, ConditionsRunInFullAndPrefixValuesWithoutSideEffects) {
    ConstantValueStorage store; // the standalone services' store: the script engine's
    ScopedLock evaluation(store.GetEvaluationLock());
    store.SetVariable("$LEVEL", "7");
    std::int32_t value = 0;
    EXPECT_TRUE(store.EvaluateInt("$LEVEL > 5 AND $LEVEL < 9", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(store.EvaluateInt("seen := 1; 0", value)); // a configured condition may act
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(store.EvaluateInt("$LEVEL > (", value));
    EXPECT_EQ(store.GetLastErrorText().rfind("Syntaxfehler @", 0), 0u) << store.GetLastErrorText();
    std::string text;
    std::string error;
    EXPECT_TRUE(store.EvaluateText("$LEVEL * 2", text, error));
    EXPECT_EQ(text, "14");

    store.SetVariable("$NAME", "Anna");
    store.SetVariableInt("$N", -5);
    std::string expanded = "Hi {{ $NAME }}, {{$N}} {{1+1}} {{x := 1}}{{open";
    EXPECT_TRUE(store.HasExpression(expanded));
    store.ExpandText(expanded, false, 1);
    EXPECT_EQ(expanded, "Hi Anna, -5 2 {{open");
    EXPECT_FALSE(store.HasExpression(expanded));
    EXPECT_FALSE(store.GetValue("x", text)); // an expanded value never acts
    store.RemoveVariable("$NAME");
    EXPECT_FALSE(store.GetValue("$NAME", text));
}

} // namespace
