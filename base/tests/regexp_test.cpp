/*
 * Drives CRegExp from pattern to result: compile, match a UTF-8 or UTF-16 text, read the groups,
 * substitute, copy. The queries and Substitute work on what the last Match left in the object, and
 * the error text is kept there too, so the order of calls inside a test matters. Most tests walk
 * tables of patterns and texts. One test calls CRegProgram directly to pass its own step limit,
 * and another takes its expected results from the POSIX matcher of the C library.
 */
#include "base/regexp.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_encoding.h"

#include "base/regexp_program.h"

namespace {

// The tables hold error numbers while GetErrorText gives words, so expectations go through this
// lookup.
std::string ErrorOf(int number) {
    return CRegErrorHandler::ErrorText(number);
}

} // namespace

TEST(RegExpTest, MalformedPatternsGiveTheirErrorTexts) {
    struct Case {
        const char* pattern;
        int error;
    };
    // A repeat is refused when its operand can match nothing: "(a?)+" may take no character in a
    // round, and the second branch of "(a|)+b" is empty. "x?*" counts as a nested repeat instead,
    // since one operator directly follows another. The last row has ten groups, one more than the
    // longest pattern accepted below.
    const Case cases[] = {
        {"a**", regexp::kErrorNestedRepeat},
        {"a*?", regexp::kErrorNestedRepeat},
        {"*a", regexp::kErrorFollowsNothing},
        {"a|+", regexp::kErrorFollowsNothing},
        {"(a", regexp::kErrorUnterminatedGroup},
        {"(|", regexp::kErrorUnterminatedGroup},
        {"a)", regexp::kErrorUnmatchedGroup},
        {")", regexp::kErrorUnmatchedGroup},
        {"[a", regexp::kErrorUnmatchedBracket},
        {"[^", regexp::kErrorUnmatchedBracket},
        {"[z-a]", regexp::kErrorBadRange},
        {"a\\", regexp::kErrorTrailingBackslash},
        {"\\", regexp::kErrorTrailingBackslash},
        {"(a*)*", regexp::kErrorEmptyOperand},
        {"(a?)+", regexp::kErrorEmptyOperand},
        {"()*", regexp::kErrorEmptyOperand},
        {"^*", regexp::kErrorEmptyOperand},
        {"(a|)+b", regexp::kErrorEmptyOperand},
        {"x?*", regexp::kErrorNestedRepeat},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", regexp::kErrorTooManyGroups},
    };
    for (const auto& c : cases) {
        CRegExp expression(c.pattern);
        EXPECT_FALSE(expression.IsValid()) << c.pattern;
        EXPECT_EQ(expression.GetErrorText(), ErrorOf(c.error)) << c.pattern;
        // A failed program never matches or substitutes, and the reason it
        // failed stays the error, for a copy too.
        EXPECT_FALSE(expression.Match("abc")) << c.pattern;
        EXPECT_EQ(expression.GetErrorText(), ErrorOf(c.error)) << c.pattern;
        EXPECT_EQ(expression.Substitute("&"), "");
        EXPECT_EQ(expression.GetErrorText(), ErrorOf(c.error)) << c.pattern;
        CRegExp copy(expression);
        EXPECT_FALSE(copy.Match("abc"));
        EXPECT_EQ(copy.GetErrorText(), ErrorOf(c.error)) << c.pattern;
    }
    // Empty branches and groups are fine as long as no repeat applies to them. In "[]a]" the "]"
    // right after "[" is a member of the set and does not close it.
    for (const char* fine : {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "", "a|", "()", "(a?)", "[]a]"}) {
        CRegExp expression(fine);
        EXPECT_TRUE(expression.IsValid()) << fine << ": " << expression.GetErrorText();
    }

    // The cast selects the UTF-16 constructor, which reports a null pattern as an error instead of
    // reading it.
    EXPECT_EQ(CRegExp(static_cast<const char16_t*>(nullptr)).GetErrorText(),
              "NULL argument to regcomp");
    // The two lengths enclose the size limit from both sides: 30000 literal characters still
    // compile and 33000 do not.
    EXPECT_TRUE(CRegExp(std::string(30000, 'a')).IsValid());
    EXPECT_EQ(CRegExp(std::string(33000, 'a')).GetErrorText(), "regexp too big");
    // The ignore-case rewriting makes every letter a bracket expression.
    EXPECT_EQ(CRegExp(std::string(8000, 'a'), true).GetErrorText(), "regexp too big");

    // No pattern above provokes this number, so its text is looked up directly.
    EXPECT_EQ(ErrorOf(regexp::kErrorUnexpectedEnd), "internal error: \\0|) unexpected");
    EXPECT_EQ(ErrorOf(regexp::kErrorTrailingBackslash), "trailing \\");
    EXPECT_EQ(ErrorOf(999), "Unknown error");
}

