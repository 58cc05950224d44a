// The page a display provider builds from a call: which texts it takes
// (the attribute list by provider, "$DISPLAY" before "DISPLAY"), the page
// laid out and overlaid, and a template line rendered with the script
// engine, side-effect-free, without the message's control characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/providers/display/display_page.h"
#include "server/providers/display/service_provider_net_display_razozivov.h"
#include "server/providers/display/tests/support/display_fixture.h"

namespace {

using display::AttributeSource;
using display_test::MakeCall;
using C = CServiceProviderNetDisplayRazozivov;

TEST(DisplayPageTest, TextsOfTheCall) {
    const C provider;
    struct Case {
        AttributeSource source;
        display_test::Pairs attributes;
        const char* list;
    } const cases[] = {
        {{"SIEBERT"}, {{"ATTRIB", "1,2"}}, ""},
        {{"ATTRIB"}, {{"ATTRIB", "1,2"}}, "1,2"},
        {{"VISUAL", "ATTRIB"}, {{"ATTRIB", "1"}, {"VISUAL", "9"}}, "9"},
        {{"VISUAL", "ATTRIB"}, {{"ATTRIB", "1"}, {"VISUAL", ""}}, ""},
        {{"WIBOND", "ATTRIB", true}, {{"ATTRIB", "1"}, {"WIBOND", ""}}, "1"},
        {{"WIBOND", "ATTRIB", true}, {{"ATTRIB", "1"}}, "1"},
    };
    for (const Case& c : cases) {
        auto call = MakeCall(C::kTypeId, "host#1", "text", c.attributes);
        EXPECT_EQ(display::ReadDisplayCall(provider, *call, c.source).attributeList, c.list)
            << c.source.preferred;
    }
    auto both = MakeCall(C::kTypeId, "host:81#2@20", "Boiler", {{"DISPLAY", "attribute"}},
                         {{"$DISPLAY", "value"}});
    const display::DisplayCallTexts texts =
        display::ReadDisplayCall(provider, *both, AttributeSource{"ATTRIB"});
    EXPECT_EQ(texts.recipient, "host:81#2@20");
    EXPECT_EQ(texts.messageText, "Boiler");
    EXPECT_EQ(texts.displayTemplate, "value");
    EXPECT_EQ(texts.receiverName, both->GetReceiverFullName());
    auto attribute = MakeCall(C::kTypeId, "h", "t", {{"DISPLAY", "attribute"}});
    EXPECT_EQ(display::ReadDisplayCall(provider, *attribute, {"ATTRIB"}).displayTemplate,
              "attribute");
}

TEST(DisplayPageTest, PageFromTheTexts) {
    display::DisplayCallTexts texts;
    texts.attributeList = "3,4";
    texts.messageText = "one two\x1B[2Jthree";
    const CLargeDisplay page = display::BuildPage("#3@8", texts);
    ASSERT_EQ(page.GetSize(), 3U);
    // The escape character is gone before the layout counts the width.
    EXPECT_EQ(page.GetAt(0).m_text, "one two[");
    EXPECT_EQ(page.GetAt(1).m_text, "2Jthree");
    EXPECT_EQ(page.GetAt(2).m_text, "");
    EXPECT_EQ(page.GetAt(2).m_nAttribute, 0);
    texts.displayTemplate = "\\a004T";
    const CLargeDisplay overlaid = display::BuildPage("#3@8", texts);
    EXPECT_EQ(overlaid.GetAt(0), (CLargeDisplayLine{0, 0, 4, 3, "T"}));
    EXPECT_EQ(overlaid.GetAt(1).m_text, "2Jthree");
}

TEST(DisplayPageTest, TemplateLinesAreOutsideText) {
    provider_test::ProviderLineRig rig;
    auto call = MakeCall(C::kTypeId, "h", "Hot\x1B[1m");
    const auto render = [&](const std::string& line) {
        return display::RenderTemplateLine(line, *call, &C::RenditionSequence);
    };
    EXPECT_EQ(render("\\c002{{$MESSAGE}}\\s001!"), "\x1B[32mHot[1m\x1B[1m!");
    // A function that acts fails in this mode and leaves its error, not its effect.
    const std::string path = rig.Folder().Path("written.txt");
    (void)render("{{EXECUTE('/usr/bin/touch " + path + "')}}");
    EXPECT_FALSE(std::filesystem::exists(path));
    // A lone backslash at the end is dropped; unknown escapes give nothing.
    EXPECT_EQ(render("a\\q123b\\"), "ab");
    GetEngineServices().GetValueStorage().SetVariable("VT", "\x0B");
    EXPECT_EQ(render("{{VT}}"), std::nullopt);
    EXPECT_EQ(render("\\c001{{VT}}"), "\x1B[31m");
}

} // namespace
