// Inside CRegExp: the compiled program of 16-bit units, the two compiler
// passes that make it, and the backtracking matcher (after Henry Spencer's
// regcomp/regexec/regsub/regrepeat).
//
// Program: unit 0 is the magic 0xFF9C, then nodes of three units (opcode,
// offset of the successor, 0) each followed by its operand: a 0-terminated
// string for EXACTLY, ANYOF and ANYBUT, one node for STAR and PLUS, a node
// chain for BRANCH. BACK's successor lies before it, every other one after.
//
// The matcher's work is bounded: every node it visits and every unit it scans
// is a step, and a match that needs more than the step limit, or deeper
// backtracking than the nesting limit, ends as no match with an error text,
// so a pathological pattern from a setting or a command cannot hold a thread
// (the step limit is some 50 ms of work; the nesting limit keeps the
// matcher's recursion within about 2 MB of stack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace regexp {

enum Opcode : char16_t {
    END = 0,
    BOL = 1,
    EOL = 2,
    ANY = 3,
    ANYOF = 4,
    ANYBUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACTLY = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    WORDA = 12,
    WORDZ = 13,
    OPEN = 20,  // OPEN + n, n = 1 to 9
    CLOSE = 30, // CLOSE + n
};

inline constexpr char16_t kMagic = 0xFF9C;
inline constexpr std::size_t kNodeSize = 3;
inline constexpr int kSubExpressions = 10; // the whole match and nine groups
inline constexpr std::size_t kMaxProgramUnits = 0x7FFF;
inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Errors by number (the texts of the error table).
enum Error : int {
    kErrorNullText = 1,
    kErrorCorrupted = 2,
    kErrorCorruption = 3,
    kErrorPointers = 4,
    kErrorBadRepeat = 5,
    kErrorOpcode = 6,
    kErrorNullTemplate = 7,
    kErrorDamagedForSub = 8,
    kErrorDamagedMatch = 9,
    kErrorNullPattern = 10,
    kErrorTooBig = 11,
    kErrorTooManyGroups = 12,
    kErrorUnterminatedGroup = 13,
    kErrorUnmatchedGroup = 14,
    kErrorJunkOnEnd = 15,
    kErrorEmptyOperand = 16,
    kErrorNestedRepeat = 17,
    kErrorBadRange = 18,
    kErrorUnmatchedBracket = 19,
    kErrorUnexpectedEnd = 20,
    kErrorFollowsNothing = 21,
    kErrorTrailingBackslash = 22,
    kErrorStrcspn = 23,
    kErrorNullRegexp = 24,
    kErrorStepLimit = 25,
    kErrorNestingLimit = 26,
};

// Bounds of one match (all tries together).
inline constexpr std::uint64_t kDefaultStepLimit = 10'000'000;
inline constexpr int kNestingLimit = 20'000;

} // namespace regexp

// Holds the last error text of its owner; empty = no error.
class CRegErrorHandler {
public:
    // The text of error `number`; "Unknown error" for a number not in the table.
    [[nodiscard]] static const char* ErrorText(int number);

    void SetError(int number) { m_sError = ErrorText(number); }
    void ClearErrorText() { m_sError.clear(); }
    [[nodiscard]] const std::string& GetErrorText() const { return m_sError; }
    [[nodiscard]] bool HasError() const { return !m_sError.empty(); }

protected:
    std::string m_sError;
};

// Navigation over a node program.
class CRegProgramAccessor : public CRegErrorHandler {
public:
    [[nodiscard]] static char16_t Op(const char16_t* node) { return node[0]; }
    [[nodiscard]] static const char16_t* Operand(const char16_t* node) {
        return node + regexp::kNodeSize;
    }
    [[nodiscard]] static char16_t* Operand(char16_t* node) { return node + regexp::kNodeSize; }
    // The successor of `node`, or null.
    [[nodiscard]] static const char16_t* Next(const char16_t* node);
    [[nodiscard]] static char16_t* Next(char16_t* node);
};

// One compiler pass: the recursive-descent parse of the pattern, emitting
// through five operations that the sizing and the emitting pass implement.
class CRegCompilerBase : public CRegProgramAccessor {
public:
    enum Flags { kWorst = 0, kHasWidth = 1, kSimple = 2, kStartsWithRepeat = 4 };

    explicit CRegCompilerBase(const char16_t* pattern) : m_pParse(pattern) {}
    virtual ~CRegCompilerBase() = default;

    // Parses the whole pattern; false on an error (then the error text is set).
    bool Compile(int& flags);

protected:
    virtual void EmitChar(char16_t unit) = 0;
    virtual char16_t* EmitNode(char16_t op) = 0;
    // Inserts a node in front of `operand`, moving the operand up by one node.
    virtual void InsertNode(char16_t op, char16_t* operand) = 0;
    // Links the last node of the chain at `node` to `target`.
    virtual void SetTail(char16_t* node, const char16_t* target) = 0;
    // For a BRANCH: links the end of its operand chain to `target`.
    virtual void SetOperandTail(char16_t* node, const char16_t* target) = 0;

private:
    char16_t* Reg(bool paren, int& flags);
    char16_t* Branch(int& flags);
    char16_t* Piece(int& flags);
    char16_t* Atom(int& flags);
    char16_t* Fail(int error);