// Patterns, texts, and the whole match and groups they give (null = unset).
TEST(RegExpTest, MatchesAndSubMatches) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
        // Compared only for rows that match; the others leave the default.
        int start = -1;
        // Entry 0 is the whole match and entry i the i-th group, counted by opening parenthesis.
        // Every group that took part must be listed, or the count check at the end of the loop
        // fails.
        std::vector<const char*> groups = {};
    };
    // A repeated group keeps its last round: "x(a|b)*y" on "xabay" runs through a, b, a and
    // reports "a". Repeats are greedy but give back what the rest needs: in "(a*)(a)" on "aaa" the
    // star first takes all three, then returns one. "$" holds only at the very end of the text, so
    // "a$" fails on "a\n", and alone on "abc" it matches the empty text at 3.
    const Case cases[] = {
        {"^$", "", true, 0, {""}},
        {"^$", "a", false},
        {"a$", "a\n", false},
        {"a$", "ba", true, 1, {"a"}},
        {"$", "abc", true, 3, {""}},
        {"cat|dog", "hotdog", true, 3, {"dog"}},
        {"a|ab", "ab", true, 0, {"a"}}, // the first alternative wins, not the longest
        {"ab*c", "xabbbc", true, 1, {"abbbc"}},
        {"ab+c", "ac", false},
        {"ab?c", "ac", true, 0, {"ac"}},
        {"a.b", "a\nb", true, 0, {"a\nb"}},
        {"x(a|b)*y", "xabay", true, 0, {"xabay", "a"}},
        {"(a)?(b)", "b", true, 0, {"b", nullptr, "b"}},
        {"(a*)(a)", "aaa", true, 0, {"aaa", "aa", "a"}},
        {"(.*)\\.txt", "file.name.txt", true, 0, {"file.name.txt", "file.name"}},
        {"(ab)+", "xababab", true, 1, {"ababab", "ab"}},
        {"((a)b)*c", "ababc", true, 0, {"ababc", "ab", "a"}},
        {"\\<is", "is it", true, 0, {"is"}},
        {"\\<is", "this", false},
        {"a\\>", "a b", true, 0, {"a"}},
        {"a\\>", "ab", false},
        {"\\<_x", "a _x", true, 2, {"_x"}},
        {"\\<ü", "aü ü", true, 3, {"ü"}}, // letters beyond ASCII are word units
        {"[]a]", "]", true, 0, {"]"}},
        {"[a-]", "-", true, 0, {"-"}},
        {"[^a]", "", false},
        {"[^a]", "ab", true, 1, {"b"}},
        {"[0-9]+", "abc 2024-05", true, 4, {"2024"}},
        {"[\\d]", "\\", true, 0, {"\\"}},       // no escapes inside brackets
        {"(a)\\1", "a1", true, 0, {"a1", "a"}}, // no back-references: "\1" is a "1"
        {"(a)\\1", "aa", false},
        {"a\\.b", "axb", false},
        {"\\(x\\)", "f(x)", true, 1, {"(x)"}},
        {"a^b", "a^b", false}, // "^" is the start of the text anywhere in the pattern
        {"x|^y", "zy", false},
        {"x|^y", "y", true, 0, {"y"}},
        {"a\nb", "a\nb", true, 0, {"a\nb"}},
        {"a*xyz", "aaxyz", true, 0, {"aaxyz"}},
        {"a*xyz", "aaxy", false},
        {"hello", "say hello", true, 4, {"hello"}},
        {"", "abc", true, 0, {""}},
        {"ä+", "Mädchen", true, 1, {"ä"}},
        {"x", "😀x", true, 1, {"x"}}, // positions count characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        CRegExp expression(c.pattern);
        ASSERT_TRUE(expression.IsValid()) << expression.GetErrorText();
        EXPECT_EQ(expression.Match(c.text), c.matches);
        EXPECT_EQ(expression.GetErrorText(), "");
        if (!c.matches) {
            // -1 stands for no match at all; a match of a pattern without groups gives 0.
            EXPECT_EQ(expression.GetSubCount(), -1);
            EXPECT_EQ(expression.GetSubMatch(0), "");
            continue;
        }
        EXPECT_EQ(expression.GetSubStart(0), c.start);
        // The count is the last index before the first unset group, not the highest group that
        // matched. For "(a)?(b)" on "b", entry 0 raises it from -1 to 0, entry 1 is null and is
        // skipped, and entry 2 would need a count of 1, so the result stays 0 although group 2
        // holds "b".
        int expectedCount = -1;
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            if (c.groups[i] == nullptr) {
                // An unset group inside a successful match has start -1 but length 0, so its text
                // reads as empty.
                EXPECT_EQ(expression.GetSubStart(static_cast<int>(i)), -1) << i;
                EXPECT_EQ(expression.GetSubLength(static_cast<int>(i)), 0) << i;
                EXPECT_EQ(expression.GetSubMatch(static_cast<int>(i)), "") << i;
                continue;
            }
            const std::string group = c.groups[i];
            if (expectedCount == static_cast<int>(i) - 1) {
                expectedCount = static_cast<int>(i);
            }
            EXPECT_EQ(expression.GetSubMatch(static_cast<int>(i)), group) << i;
            // Lengths count characters, not bytes: "ü" takes two bytes in UTF-8 and has length 1.
            EXPECT_EQ(expression.GetSubLength(static_cast<int>(i)),
                      static_cast<int>(platform::Utf8Length(group)))
                << i;
        }
        EXPECT_EQ(expression.GetSubCount(), expectedCount);
    }
}

