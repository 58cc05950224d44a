// The XML document classes: paths and their modes, texts and integers,
// writing, and what the parser refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/xml/xml_document.h"

namespace {

TEST(XmlDocument, FindsCreatesAndAppendsByPath) {
    CXmlDocument xml("PageEvent");
    // Never loaded: finds give defaults and create nothing.
    EXPECT_EQ(xml.GetElementText("A", "dflt"), "dflt");
    EXPECT_EQ(xml.GetElementInt("A", 7), 7);
    EXPECT_EQ(xml.GetXml(), "");
    ASSERT_TRUE(xml.SetElementText("A/B", "one"));
    ASSERT_TRUE(xml.SetElementText("A/B", "two")); // found: only the text changes
    (void)xml.AppendNode("A/B").SetText("three");  // always a new A with a new B
    ASSERT_TRUE(xml.SetAttribute("", "Type", "LogIn"));
    ASSERT_TRUE(xml.SetElementInt("N", -3));
    EXPECT_EQ(xml.GetXml(), "<PageEvent Type=\"LogIn\"><A><B>two</B></A><A><B>three</B></A>"
                            "<N>-3</N></PageEvent>");
    EXPECT_EQ(xml.GetElementText("A/B"), "two");
    EXPECT_EQ(xml.GetElementText("A[2]/B"), "three");
    EXPECT_EQ(xml.GetElementInt("N"), -3);

    // An absent text removes the element; a handle to it stays usable.
    const CXmlNode removed = xml.GetNode("N");
    ASSERT_TRUE(xml.SetElementText("N", std::nullopt));
    EXPECT_TRUE(xml.GetNode("N").IsEmpty());
    EXPECT_EQ(removed.GetName(), "N");
    // Replacing a text keeps handles of the old children alive too.
    const CXmlNode child = xml.GetNode("A/B");
    ASSERT_TRUE(xml.SetElementText("A", "flat"));
    EXPECT_EQ(child.GetText(), "two");

    // Integers follow C rules; an existing empty element is not missing.
    CXmlDocument numbers("<R><O>010</O><H>0x10</H><L>abc</L><E/></R>");
    EXPECT_EQ(numbers.GetElementInt("O"), 8);
    EXPECT_EQ(numbers.GetElementInt("H"), 16);
    EXPECT_EQ(numbers.GetElementInt("L", 5), 0);
    EXPECT_EQ(numbers.GetElementText("E", "dflt"), "");
    EXPECT_EQ(numbers.GetElementText("Missing"), "");

    // Nodes: child paths, attributes, children counted as appended.
    CXmlNode root = numbers.GetNode("");
    ASSERT_TRUE(root.SetChildText("S/T", "x"));
    ASSERT_TRUE(root.SetAttributeInt("S", "n", 4));
    EXPECT_FALSE(root.SetAttribute("Missing", "n", "1"));
    EXPECT_EQ(root.GetAttributeInt("S", "n"), 4);
    EXPECT_EQ(root.GetAttribute("S", "m", "none"), "none");
    EXPECT_EQ(root.GetChildText("S/T"), "x");
    EXPECT_EQ(root.AppendChild("S").GetName(), "S");
    CXmlMessageElementArray nodes;
    nodes.push_back(root);
    EXPECT_EQ(numbers.GetChildNodes("", nodes), 6);
    EXPECT_EQ(nodes.size(), 7U);
    EXPECT_EQ(CXmlNode().GetText("d"), "d");
    EXPECT_FALSE(CXmlNode().SetAttribute("", "a", "b"));

    // No root name: nothing can be written.
    CXmlDocument empty;
    EXPECT_FALSE(empty.SetElementText("A", "x"));
    EXPECT_TRUE(empty.AppendNode("A").IsEmpty());
    EXPECT_FALSE(CXmlDocument("PageEvent").SetElementText("bad name", "x"));
}

TEST(XmlDocument, WritesOneLineAndCharacterReferences) {
    CXmlDocument xml("R");
    ASSERT_TRUE(xml.SetAttribute("", "a", "1<2 & \"q\"\tline\nnext"));
    ASSERT_TRUE(xml.SetElementText("T", "first\r\nsecond <b>"));
    (void)xml.AppendNode("E");
    (void)xml.AppendNode("F").SetAttribute("", "k", "v");
    const std::string written = xml.GetXml();
    EXPECT_EQ(written, "<R a=\"1&lt;2 &amp; &quot;q&quot;&#9;line&#10;next\">"
                       "<T>first&#13;&#10;second &lt;b&gt;</T><E/><F k=\"v\" /></R>");
    CXmlDocument back(written);
    EXPECT_EQ(back.GetElementText("T"), "first\r\nsecond <b>");
    EXPECT_EQ(back.GetAttribute("", "a"), "1<2 & \"q\"\tline\nnext");

    CXmlDocument text("PageResult");
    ASSERT_TRUE(text.SetElementText("Name", "Grüße \xE2\x82\xAC \xF0\x9F\x94\x94"));
    EXPECT_EQ(text.GetFormattedXml(false, false, "us-ascii"),
              "<PageResult><Name>Gr&#252;&#223;e &#8364; &#128276;</Name></PageResult>");
    EXPECT_EQ(text.GetFormattedXml(false, false, "windows-1252"),
              "<PageResult><Name>Grüße € &#128276;</Name></PageResult>");
    EXPECT_EQ(
        text.GetFormattedXml(false, true, "us-ascii")
            .rfind("<?xml version=\"1.0\" encoding=\"us-ascii\" standalone=\"yes\"?><Page", 0),
        0U);
    EXPECT_EQ(
        text.GetFormattedXml(true, false, ""),
        "<PageResult>\r\n\t<Name>Grüße \xE2\x82\xAC \xF0\x9F\x94\x94</Name>\r\n</PageResult>");
}

TEST(XmlDocument, LoadsWhatParsesAndKeepsNothingOfWhatDoesNot) {
    CXmlDocument xml("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!-- c --><M k='v &amp; w'>"
                     "\n  <T>a&#x41;&#66;<![CDATA[<raw>]]></T>\n  <E/></M>\n");
    EXPECT_EQ(xml.GetName(), "M");
    EXPECT_EQ(xml.GetElementText("T"), "aAB<raw>");
    EXPECT_EQ(xml.GetAttribute("", "k"), "v & w");
    CXmlMessageElementArray children;
    EXPECT_EQ(xml.GetChildNodes("", children), 2); // blank text between elements dropped

    // A prefixed root keeps its local name; paths then select nothing.
    CXmlDocument prefixed("<p:Root xmlns:p=\"urn:x\"><A>1</A></p:Root>");
    EXPECT_EQ(prefixed.GetName(), "Root");
    EXPECT_TRUE(prefixed.GetNode("A").IsEmpty());

    const char* malformed[] = {
        "",
        "plain text",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a x=1/>",
        "<a x='1' x='2'/>",
        "<a>&bogus;</a>",
        "<a>&#0;</a>",
        "<a>x</a>y",
        "<!DOCTYPE a><a/>",
        "<1a/>",
        "<a><!-- </a>",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        CXmlDocument document("Kept");
        EXPECT_FALSE(document.LoadXml(text));
        EXPECT_EQ(document.GetName(), "");
        EXPECT_EQ(document.GetXml(), "");
        EXPECT_FALSE(document.SetElementText("A", "x"));
    }
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        deep += "<a>";
    }
    EXPECT_FALSE(CXmlDocument().LoadXml(deep));
}

