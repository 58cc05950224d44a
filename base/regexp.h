// Regular expressions, after Henry Spencer's published algorithm: a pattern
// compiled once into a program of 16-bit units and matched with backtracking
// against UTF-16 texts. A match records the whole match and up to nine
// groups; a template can be filled from the last match.
//
// Syntax: branches separated by "|"; pieces with "*", "+" or "?"; atoms "(...)",
// ".", "^" (start of the text), "$" (end of the text), bracket expressions
// "[...]" and "[^...]" with ranges (no escapes inside), "\<" and "\>" (start
// and end of a word), "\" + a unit (that unit), any other unit itself. "."
// matches line breaks; "^" and "$" never match at them.
//
// Errors are texts (GetErrorText), never exceptions. A match whose
// backtracking grows beyond a fixed budget ends as "no match" with an error
// text instead of holding its thread.
//
// Copies share the compiled program through an owner that counts them
// atomically; anything that writes into a shared program (a match, an error
// text) first takes a private copy. So copies may be used on different
// threads, while one object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class CRegProgram;

// Shares one compiled program between copies; the last owner deletes it.
class CRegProgramOwner {
public:
    CRegProgramOwner() = default;
    // Takes `program` (may be null) as its only owner.
    explicit CRegProgramOwner(CRegProgram* program);
    CRegProgramOwner(const CRegProgramOwner& other);
    CRegProgramOwner& operator=(const CRegProgramOwner& other);
    ~CRegProgramOwner();

    [[nodiscard]] CRegProgram* Get() const;
    // Whether other owners share the program right now; false means that
    // they have all let go (and finished with it).
    [[nodiscard]] bool IsShared() const;
    void Reset();

private:
    struct Block;
    Block* m_pBlock = nullptr;
};

class CRegExp {
public:
    // No program: every operation reports "NULL regexp".
    CRegExp() = default;
    // Compiles `pattern` (UTF-8). With `ignoreCase` every letter outside a
    // bracket expression matches both its cases.
    explicit CRegExp(std::string_view pattern, bool ignoreCase = false);
    // Compiles a 0-terminated UTF-16 pattern; null gives "NULL argument to regcomp".
    explicit CRegExp(const char16_t* pattern, bool ignoreCase = false);
    CRegExp(const CRegExp& other) = default;
    CRegExp& operator=(const CRegExp& other) = default;
    ~CRegExp() = default;

    // A program exists and compiled.
    [[nodiscard]] bool IsValid() const;

    // TRUE when the expression matches somewhere in `text` (UTF-8). The
    // object keeps its own copy of the text for the sub-match queries, whose
    // positions then count characters.
    bool Match(std::string_view text);
    // The same on a 0-terminated UTF-16 text, which the caller keeps alive and
    // unchanged until it has read the sub-matches; positions count units.
    bool Match(const char16_t* text);

    // Groups of the last match that are set, counted from the whole match up
    // to the first unset one, minus 1: 0 = only the whole match, -1 = no match.
    int GetSubCount();
    // Start of sub-match n (0 = the whole match, n above 9 counts as 9) from
    // the start of the text; -1 when it is unset.
    int GetSubStart(int n);
    // Its length; 0 when unset.
    int GetSubLength(int n);
    // Its text (UTF-8); empty when unset.
    std::string GetSubMatch(int n);
    std::u16string GetSubMatchUtf16(int n);

    // `pattern` filled from the last match: "&" is sub-match 0, "\0" to "\9"
    // that sub-match, "\\" one backslash, "\&" a "&".
    std::string Substitute(std::string_view pattern);
    std::u16string Substitute(const char16_t* pattern);

    // The program's error text when there is a program, else the object's own.
    [[nodiscard]] std::string GetErrorText() const;
    void ClearError();

private:
    void Compile(const char16_t* pattern, bool ignoreCase);
    void MakeProgramPrivate();
    // `length`: the units before the text's 0, or regexp::kUnbounded when unknown.
    bool Exec(const char16_t* text, std::size_t length);
    [[nodiscard]] bool CheckProgram();
    [[nodiscard]] int Position(const char16_t* at) const;

    // The text of the last match (the caller's, or m_ownText's).
    const char16_t* m_pText = nullptr;
    // The copy of a UTF-8 text, shared with copies of this object so that
    // their positions stay valid.
    // Reused for the next UTF-8 text while no copy shares it.
    std::shared_ptr<std::u16string> m_ownText;
    bool m_bCountCharacters = false;
    std::string m_sError;
    CRegProgramOwner m_program;
};

// A file-name wildcard as an anchored expression: "*" becomes "(.*)", "?"
// becomes "(.)", the special units get a backslash ('*.txt' gives
// '^(.*)\.txt$').
[[nodiscard]] std::string WildcardToRegExp(std::string_view wildcard);
