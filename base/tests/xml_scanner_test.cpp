#include "base/xml_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds `input` and returns every element completed, taking each at once.
std::vector<std::string> Scan(CXmlElementScanner& scanner, const std::string& input) {
    std::vector<std::string> elements;
    for (char c : input) {
        if (scanner.PutChar(c)) {
            elements.push_back(scanner.TakeElement());
        }
    }
    return elements;
}

std::vector<std::string> Scan(const std::string& input) {
    CXmlElementScanner scanner;
    return Scan(scanner, input);
}

using Elements = std::vector<std::string>;

} // namespace

TEST(XmlElementScanner, CutsElementsOutOfSurroundingText) {
    const struct {
        const char* input;
        Elements expected;
    } cases[] = {
        {"xy<a href=\"x/y\">t</a>zw", {"<a href=\"x/y\">t</a>"}},
        {"<br/>", {"<br/>"}},
        {"<br />", {"<br />"}},
        {"<img src='a' />", {"<img src='a' />"}},
        {"<?xml version=\"1.0\"?><PageCmd><Check/></PageCmd>", {"<PageCmd><Check/></PageCmd>"}},
        {"<!DOCTYPE x><a>1</a>", {"<a>1</a>"}},
        {"<a>1</a><b>2</b>", {"<a>1</a>", "<b>2</b>"}},
        // Nesting is not counted: the first end tag of the name ends it.
        {"<a><a>x</a></a>", {"<a><a>x</a>"}},
        // Only the exact end tag counts.
        {"<a>x</a ></a>", {"<a>x</a ></a>"}},
        // An end tag outside an element is skipped.
        {"</a><b/>", {"<b/>"}},
        // Characters of other scripts pass through as they are.
        {"<t>Grüße €</t>", {"<t>Grüße €</t>"}},
        // Line breaks and tabs after the name separate it like a blank.
        {"<PageCmd\r\n  id=\"1\">x</PageCmd>", {"<PageCmd\r\n  id=\"1\">x</PageCmd>"}},
        {"<a\tb='1'/>", {"<a\tb='1'/>"}},
        // Comments and instructions end their name at ">" too.
        {"<!--c--><a/>", {"<a/>"}},
        {"<?pi?><a/>", {"<a/>"}},
        {"<><a/>", {"<a/>"}},
        // Markup inside a comment, instruction, CDATA section or declaration
        // is no element, whatever follows the opening.
        {"<!-- <job>x</job> --><a/>", {"<a/>"}},
        {"<!--<job>x</job>--><a/>", {"<a/>"}},
        {"<!-- a -- > <b/> --><c/>", {"<c/>"}},
        {"<? pi <job>x</job> ?><a/>", {"<a/>"}},
        {"<?pi <b/> ?><a/>", {"<a/>"}},
        {"<![CDATA[<job>x</job>]]><a/>", {"<a/>"}},
        {"<!DOCTYPE d [ <!ELEMENT e (#PCDATA)> ]><a/>", {"<a/>"}},
        // Inside an element's content a comment is part of the element.
        {"<a><!-- c --></a>", {"<a><!-- c --></a>"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scan(c.input), c.expected) << c.input;
    }
}

TEST(XmlElementScanner, CompletesAcrossPiecesAndKeepsOnlyTheLastUntakenElement) {
    CXmlElementScanner scanner;
    EXPECT_EQ(Scan(scanner, "<Page"), Elements{});
    EXPECT_EQ(Scan(scanner, "Cmd>abc</Pa"), Elements{});
    EXPECT_EQ(Scan(scanner, "geCmd>"), Elements{"<PageCmd>abc</PageCmd>"});
    EXPECT_EQ(scanner.TakeElement(), "");

    // Two elements fed without taking: the second replaces the first.
    int completed = 0;
    for (char c : std::string("<a/><b/>")) {
        completed += scanner.PutChar(c) ? 1 : 0;
    }
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(scanner.TakeElement(), "<b/>");
}

TEST(XmlElementScanner, DropsAnElementBeyondTheLimitAndStartsAfresh) {
    CXmlElementScanner scanner;
    std::string input = "<a>" + std::string(CXmlElementScanner::kDefaultLimit, 'x') + "</a>";
    EXPECT_EQ(Scan(scanner, input), Elements{});
    EXPECT_EQ(Scan(scanner, "<b>ok</b>"), Elements{"<b>ok</b>"});

    // An element of exactly the limit still completes.
    const std::string fits =
        "<a>" + std::string(CXmlElementScanner::kDefaultLimit - 7, 'x') + "</a>";
    ASSERT_EQ(fits.size(), CXmlElementScanner::kDefaultLimit);
    EXPECT_EQ(Scan(scanner, fits), Elements{fits});

    // A start tag that never ends is bounded too.
    EXPECT_EQ(Scan(scanner, "<" + std::string(CXmlElementScanner::kDefaultLimit + 10, 'n')),
              Elements{});
    EXPECT_EQ(Scan(scanner, "<c/>"), Elements{"<c/>"});
}

TEST(XmlElementScanner, ResetAbandonsThePartialElement) {
    CXmlElementScanner scanner;
    EXPECT_EQ(Scan(scanner, "<a>part"), Elements{});
    scanner.Reset();
    EXPECT_EQ(Scan(scanner, "</a><b>x</b>"), Elements{"<b>x</b>"});
}

// The TCP command server reads a "[" block as text only from a scanner in
// its initial state: a cut or dropped element leaves its name recorded.
TEST(XmlElementScanner, InitialOnlyUntilAnElementWasStarted) {
    const struct {
        const char* input;
        bool initial;
    } cases[] = {
        {"", true},         {"text without markup", true},
        {"<a/>", false},    {"<a>x</a>", false},
        {"<a>part", false}, {"<?xml version=\"1.0\"?>", false},
        {"</a>", true}, // an end tag outside an element records no name
    };
    for (const auto& c : cases) {
        CXmlElementScanner scanner;
        (void)Scan(scanner, c.input);
        EXPECT_EQ(scanner.IsInitial(), c.initial) << c.input;
        scanner.Reset();
        EXPECT_TRUE(scanner.IsInitial()) << c.input;
    }
}