TEST(RegExpTest, SubMatchQueriesAndUnits) {
    CRegExp groups("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    ASSERT_TRUE(groups.Match("xabcdefghi"));
    EXPECT_EQ(groups.GetSubCount(), 9);
    EXPECT_EQ(groups.GetSubMatch(12), "i") << "an index above 9 counts as 9";
    // The leading "x" shifts the groups so that group i starts at position i; the ninth starts at
    // 9.
    EXPECT_EQ(groups.GetSubStart(12), 9);
    EXPECT_EQ(groups.GetSubLength(12), 1);

    // On a UTF-16 text positions count units; a surrogate pair is two.
    const char16_t text[] = u"\U0001F600x";
    CRegExp x("x");
    ASSERT_TRUE(x.Match(text));
    EXPECT_EQ(x.GetSubStart(0), 2);
    EXPECT_EQ(x.GetSubMatchUtf16(0), u"x");
    // On a UTF-8 text they count characters; the text ends at its first 0.
    ASSERT_TRUE(x.Match("\xF0\x9F\x98\x80\xC3\xA9x"));
    // A four-byte and a two-byte character precede the "x": six bytes, but position 2.
    EXPECT_EQ(x.GetSubStart(0), 2);
    ASSERT_TRUE(x.Match(std::string(40, ' ') + "x"));
    EXPECT_EQ(x.GetSubStart(0), 40);
    // The explicit length puts the zero inside the view, so the "x" behind it is handed over but
    // must not be found.
    EXPECT_FALSE(x.Match(std::string_view("abc\0x", 5)));
    // Digits stand before the zero and a complete "5 kPa" behind it; a search running past the
    // zero would report a match.
    EXPECT_FALSE(CRegExp("[0-9]+ kPa").Match(std::string_view("17\0 kPa 5 kPa", 14)));

    // A failed match forgets the positions of the last one.
    CRegExp hello("hello");
    ASSERT_TRUE(hello.Match("hello"));
    EXPECT_FALSE(hello.Match("xyz"));
    EXPECT_EQ(hello.GetSubCount(), -1);
    EXPECT_EQ(hello.GetSubMatch(0), "");
    // The program itself is valid, so the literal brackets are copied and only "&" yields nothing.
    // An expression that failed to compile gives an empty result instead.
    EXPECT_EQ(hello.Substitute("[&]"), "[]");
}

// Each letter outside brackets is replaced by a set of both its cases, so "abc" is compiled as
// "[Aa][Bb][Cc]".
TEST(RegExpTest, IgnoreCaseRewritesLettersOutsideBrackets) {
    CRegExp abc("abc", true);
    EXPECT_TRUE(abc.Match("ABC"));
    EXPECT_TRUE(abc.Match("xaBc"));
    EXPECT_EQ(abc.GetSubStart(0), 1);
    CRegExp range("[a-c]", true);
    // The set is left as written, and "B" lies outside a to c.
    EXPECT_FALSE(range.Match("B"));
    CRegExp umlaut("straße", true);
    EXPECT_TRUE(umlaut.Match("STRAßE"));
    CRegExp escaped("\\a", true); // becomes '\[Aa]': a literal "[" and "Aa]"
    EXPECT_TRUE(escaped.Match("[Aa]"));
    CRegExp sensitive("abc");
    EXPECT_FALSE(sensitive.Match("ABC"));
}

TEST(RegExpTest, Substitution) {
    CRegExp expression("(b)c");
    ASSERT_TRUE(expression.Match("abcd"));
    // Without the C++ escapes the template is <&>\1\\\& and is read from left to right: "&" gives
    // the whole match "bc", "\1" gives "b", "\\" one backslash and "\&" a plain "&".
    EXPECT_EQ(expression.Substitute("<&>\\1\\\\\\&"), "<bc>b\\&");
    // "\0" is the whole match and "\2" names a group the pattern lacks, which adds nothing. A
    // backslash before any other character, or at the end of the template, is copied as it stands.
    EXPECT_EQ(expression.Substitute("\\0|\\2|\\x|end\\"), "bc||\\x|end\\");

    CRegExp optional("(a)?(b)");
    ASSERT_TRUE(optional.Match("b"));
    EXPECT_EQ(optional.Substitute("[\\1][\\2]"), "[][b]");

    EXPECT_EQ(expression.Substitute(static_cast<const char16_t*>(nullptr)), u"");
    EXPECT_EQ(expression.GetErrorText(), "NULL parm to regsub");

    // The caller changed its text after the match.
    char16_t text[] = u"xbcx";
    ASSERT_TRUE(expression.Match(text));
    // The match covers units 1 and 2, "bc", so this puts a terminator inside it. Substitute reads
    // the caller's buffer again, which is why a UTF-16 text passed by pointer must stay alive and
    // unchanged until the results have been taken.
    text[2] = 0;
    EXPECT_EQ(expression.Substitute(u"&"), u"");
    EXPECT_EQ(expression.GetErrorText(), "damaged match string");
}

TEST(RegExpTest, WithoutProgramEveryOperationReportsIt) {
    CRegExp none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(none.Match("a"));
    EXPECT_EQ(none.GetErrorText(), "NULL regexp");
    // Clearing here proves that the error seen further down was set anew by a later call.
    none.ClearError();
    EXPECT_EQ(none.GetErrorText(), "");
    EXPECT_EQ(none.GetSubCount(), -1);
    EXPECT_EQ(none.GetSubStart(0), -1);
    // Without a program the length is -1, unlike the 0 of an unset group.
    EXPECT_EQ(none.GetSubLength(0), -1);
    EXPECT_EQ(none.GetSubMatch(0), "");
    EXPECT_EQ(none.Substitute("&"), "");
    EXPECT_EQ(none.GetErrorText(), "NULL regexp");

    CRegExp some("a");
    EXPECT_FALSE(some.Match(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(some.GetErrorText(), "NULL argument to regexec");
}

TEST(RegExpTest, CopiesShareTheProgramAndMatchOnTheirOwn) {
    CRegExp original("x(a+)y");
    ASSERT_TRUE(original.Match("zxaaay"));
    CRegExp copy(original);
    EXPECT_EQ(copy.GetSubMatch(1), "aaa") << "a copy sees the last match";
    // Matching writes the positions into the program, so a copy that shares one must get its own
    // first; otherwise the original would now report "a" as well.
    EXPECT_TRUE(copy.Match("xay"));
    EXPECT_EQ(copy.GetSubMatch(1), "a");
    EXPECT_EQ(original.GetSubMatch(1), "aaa") << "the copy matched on a private program";

    CRegExp assigned("q");
    assigned = original;
    // Through a reference: clang rejects the plain self-assignment under -Werror.
    const CRegExp& same = assigned;
    // Assigning an expression to itself must keep both its program and its last match.
    assigned = same;
    EXPECT_EQ(assigned.GetSubMatch(0), "xaaay");
    {
        CRegExp shortLived(original);
        // The original lets go of the shared program here and shortLived does so at the end of the
        // block. The first copy left it when it matched, so only "assigned" still holds it.
        original = CRegExp("other");
    }
    EXPECT_EQ(assigned.GetSubMatch(0), "xaaay") << "the text stays with the holders";
    EXPECT_TRUE(original.Match("another"));
    std::vector<CRegExp> many(5, assigned);
    for (auto& e : many) {
        EXPECT_TRUE(e.Match("xaay"));
    }
}

// Copies of one expression used on several threads at once: the shared
// program's count is atomic, so it is deleted exactly once and no thread
// writes into a program another one reads (the thread-sanitizer build
// checks this).
TEST(RegExpTest, CopiesOnSeveralThreadsShareTheProgramSafely) {
    // The threads take this object by reference and only copy from it; it has to outlive them.
    const CRegExp original("x(a+)y");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&original, t] {
            for (int round = 0; round < 200; ++round) {
                CRegExp copy(original);
                CRegExp second(copy);
                const std::string text =
                    "x" + std::string(static_cast<std::size_t>(t + 1), 'a') + "y";
                // A failing ASSERT returns from the lambda only, so it ends the rounds of this one
                // thread.
                ASSERT_TRUE(copy.Match(text));
                EXPECT_EQ(copy.GetSubLength(1), t + 1);
                // "a+" needs at least one "a". This match also makes the second copy write
                // positions while other threads use programs from the same source.
                EXPECT_FALSE(second.Match("xy"));
            }
        });
    }
    // Joining comes before the end of the scope because the threads refer to "original", and
    // because destroying a joinable std::thread ends the process.
    for (auto& thread : threads) {
        thread.join();
    }
}