// What an outside writer might send to make the parser read a file, the
// network or expand entities without end: each is refused.
TEST(XmlDocument, RefusesHostileDocuments) {
    TempFolder folder;
    const std::string secret = folder.Path("secret.txt");
    {
        FILE* file = std::fopen(secret.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("TOPSECRET", file);
        std::fclose(file);
    }
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><MessageLink><Source><Name>&l9;</Name></Source></MessageLink>";
    const std::string big = "<MessageLink><Message><Text>" + std::string(200 * 1024, 'x') +
                            "</Text></Message></MessageLink>";
    const std::string hostile[] = {
        "<!DOCTYPE m [<!ENTITY f SYSTEM \"file://" + secret +
            "\">]><MessageLink><Message><Text>&f;</Text></Message></MessageLink>",
        "<!DOCTYPE m SYSTEM \"file://" + secret + "\"><MessageLink/>",
        "<!DOCTYPE m [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><MessageLink/>",
        laughs,
        big,
    };
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text.substr(0, 80));
        CXmlDocument document;
        EXPECT_FALSE(document.LoadXml(text));
        EXPECT_EQ(document.GetXml().find("TOPSECRET"), std::string::npos);
    }
    // The bound counts characters, not bytes.
    const std::string wide =
        "<M>" + std::string((CXmlDocument::kMaxCharacters - 7) / 2 * 2, 'x') + "</M>";
    EXPECT_TRUE(CXmlDocument().LoadXml(wide));
    std::string umlauts = "<M>";
    for (std::size_t i = 0; i < (CXmlDocument::kMaxCharacters - 7); ++i) {
        umlauts += "\xC3\xBC";
    }
    umlauts += "</M>";
    EXPECT_TRUE(CXmlDocument().LoadXml(umlauts));
    EXPECT_FALSE(CXmlDocument().LoadXml(umlauts + " "));
}

// Plain paths are walked without XPath; what they find must be what XPath
// selects: the first match in document order, no element of a namespace.
TEST(XmlDocument, PlainPathsFindWhatXPathSelects) {
    CXmlDocument document;
    ASSERT_TRUE(document.LoadXml("<r><a/><a><b>2</b><b>3</b></a><c.d-e_1>4</c.d-e_1>"
                                 "<n xmlns=\"urn:x\"><b>5</b></n></r>"));
    struct Row {
        const char* path;
        const char* text; // nullptr: nothing found
    };
    for (const Row& row : std::vector<Row>{
             {"a/b", "2"},
             {"c.d-e_1", "4"},
             {"n/b", nullptr}, // a default namespace: no plain name matches
             {"a/b[2]", "3"},  // XPath proper
             {"a//b", "2"},    // XPath proper
             {"x", nullptr},
             {"a/", nullptr},   // not a path
             {"a/b/../b", "2"}, // XPath proper
         }) {
        const CXmlNode node = document.GetNode(row.path);
        EXPECT_EQ(node.IsEmpty(), row.text == nullptr) << row.path;
        if (row.text != nullptr && !node.IsEmpty()) {
            EXPECT_EQ(node.GetText(), row.text) << row.path;
        }
    }
    const CXmlNode a = document.GetNode("a", kXmlFind);
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_TRUE(a.GetNode("b", kXmlFind).IsEmpty()); // the first "a" has no "b"
    EXPECT_EQ(document.GetNode("").GetNode("a/b", kXmlFind).GetText(), "2");
}

} // namespace
