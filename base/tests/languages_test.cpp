/*
 * Checks the language table, the language each thread carries and the steps of a language switch.
 * Table look-ups go from an id to index, name and codes, while a thread's language starts from the
 * locale in the environment and can then be set by index. Code that sets a language runs on a
 * short-lived thread, so the choice does not reach the thread that runs the other tests. The
 * switch is observed through a window that writes down the calls it gets.
 */
#include "base/languages.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tests/support/test_locale.h"

namespace {

TEST(Languages, TableLookupsCompareThePrimaryLanguage) {
    struct Row {
        LanguageId id;
        int index;
        const char* name;
        const char* code;
        const char* iso;
    };
    // Only the low ten bits of an id count: 0x407 and 0x807 both leave 0x007 and so share index 0.
    // An id outside the table gives -1 and placeholder texts, but an empty ISO code.
    const Row rows[] = {
        {0x407, 0, "D", "de", "de"},  {0x807, 0, "D", "de", "de"},  {0x809, 1, "GB", "uk", "en"},
        {0x409, 1, "GB", "uk", "en"}, {0xC0A, 4, "E", "es", "es"},  {0x40A, 4, "E", "es", "es"},
        {0x411, 7, "J", "jp", "jp"},  {0x804, 9, "RC", "cn", "cn"}, {0x415, -1, "?", "??", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(GetLanguageIndex(row.id), row.index);
        EXPECT_EQ(GetLanguageName(row.id), row.name);
        EXPECT_EQ(GetLanguageCode(row.id), row.code);
        EXPECT_EQ(GetLanguageIsoCode(row.id), row.iso);
    }
    // The way back yields one fixed id per index, so 0x409 maps to index 1 and returns as 0x809.
    const LanguageId ids[] = {0x407, 0x809, 0x40C, 0x410, 0xC0A, 0x413, 0x41F, 0x411, 0x419, 0x404};
    for (int i = 0; i < kLanguageCount; ++i) {
        EXPECT_EQ(GetLanguageId(i), ids[i]);
    }
}

TEST(Languages, ThreadLanguageStartsFromTheEnvironmentAndIsPerThread) {
    ScopedEnvironmentVariable lcAll("LC_ALL");
    lcAll.Set("de_CH.UTF-8");
    EXPECT_EQ(GetSystemDefaultLanguageId(), 0x807u);
    lcAll.Set("C");
    EXPECT_EQ(GetSystemDefaultLanguageId(), 0x409u);
    // The character set and the modifier after the locale's name play no part in the result.
    lcAll.Set("pt_BR.UTF-8@x");
    EXPECT_EQ(GetSystemDefaultLanguageId(), 0x416u);
    lcAll.Set("fr_FR.UTF-8");

    // Index 10 lies past the table and "gb" fails on its case, so both fall back to the thread's
    // language, here French from LC_ALL.
    std::thread([] {
        EXPECT_EQ(GetThreadLanguageId(), 0x40Cu);
        EXPECT_EQ(GetLanguageId(10), 0x40Cu);
        EXPECT_EQ(GetLanguageIdByName("gb"), 0x40Cu);
        EXPECT_EQ(GetLanguageIdByName("GB"), 0x809u);
        SetThreadLanguage(8);
        EXPECT_EQ(GetThreadLanguageId(), 0x419u);
        SetThreadLanguage(12); // keeps the thread's language
        EXPECT_EQ(GetThreadLanguageId(), 0x419u);
        // Unlike 12, -1 drops the chosen language and goes back to the one from the environment.
        SetThreadLanguage(-1);
        EXPECT_EQ(GetThreadLanguageId(), 0x40Cu);
    }).join();
    std::thread([] { EXPECT_EQ(GetThreadLanguageId(), 0x40Cu); }).join();
}

class RecordingWindow : public LanguageSwitchWindow {
public:
    void RecreateActiveView() override { m_steps += "view;"; }
    int ReloadMainMenu(int menuId) override {
        m_steps += "menu" + std::to_string(menuId) + ";";
        return 1;
    }
    void ReloadFrameTitle() override { m_steps += "title;"; }
    std::string m_steps;
};

TEST(Languages, SwitchRunsItsStepsInOrder) {
    // Without a registered window both calls must be harmless, and the menu reload reports 0.
    EXPECT_EQ(ReloadMainMenu(128), 0); // no main window
    RecreateActiveView();
    RecordingWindow window;
    SetLanguageSwitchWindow(&window);
    // SwitchLanguage accounts for the view and menu steps only; the title step comes from the
    // separate call after the join.
    std::thread([] {
        SwitchLanguage(2, 128);
        EXPECT_EQ(GetThreadLanguageId(), 0x40Cu);
    }).join();
    ReloadFrameTitle();
    // The window is a local object, so it is taken out of the global registration before it goes
    // away.
    SetLanguageSwitchWindow(nullptr);
    EXPECT_EQ(window.m_steps, "view;menu128;title;");
}

} // namespace