// "*" turns into "(.*)" and "?" into "(.)", so what each wildcard took can be read as a group.
// Characters special to expressions are escaped, and "^" and "$" make the wildcard cover the whole
// text.
TEST(RegExpTest, WildcardsBecomeAnchoredExpressions) {
    EXPECT_EQ(WildcardToRegExp("*.txt"), "^(.*)\\.txt$");
    EXPECT_EQ(WildcardToRegExp("a?c"), "^a(.)c$");
    EXPECT_EQ(WildcardToRegExp("1+1"), "^1\\+1$");
    EXPECT_EQ(WildcardToRegExp("$()[\\]^|x"), "^\\$\\(\\)\\[\\\\\\]\\^\\|x$");
    CRegExp log(WildcardToRegExp("Page*.log"));
    EXPECT_TRUE(log.Match("PageEngine.log"));
    EXPECT_EQ(log.GetSubMatch(1), "Engine");
    EXPECT_FALSE(log.Match("PageEngine.log.old"));
}

TEST(RegExpTest, ExponentialBacktrackingEndsAsNoMatchWithAnError) {
    // Each "a" may be taken alone or in a pair: without a bound the tries
    // grow with the Fibonacci numbers of the text length.
    const std::string text = std::string(60, 'a') + "b!";
    // The "!" after the "b" makes "$" fail, so every way of splitting the 60 letters into ones and
    // twos would be tried before giving up.
    CRegProgram program(u"(a|aa)*b$");
    ASSERT_TRUE(program.IsCompiled());
    // Widening char by char is right only because the text is ASCII.
    const std::u16string units(text.begin(), text.end());
    EXPECT_FALSE(program.Exec(units.c_str(), 100000));
    // Exec returns false both for no match and for a match given up, so only the error text tells
    // them apart.
    EXPECT_EQ(program.GetErrorText(), "regexp too complex: step limit reached");
    EXPECT_EQ(program.GetSubCount(), -1);

    // The same through CRegExp with its own budget, in bounded time.
    CRegExp expression("(a|aa)*b$");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(expression.Match(text));
    EXPECT_EQ(expression.GetErrorText(), "regexp too complex: step limit reached");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Ordinary use of the same expression is unaffected.
    EXPECT_TRUE(expression.Match("aaab"));
    // Each match has a budget of its own; steps used up by the previous one do not count here, and
    // its error is gone.
    EXPECT_EQ(expression.GetErrorText(), "");

    // A closure over a group backtracks through one level per repetition.
    std::string deep;
    for (int i = 0; i < 30000; ++i) {
        deep += "ab";
    }
    CRegExp nested("(ab)*c");
    // This text does contain a match, yet the answer is false: 30000 repetitions of the group
    // exceed the nesting limit. Callers that need a definite no must check the error text too.
    EXPECT_FALSE(nested.Match(deep + "c"));
    EXPECT_EQ(nested.GetErrorText(), "regexp too complex: nesting limit reached");
    EXPECT_TRUE(nested.Match("ababc"));
}