    const char16_t* m_pParse;
    int m_nGroups = 1;
};

// The sizing pass: counts the units the program needs.
class CRegValidator : public CRegCompilerBase {
public:
    explicit CRegValidator(const char16_t* pattern) : CRegCompilerBase(pattern) {}
    [[nodiscard]] std::size_t Size() const { return m_nSize; }

protected:
    void EmitChar(char16_t) override { ++m_nSize; }
    char16_t* EmitNode(char16_t) override;
    void InsertNode(char16_t, char16_t*) override { m_nSize += regexp::kNodeSize; }
    void SetTail(char16_t*, const char16_t*) override {}
    void SetOperandTail(char16_t*, const char16_t*) override {}

private:
    std::size_t m_nSize = 1; // the magic unit
    char16_t m_dummy[regexp::kNodeSize] = {regexp::NOTHING, 0, 0};
};

// The emitting pass: writes into a buffer sized by the validator.
class CRegCompiler : public CRegCompilerBase {
public:
    CRegCompiler(const char16_t* pattern, std::vector<char16_t>& program);

protected:
    void EmitChar(char16_t unit) override;
    char16_t* EmitNode(char16_t op) override;
    void InsertNode(char16_t op, char16_t* operand) override;
    void SetTail(char16_t* node, const char16_t* target) override;
    void SetOperandTail(char16_t* node, const char16_t* target) override;

private:
    std::vector<char16_t>& m_program;
    std::size_t m_nCode = 0;
};

// One compiled expression and the sub-match positions of its last match.
class CRegProgram : public CRegErrorHandler {
public:
    // Compiles `pattern` (null: error 10).
    explicit CRegProgram(const char16_t* pattern);
    // A private copy: program, optimisation fields, compiled flag, the
    // positions and count of the last match and the compile error; no
    // error text of a later operation.
    CRegProgram(const CRegProgram& other);
    CRegProgram& operator=(const CRegProgram&) = delete;

    [[nodiscard]] bool IsCompiled() const { return m_bCompiled; }

    // Matches somewhere in the 0-terminated `text` (regexec).
    bool Exec(const char16_t* text, std::uint64_t stepLimit = regexp::kDefaultStepLimit);
    // The same where the caller knows the text's length (the units before its 0).
    bool ExecWithLength(const char16_t* text, std::size_t length,
                        std::uint64_t stepLimit = regexp::kDefaultStepLimit);
    // The template filled from the last match (regsub); none on an error.
    std::optional<std::u16string> Substitute(const char16_t* pattern);

    [[nodiscard]] int GetSubCount() const { return m_nSubCount; }
    [[nodiscard]] const char16_t* SubStart(int n) const { return m_startp[n]; }
    [[nodiscard]] const char16_t* SubEnd(int n) const { return m_endp[n]; }
    // Forgets the positions of the last match (they point into its text).
    void ClearSubMatches();

private:
    friend class CRegMatcher;
    bool Run(const char16_t* text, std::size_t length, std::uint64_t stepLimit);
    [[nodiscard]] bool HoldsMust(const char16_t* text) const;
    void FindOptimisations(int flags);
    void FindMustPrefix(const char16_t* start, const char16_t* mustNode);
    [[nodiscard]] bool AddFirstUnits(const char16_t* scan, int depth);
    [[nodiscard]] bool AddFirstUnitsOfSimple(const char16_t* node);
    void AddFirstUnit(char16_t unit);
    [[nodiscard]] bool CanStartWith(char16_t unit) const {
        return unit < 256 ? m_firstNarrow[unit] : m_bFirstWide;
    }

    std::size_t m_nLength = 0;
    const char16_t* m_startp[regexp::kSubExpressions] = {};
    const char16_t* m_endp[regexp::kSubExpressions] = {};
    char16_t m_nStart = 0;    // first unit of every match, 0 = none
    bool m_bAnchored = false; // only at the start of the text
    std::size_t m_nMust = 0;  // offset of a literal every match holds, 0 = none
    std::size_t m_nMustLength = 0;
    // The units a match can begin with, where no match can be empty: the
    // tries skip every other position. Units from 256 up count as one.
    bool m_bFirstSet = false;
    bool m_bFirstWide = false;
    std::array<bool, 256> m_firstNarrow{};
    std::size_t m_nMustAnchor = 0; // the literal's unit searched for: its rarest
    std::size_t m_nMustSecond = 0; // and the next rarest, compared with it
    // The units a match takes before the literal, at least and at most
    // (kUnbounded: no bound): a try is worth making only where the literal
    // follows within that window.
    std::size_t m_nMustPrefixMin = 0;
    std::size_t m_nMustPrefixMax = regexp::kUnbounded;
    // Where that part is one loop over a unit set (say "[0-9]+ kPa"), the
    // offset of the loop's operand: a match then starts within the run of
    // set units right before the literal. 0 = none.
    std::size_t m_nMustLoop = 0;
    std::vector<char16_t> m_program;
    bool m_bCompiled = false;
    int m_nSubCount = 0;
    // Why the pattern did not compile: every later operation reports it.
    std::string m_sCompileError;

    // The compile error, else "corrupted regexp" (error `number`).
    void SetUncompiledError(int number);
};