// Where the leftmost-first and the leftmost-longest rule agree, the matches
// are those of glibc's POSIX matcher.
TEST(RegExpTest, AMatchMayBeginWithAUnitAbove255) {
    // The bytes are UTF-8 for "été" and U+4E2D. One branch starts with the unit 0xE9 and the other
    // with 0x4E2D, so a test for possible first units has to admit values on both sides of 255.
    CRegExp expression("(\xC3\xA9t\xC3\xA9|\xE4\xB8\xAD)x");
    ASSERT_TRUE(expression.Match("ab\xE4\xB8\xADx"));
    EXPECT_EQ(expression.GetSubStart(0), 2);
    EXPECT_FALSE(expression.Match("\xE4\xB8\xAD"));
}

TEST(RegExpTest, AgreesWithPosixRegexecOnOrdinaryPatterns) {
    // Patterns belong here only if both matching rules pick the same length. "a|ab" would not do:
    // on "ab" CRegExp takes "a", while POSIX takes the longer "ab".
    const char* patterns[] = {
        "[0-9]+",
        "^[A-Z][a-z]+",
        "x[^y]*y",
        "\\<[a-z]+\\>",
        "(ab)+c",
        "[a-c]+d$",
        "a.c",
        "[0-9][0-9]:[0-9][0-9]",
        "^[^ ]+ ",
        "b(c|d)e",
        "(0[1-9]|1[0-2])\\.",
        // The tries skip positions that cannot begin a match, and texts
        // without a literal that every match holds.
        "(fire|smoke|water) alarm",
        "a*b",
        "x?y",
        "(a|)b",
        "(ab)*c",
        "[0-9]+ kPa",
        "\\<(cat|sat)",
        // A literal found first, then the places within reach of it: a
        // window of bounded width before it, or the run of a loop.
        "hello",
        "(ab|c)?d",
        "x.?y",
        "a[bc]d",
        "([0-9]+) kPa",
        "[0-9 ]+ kPa",
        "[^,]+, ",
        "x*ab",
        "\\<[0-9]+ kPa",
        "[0-9]+ kPa$",
        ".*alarm",
        "(a|b)*ab",
        "alarm( on)?",
    };
    // Keep these texts ASCII: the POSIX offsets count bytes, and they equal character and UTF-16
    // positions only then.
    const char* texts[] = {
        "",
        "abc",
        "Call 12:45 from 0176-555",
        "xxyy",
        "ababcx",
        "abccd",
        "a\nc",
        "Hello world",
        "bce bde",
        "05.12.2024",
        "13.13.",
        "the cat sat",
        "fire, then a water alarm",
        "smoke alarmfire alarm",
        "aab",
        "y",
        "xb",
        "at 7 kPa and 12 kPa",
        "kPa 5 kPa",
        " kPa 1 2 kPa x17 kPa",
        "12 kPa, 3 kPa",
        "hellhello, hello",
        "cd abd acd xxyy x-y",
        "fire alar fire alarm on, water alarm",
        "aaxab babab",
        "17 kPax",
    };
    for (const char* pattern : patterns) {
        regex_t posix;
        ASSERT_EQ(::regcomp(&posix, pattern, REG_EXTENDED), 0) << pattern;
        CRegExp ours(pattern);
        ASSERT_TRUE(ours.IsValid()) << pattern;
        for (const char* text : texts) {
            // One slot asks for the whole match only. rm_eo is the position after the last
            // character, so the difference is the length.
            regmatch_t match[1];
            const bool posixMatches = ::regexec(&posix, text, 1, match, 0) == 0;
            SCOPED_TRACE(std::string(pattern) + " on " + text);
            // ASSERT rather than EXPECT, because positions mean nothing once the two disagree on
            // whether there is a match.
            ASSERT_EQ(ours.Match(text), posixMatches);
            if (posixMatches) {
                EXPECT_EQ(ours.GetSubStart(0), match[0].rm_so);
                EXPECT_EQ(ours.GetSubLength(0), match[0].rm_eo - match[0].rm_so);
            }
            // The UTF-16 entry point, whose text's length is found by a scan.
            const std::u16string units(text, text + std::strlen(text));
            ASSERT_EQ(ours.Match(units.c_str()), posixMatches);
            if (posixMatches) {
                EXPECT_EQ(ours.GetSubStart(0), match[0].rm_so);
                EXPECT_EQ(ours.GetSubLength(0), match[0].rm_eo - match[0].rm_so);
            }
        }
        ::regfree(&posix);
    }
}
