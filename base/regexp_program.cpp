// Compiler, matcher and substitution of CRegExp's programs.
#include "base/regexp_program.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>

#include "base/regexp_scan.h"

using namespace regexp;

namespace {

struct ErrorEntry {
    int number;
    const char* text;
};

constexpr ErrorEntry kErrors[] = {
    {kErrorNullText, "NULL argument to regexec"},
    {kErrorCorrupted, "corrupted regexp"},
    {kErrorCorruption, "regexp corruption"},
    {kErrorPointers, "corrupted pointers"},
    {kErrorBadRepeat, "internal error: bad call of regrepeat"},
    {kErrorOpcode, "corrupted opcode"},
    {kErrorNullTemplate, "NULL parm to regsub"},
    {kErrorDamagedForSub, "damaged regexp fed to regsub"},
    {kErrorDamagedMatch, "damaged match string"},
    {kErrorNullPattern, "NULL argument to regcomp"},
    {kErrorTooBig, "regexp too big"},
    {kErrorTooManyGroups, "too many ()"},
    {kErrorUnterminatedGroup, "unterminated ()"},
    {kErrorUnmatchedGroup, "unmatched ()"},
    {kErrorJunkOnEnd, "internal error: junk on end"},
    {kErrorEmptyOperand, "*+ operand could be empty"},
    {kErrorNestedRepeat, "nested *?+"},
    {kErrorBadRange, "invalid [] range"},
    {kErrorUnmatchedBracket, "unmatched []"},
    {kErrorUnexpectedEnd, "internal error: \\0|) unexpected"},
    {kErrorFollowsNothing, "?+* follows nothing"},
    {kErrorTrailingBackslash, "trailing \\"},
    {kErrorStrcspn, "internal error: strcspn 0"},
    {kErrorNullRegexp, "NULL regexp"},
    {kErrorStepLimit, "regexp too complex: step limit reached"},
    {kErrorNestingLimit, "regexp too complex: nesting limit reached"},
};

bool IsRepeat(char16_t c) {
    return c == u'*' || c == u'+' || c == u'?';
}

std::size_t Length(const char16_t* s) {
    std::size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

// The closing 0 is never found, even when `c` is 0, so callers that go through a text have to test
// for its end themselves.
const char16_t* Find(const char16_t* s, char16_t c) {
    for (; *s != 0; ++s) {
        if (*s == c) {
            return s;
        }
    }
    return nullptr;
}

// Letters and digits by the wide-character test, in a fixed Unicode locale so
// that results do not depend on the process's locale.
bool IsWordUnit(char16_t c) {
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (c == u'_') {
        return true;
    }
    if (unicode != static_cast<locale_t>(0)) {
        return ::iswalnum_l(static_cast<wint_t>(c), unicode) != 0;
    }
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

// ---- errors and navigation --------------------------------------------------

const char* CRegErrorHandler::ErrorText(int number) {
    for (const auto& entry : kErrors) {
        if (entry.number == number) {
            return entry.text;
        }
    }
    return "Unknown error";
}

// The second unit of a node holds the distance to the next one, 0 at the end of a chain. It has no
// sign: a BACK node subtracts it, the others add it. Distances are relative, so a program can be
// copied or moved as a whole.
const char16_t* CRegProgramAccessor::Next(const char16_t* node) {
    const char16_t offset = node[1];
    if (offset == 0) {
        return nullptr;
    }
    return Op(node) == BACK ? node - offset : node + offset;
}

char16_t* CRegProgramAccessor::Next(char16_t* node) {
    return const_cast<char16_t*>(Next(static_cast<const char16_t*>(node)));
}

// ---- the parse (regcomp) ------------------------------------------------------

char16_t* CRegCompilerBase::Fail(int error) {
    // The null return travels up through Atom, Piece, Branch and Reg, each of which stops at once,
    // so the first error is the one kept.
    SetError(error);
    return nullptr;
}

// Puts kMagic in unit 0 and the first node in unit 1, which is where the matcher starts. Both
// passes run this same parse, and so count and write the same units.
bool CRegCompilerBase::Compile(int& flags) {
    EmitChar(kMagic);
    return Reg(false, flags) != nullptr;
}

// Expression: branches separated by "|", in a group or for the whole pattern.
char16_t* CRegCompilerBase::Reg(bool paren, int& flags) {
    // Taken to have width until one branch can be empty. In "(a|)" the second branch has none, so
    // the group loses the flag and Piece refuses "(a|)*".
    flags = kHasWidth;
    char16_t* ret = nullptr;
    int group = 0;
    if (paren) {
        if (m_nGroups >= kSubExpressions) {
            return Fail(kErrorTooManyGroups);
        }
        // Groups are numbered by their opening bracket, and the opcode carries the number: in
        // "((a)b)" the outer group comes before the inner one.
        group = m_nGroups++;
        ret = EmitNode(static_cast<char16_t>(OPEN + group));
    }

    int branchFlags = 0;
    char16_t* branch = Branch(branchFlags);
    if (branch == nullptr) {
        return nullptr;
    }
    if (ret != nullptr) {
        SetTail(ret, branch);
    } else {
        ret = branch;
    }
    if ((branchFlags & kHasWidth) == 0) {
        flags &= ~kHasWidth;
    }
    flags |= branchFlags & kStartsWithRepeat;
    while (*m_pParse == u'|') {
        ++m_pParse;
        branch = Branch(branchFlags);
        if (branch == nullptr) {
            return nullptr;
        }
        // Goes to the end of the chain from `ret`, so that the alternatives hang one behind the
        // other in the order of the pattern.
        SetTail(ret, branch);
        if ((branchFlags & kHasWidth) == 0) {
            flags &= ~kHasWidth;
        }
        flags |= branchFlags & kStartsWithRepeat;
    }

    char16_t* ender =
        EmitNode(paren ? static_cast<char16_t>(CLOSE + group) : static_cast<char16_t>(END));
    SetTail(ret, ender);
    // Each alternative's own chain has to lead to the ender as well; otherwise a matched
    // alternative would end in a null link. OPEN is passed over, as SetOperandTail acts on BRANCH
    // nodes alone.
    for (char16_t* b = ret; b != nullptr; b = Next(b)) {
        SetOperandTail(b, ender);
    }

    if (paren) {
        if (*m_pParse != u')') {
            return Fail(kErrorUnterminatedGroup);
        }
        ++m_pParse;
    } else if (*m_pParse != 0) {
        return Fail(*m_pParse == u')' ? kErrorUnmatchedGroup : kErrorJunkOnEnd);
    }
    return ret;
}

// Branch: pieces up to the end, "|" or ")".
char16_t* CRegCompilerBase::Branch(int& flags) {
    flags = kWorst;
    char16_t* ret = EmitNode(BRANCH);
    char16_t* chain = nullptr;
    while (*m_pParse != 0 && *m_pParse != u'|' && *m_pParse != u')') {
        int pieceFlags = 0;
        char16_t* latest = Piece(pieceFlags);
        if (latest == nullptr) {
            return nullptr;
        }
        flags |= pieceFlags & kHasWidth;
        // The first piece alone decides how the branch starts. It needs no link either: it lies
        // right behind the BRANCH node, as its operand.
        if (chain == nullptr) {
            flags |= pieceFlags & kStartsWithRepeat;
        } else {
            SetTail(chain, latest);
        }
        chain = latest;
    }
    if (chain == nullptr) {
        // An empty branch, as in "a|", still needs an operand for the matcher to run; NOTHING
        // matches without taking input.
        EmitNode(NOTHING);
    }
    return ret;
}

// Piece: an atom and an optional "*", "+" or "?".
char16_t* CRegCompilerBase::Piece(int& flags) {
    int atomFlags = 0;
    char16_t* ret = Atom(atomFlags);
    if (ret == nullptr) {
        return nullptr;
    }
    const char16_t op = *m_pParse;
    if (!IsRepeat(op)) {
        flags = atomFlags;
        return ret;
    }
    // A repeated operand that can match nothing would loop without moving on in the text. "?" runs
    // its operand at most once, so there it is allowed.
    if ((atomFlags & kHasWidth) == 0 && op != u'?') {
        return Fail(kErrorEmptyOperand);
    }
    flags = op == u'*' ? kStartsWithRepeat : op == u'+' ? (kHasWidth | kStartsWithRepeat) : kWorst;

    // One-unit operands get a STAR, which the matcher runs as a counted loop; others need the
    // branch form below, which recurses for each round.
    if (op == u'*' && (atomFlags & kSimple) != 0) {
        InsertNode(STAR, ret);
    } else if (op == u'*') {
        // x* as (x&|), where & loops back to the start.
        InsertNode(BRANCH, ret);
        // For "(ab)*" the nodes are BRANCH, the group, BACK, BRANCH, NOTHING. The group leads to
        // BACK and BACK to the first BRANCH; the second BRANCH is the way out. The order of these
        // calls matters, since each SetTail extends the chain that the calls before it left.
        SetOperandTail(ret, EmitNode(BACK));
        SetOperandTail(ret, ret);
        SetTail(ret, EmitNode(BRANCH));
        SetTail(ret, EmitNode(NOTHING));
    } else if (op == u'+' && (atomFlags & kSimple) != 0) {
        InsertNode(PLUS, ret);
    } else if (op == u'+') {
        // x+ as x(&|), where & loops back to x.
        char16_t* next = EmitNode(BRANCH);
        // The operand comes first and unconditionally, then a choice: the first BRANCH holds BACK,
        // which returns to the operand, and the second holds NOTHING and leaves the loop. Another
        // round is tried before leaving.
        SetTail(ret, next);
        SetTail(EmitNode(BACK), ret);
        SetTail(next, EmitNode(BRANCH));
        SetTail(ret, EmitNode(NOTHING));
    } else {
        // x? as (x|).
        InsertNode(BRANCH, ret);
        SetTail(ret, EmitNode(BRANCH));
        char16_t* next = EmitNode(NOTHING);
        SetTail(ret, next);
        // The operand's own chain needs its link to NOTHING too, for the SetTail above followed
        // just the two BRANCH nodes.
        SetOperandTail(ret, next);
    }
    ++m_pParse;
    // Refuses a second sign, as in "a**" or "a+?".
    if (IsRepeat(*m_pParse)) {
        return Fail(kErrorNestedRepeat);
    }
    return ret;
}

char16_t* CRegCompilerBase::Atom(int& flags) {
    // kWorst promises nothing: "^" and "$" keep it and so cannot take "*" or "+". kSimple is added
    // where the node matches exactly one unit, which is what STAR and PLUS rely on.
    flags = kWorst;
    char16_t* ret = nullptr;
    switch (*m_pParse) {
    case u'^':
        ++m_pParse;
        return EmitNode(BOL);
    case u'$':
        ++m_pParse;
        return EmitNode(EOL);
    case u'.':
        ++m_pParse;
        flags |= kHasWidth | kSimple;
        return EmitNode(ANY);
    case u'[': {
        ++m_pParse;
        if (*m_pParse == u'^') {
            ret = EmitNode(ANYBUT);
            ++m_pParse;
        } else {
            ret = EmitNode(ANYOF);
        }
        // In first place these two stand for themselves: "[]a]" is the set of "]" and "a".
        if (*m_pParse == u']' || *m_pParse == u'-') {
            EmitChar(*m_pParse++);
        }
        while (*m_pParse != 0 && *m_pParse != u']') {
            if (*m_pParse != u'-') {
                EmitChar(*m_pParse++);
                continue;
            }
            ++m_pParse;
            if (*m_pParse == u']' || *m_pParse == 0) {
                EmitChar(u'-');
                continue;
            }
            // The first unit of the range is emitted already.
            unsigned unit = static_cast<unsigned>(m_pParse[-2]) + 1;
            const unsigned last = *m_pParse;
            // m_pParse[-2] is the unit before the "-". "[a-c]" adds "b" and "c"; "[a-a]" adds
            // nothing, as `unit` is then last + 1; "[c-a]" has "d" above "b" and is refused.
            if (unit > last + 1) {
                return Fail(kErrorBadRange);
            }
            // `unit` is wider than char16_t, so the loop also ends when `last` is 0xFFFF.
            for (; unit <= last; ++unit) {
                EmitChar(static_cast<char16_t>(unit));
            }
            ++m_pParse;
        }
        // The set ends in a 0, which is where Find stops.
        EmitChar(0);
        if (*m_pParse != u']') {
            return Fail(kErrorUnmatchedBracket);
        }
        ++m_pParse;
        flags |= kHasWidth | kSimple;
        return ret;
    }
    case u'(': {
        ++m_pParse;
        int groupFlags = 0;
        ret = Reg(true, groupFlags);
        if (ret == nullptr) {
            return nullptr;
        }
        // kSimple is left out even for "(a)": a group also has to record its bounds, so it goes
        // through the branch form when repeated.
        flags |= groupFlags & (kHasWidth | kStartsWithRepeat);
        return ret;
    }
    case 0:
    case u'|':
    case u')':
        return Fail(kErrorUnexpectedEnd);
    case u'?':
    case u'+':
    case u'*':
        return Fail(kErrorFollowsNothing);
    case u'\\':
        if (m_pParse[1] == 0) {
            return Fail(kErrorTrailingBackslash);
        }
        if (m_pParse[1] == u'<') {
            m_pParse += 2;
            return EmitNode(WORDA);
        }
        if (m_pParse[1] == u'>') {
            m_pParse += 2;
            return EmitNode(WORDZ);
        }
        break;
    default:
        break;
    }

    // A literal run: units (a backslash pair giving the unit after it) up to
    // the next special unit; a unit that a repetition follows is left for the
    // next atom unless it is the run's only one.
    ret = EmitNode(EXACTLY);
    std::size_t length = 0;
    for (;;) {
        const char16_t c = *m_pParse;
        // The switch above has dealt with special units in first place, so only the later ones are
        // checked. A line break also ends a run, and then begins the next as a plain unit.
        if (length > 0) {
            if (c == 0 || c == u'\n' || c == u'$' || c == u'(' || c == u')' || c == u'.' ||
                c == u'[' || c == u'^' || c == u'|') {
                break;
            }
            // Left to the next Atom call, which makes the word node or reports the trailing
            // backslash.
            if (c == u'\\' && (m_pParse[1] == 0 || m_pParse[1] == u'<' || m_pParse[1] == u'>')) {
                break;
            }
        }
        const bool escaped = c == u'\\';
        const char16_t unit = escaped ? m_pParse[1] : c;
        const std::size_t width = escaped ? 2 : 1;
        // For "ab*" the run stops before "b": "a" becomes one node and "b" the operand of the
        // STAR.
        if (IsRepeat(m_pParse[width]) && length > 0) {
            break;
        }
        EmitChar(unit);
        m_pParse += width;
        ++length;
        if (IsRepeat(*m_pParse)) {
            break;
        }
    }
    EmitChar(0);
    flags |= kHasWidth;
    // The length counts emitted units, so the escaped "\*" is simple as well.
    if (length == 1) {
        flags |= kSimple;
    }
    return ret;
}

// ---- the passes -----------------------------------------------------------------

char16_t* CRegValidator::EmitNode(char16_t) {
    // Counts without writing. Each caller gets the same dummy node, whose second unit has to be 0
    // for the walk along Next in Reg to end.
    m_nSize += kNodeSize;
    return m_dummy;
}

// `program` has to be at its full size already: the parse holds raw pointers to nodes, which a
// growing vector would leave dangling.
CRegCompiler::CRegCompiler(const char16_t* pattern, std::vector<char16_t>& program)
    : CRegCompilerBase(pattern), m_program(program) {}

void CRegCompiler::EmitChar(char16_t unit) {
    if (m_nCode < m_program.size()) {
        m_program[m_nCode] = unit;
    }
    ++m_nCode;
}

char16_t* CRegCompiler::EmitNode(char16_t op) {
    char16_t* node = m_program.data() + m_nCode;
    EmitChar(op);
    EmitChar(0);
    EmitChar(0);
    return node;
}

// Makes room in front of an operand that is emitted already; afterwards `operand` points at the
// new node. The links inside the moved part are relative and still hold, and none from outside
// lead into it, because Branch links a piece after Piece has returned.
void CRegCompiler::InsertNode(char16_t op, char16_t* operand) {
    char16_t* const begin = m_program.data();
    const std::size_t at = static_cast<std::size_t>(operand - begin);
    const std::size_t end = m_nCode;
    m_nCode += kNodeSize;
    if (m_nCode > m_program.size()) {
        return; // the sizing pass counted the same units: cannot happen
    }
    std::memmove(begin + at + kNodeSize, begin + at, (end - at) * sizeof(char16_t));
    begin[at] = op;
    begin[at + 1] = 0;
    begin[at + 2] = 0;
}

void CRegCompiler::SetTail(char16_t* node, const char16_t* target) {
    // Follows the chain to its last node, the one with offset 0, and links that. Linking `node`
    // itself would cut off what hangs behind it.
    char16_t* scan = node;
    for (char16_t* next = Next(scan); next != nullptr; next = Next(scan)) {
        scan = next;
    }
    // BACK is the one node that leads to a lower address; the stored distance is positive either
    // way and has to fit one unit.
    const auto offset = Op(scan) == BACK ? scan - target : target - scan;
    scan[1] = static_cast<char16_t>(offset);
}

void CRegCompiler::SetOperandTail(char16_t* node, const char16_t* target) {
    if (node == nullptr || Op(node) != BRANCH) {
        return;
    }
    SetTail(Operand(node), target);
}

// ---- the program ------------------------------------------------------------------

CRegProgram::CRegProgram(const char16_t* pattern) {
    // m_sError can be cleared between operations, so the reason is kept a second time in
    // m_sCompileError, from where SetUncompiledError brings it back.
    if (pattern == nullptr) {
        SetError(kErrorNullPattern);
        m_sCompileError = m_sError;
        return;
    }
    int flags = 0;
    // The first pass checks the whole pattern and finds its size, the second writes into a vector
    // of just that size. Limits and syntax are thus settled before the program's memory is taken.
    CRegValidator validator(pattern);
    if (!validator.Compile(flags)) {
        m_sError = validator.GetErrorText();
        m_sCompileError = m_sError;
        return;
    }
    if (validator.Size() >= kMaxProgramUnits) {
        SetError(kErrorTooBig);
        m_sCompileError = m_sError;
        return;
    }
    m_nLength = validator.Size();
    m_program.assign(m_nLength, 0);
    CRegCompiler compiler(pattern, m_program);
    if (!compiler.Compile(flags)) {
        m_sError = compiler.GetErrorText();
        // An empty m_program is what Run and Substitute recognise as uncompiled.
        m_program.clear();
        m_sCompileError = m_sError;
        return;
    }
    FindOptimisations(flags);
    m_bCompiled = true;
}

// Links are distances, and m_nMust and m_nMustLoop are indexes, so they hold in the copied vector
// as they are.
CRegProgram::CRegProgram(const CRegProgram& other)
    : CRegErrorHandler(), m_nLength(other.m_nLength), m_nStart(other.m_nStart),
      m_bAnchored(other.m_bAnchored), m_nMust(other.m_nMust), m_nMustLength(other.m_nMustLength),
      m_bFirstSet(other.m_bFirstSet), m_bFirstWide(other.m_bFirstWide),
      m_firstNarrow(other.m_firstNarrow), m_nMustAnchor(other.m_nMustAnchor),
      m_nMustSecond(other.m_nMustSecond), m_nMustPrefixMin(other.m_nMustPrefixMin),
      m_nMustPrefixMax(other.m_nMustPrefixMax), m_nMustLoop(other.m_nMustLoop),
      m_program(other.m_program), m_bCompiled(other.m_bCompiled), m_nSubCount(other.m_nSubCount),
      m_sCompileError(other.m_sCompileError) {
    // The positions point into the text of the other's last match, which the
    // copies of a CRegExp share: the copy answers the same queries.
    std::copy(std::begin(other.m_startp), std::end(other.m_startp), std::begin(m_startp));
    std::copy(std::begin(other.m_endp), std::end(other.m_endp), std::begin(m_endp));
    // An error of the other's last operation stays behind; a compile error belongs to the program
    // itself and comes along.
    if (!m_bCompiled) {
        m_sError = m_sCompileError;
    }
}

void CRegProgram::SetUncompiledError(int number) {
    if (m_sCompileError.empty()) {
        SetError(number);
    } else {
        m_sError = m_sCompileError;
    }
}

// Narrow units have an entry each; those from 256 up share one flag. Such a set can let through a
// place where no match starts, but it leaves out none where one could.
void CRegProgram::AddFirstUnit(char16_t unit) {
    if (unit < 256) {
        m_firstNarrow[unit] = true;
    } else {
        m_bFirstWide = true;
    }
}

// A STAR's or PLUS's operand: one unit of a set.
bool CRegProgram::AddFirstUnitsOfSimple(const char16_t* node) {
    switch (CRegProgramAccessor::Op(node)) {
    case EXACTLY:
        AddFirstUnit(*CRegProgramAccessor::Operand(node));
        return true;
    case ANYOF:
        for (const char16_t* p = CRegProgramAccessor::Operand(node); *p != 0; ++p) {
            AddFirstUnit(*p);
        }
        return true;
    default:
        return false;
    }
}

// Adds the units that a match from `scan` on can begin with; false when it
// could begin with any unit or be empty (then no set is kept).
bool CRegProgram::AddFirstUnits(const char16_t* scan, int depth) {
    constexpr int kDepthLimit = 64;
    if (depth > kDepthLimit) {
        return false;
    }
    for (; scan != nullptr; scan = CRegProgramAccessor::Next(scan)) {
        switch (CRegProgramAccessor::Op(scan)) {
        case EXACTLY:
        case ANYOF:
            return AddFirstUnitsOfSimple(scan);
        case PLUS:
            return AddFirstUnitsOfSimple(CRegProgramAccessor::Operand(scan));
        case STAR:
            // The operand may be skipped: what follows may begin the match too.
            if (!AddFirstUnitsOfSimple(CRegProgramAccessor::Operand(scan))) {
                return false;
            }
            break;
        case BRANCH: {
            const char16_t* next = CRegProgramAccessor::Next(scan);
            if (next == nullptr || CRegProgramAccessor::Op(next) != BRANCH) {
                // One alternative: its operand runs on into what follows.
                return AddFirstUnits(CRegProgramAccessor::Operand(scan), depth + 1);
            }
            for (const char16_t* branch = scan;
                 branch != nullptr && CRegProgramAccessor::Op(branch) == BRANCH;
                 branch = CRegProgramAccessor::Next(branch)) {
                // Each operand's chain runs on past the ender, so an alternative that can be empty
                // adds what follows the group. "a*b|c" gives "a", "b" and "c".
                if (!AddFirstUnits(CRegProgramAccessor::Operand(branch), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case BOL:
        case EOL:
        case WORDA:
        case WORDZ:
        case NOTHING:
            break; // no width
        // Reaching END means that a match can be empty; ANY and ANYBUT take too many units to
        // list.
        case END:
        case ANY:
        case ANYBUT:
        case BACK:
            return false;
        default:
            if (CRegProgramAccessor::Op(scan) > OPEN &&
                CRegProgramAccessor::Op(scan) < CLOSE + 10) {
                break; // a group's bounds have no width
            }
            return false;
        }
    }
    return false;
}

void CRegProgram::FindOptimisations(int flags) {
    (void)flags;
    const char16_t* scan = m_program.data() + 1; // the first BRANCH
    m_bFirstSet = AddFirstUnits(scan, 0);
    // Units gathered before the attempt failed would make a wrong filter, so they are wiped.
    if (!m_bFirstSet) {
        m_firstNarrow.fill(false);
        m_bFirstWide = false;
    }
    // A single top-level branch leads straight to END. With more than one, what is found in the
    // first need not hold for the others, so just the set above is used.
    const char16_t* next = CRegProgramAccessor::Next(scan);
    if (next == nullptr || CRegProgramAccessor::Op(next) != END) {
        return; // more than one top-level branch
    }
    scan = CRegProgramAccessor::Operand(scan);
    if (CRegProgramAccessor::Op(scan) == EXACTLY) {
        m_nStart = *CRegProgramAccessor::Operand(scan);
    } else if (CRegProgramAccessor::Op(scan) == BOL) {
        m_bAnchored = true;
    }
    // The longest literal that every match holds: a text without it is
    // refused by one scan.
    const char16_t* const start = scan;
    const char16_t* mustNode = nullptr;
    std::size_t length = 0;
    // Next goes past the operands of BRANCH, STAR and PLUS, so a literal in a group or an optional
    // part is not seen; each one met here is in every match.
    for (; scan != nullptr; scan = CRegProgramAccessor::Next(scan)) {
        if (CRegProgramAccessor::Op(scan) != EXACTLY) {
            continue;
        }
        const std::size_t n = Length(CRegProgramAccessor::Operand(scan));
        // Of equally long literals the last is taken: "bar" in ".*foo.*bar".
        if (n >= length) {
            mustNode = scan;
            length = n;
        }
    }
    if (mustNode == nullptr) {
        return;
    }
    const char16_t* const longest = CRegProgramAccessor::Operand(mustNode);
    // Unit 0 is kMagic, so an index of 0 can stand for "no literal"; m_nMustLoop works the same
    // way.
    m_nMust = static_cast<std::size_t>(longest - m_program.data());
    m_nMustLength = length;
    // Blanks and small letters are the commonest units of texts: the
    // scan looks for other units of the literal where it has them.
    const auto rank = [](char16_t unit) {
        return unit == u' ' ? 0 : (unit >= u'a' && unit <= u'z') ? 1 : 2;
    };
    // In "key=1" the "=" is the first unit of the highest rank and becomes the anchor, at 3; the
    // loop below then makes the "1", at 4, the second. In a literal of one unit both are the same.
    for (std::size_t i = 0; i < length; ++i) {
        if (rank(longest[i]) > rank(longest[m_nMustAnchor])) {
            m_nMustAnchor = i;
        }
    }
    m_nMustSecond = m_nMustAnchor;
    for (std::size_t i = 0; i < length; ++i) {
        if (i != m_nMustAnchor &&
            (m_nMustSecond == m_nMustAnchor || rank(longest[i]) > rank(longest[m_nMustSecond]))) {
            m_nMustSecond = i;
        }
    }
    FindMustPrefix(start, mustNode);
}

namespace {

struct Width {
    std::size_t min = 0;
    std::size_t max = 0;
};

// Unbounded stays unbounded; a plain sum could wrap to a small width and cut off places where a
// match starts.
std::size_t AddWidth(std::size_t a, std::size_t b) {
    return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b;
}

bool IsZeroWidth(char16_t op) {
    return op == BOL || op == EOL || op == WORDA || op == WORDZ || op == NOTHING ||
           (op > OPEN && op < OPEN + kSubExpressions) ||
           (op > CLOSE && op < CLOSE + kSubExpressions);
}

// The fewest and the most units a match of the chain from `scan` up to
// `stop` takes; false where the program's shape is not the compiler's.
bool ChainWidth(const char16_t* scan, const char16_t* stop, Width& width, int depth) {
    using Accessor = CRegProgramAccessor;
    constexpr int kDepthLimit = 64;
    if (depth > kDepthLimit) {
        return false;
    }
    width = {};
    while (scan != stop) {
        if (scan == nullptr) {
            return false;
        }
        const char16_t op = Accessor::Op(scan);
        switch (op) {
        case EXACTLY: {
            const std::size_t n = Length(Accessor::Operand(scan));
            width.min += n;
            width.max = AddWidth(width.max, n);
            break;
        }
        case ANY:
        case ANYOF:
        case ANYBUT:
            width.min += 1;
            width.max = AddWidth(width.max, 1);
            break;
        case STAR:
            width.max = kUnbounded;
            break;
        case PLUS:
            width.min += 1;
            width.max = kUnbounded;
            break;
        case BACK:
            // A loop: the minimum so far still holds.
            width.max = kUnbounded;
            // Following BACK would go round the loop again and not reach `stop`.
            return true;
        case BRANCH: {
            // Each alternative's operand runs up to the node after the last one.
            const char16_t* last = scan;
            while (Accessor::Next(last) != nullptr &&
                   Accessor::Op(Accessor::Next(last)) == BRANCH) {
                last = Accessor::Next(last);
            }
            const char16_t* ender = Accessor::Next(last);
            if (ender == nullptr) {
                return false;
            }
            // These values give way to the first alternative. "(a|bcd)" ends with 1 and 3.
            Width all{kUnbounded, 0};
            for (const char16_t* branch = scan;; branch = Accessor::Next(branch)) {
                Width one;
                if (!ChainWidth(Accessor::Operand(branch), ender, one, depth + 1)) {
                    return false;
                }
                all.min = std::min(all.min, one.min);
                all.max = one.max == kUnbounded ? kUnbounded : std::max(all.max, one.max);
                if (branch == last) {
                    break;
                }
            }
            width.min += all.min;
            width.max = AddWidth(width.max, all.max);
            scan = ender;
            continue;
        }
        default:
            if (!IsZeroWidth(op)) {
                return false;
            }
            break;
        }
        scan = Accessor::Next(scan);
    }
    return true;
}

// The one STAR or PLUS over a unit set that the chain from `scan` to `stop`
// consists of, besides parts without width; null for any other chain.
const char16_t* SoleLoop(const char16_t* scan, const char16_t* stop) {
    using Accessor = CRegProgramAccessor;
    // Finds prefixes like "[0-9]+" or "(.*)", where a match can only start inside the run of units
    // that the loop takes right before the literal. A second loop, or anything else that takes
    // input, gives null.
    const char16_t* loop = nullptr;
    while (scan != stop) {
        if (scan == nullptr) {
            return nullptr;
        }
        const char16_t op = Accessor::Op(scan);
        if (op == STAR || op == PLUS) {
            const char16_t operandOp = Accessor::Op(Accessor::Operand(scan));
            if (loop != nullptr || (operandOp != ANY && operandOp != ANYOF && operandOp != ANYBUT &&
                                    operandOp != EXACTLY)) {
                return nullptr;
            }
            loop = Accessor::Operand(scan);
            scan = Accessor::Next(scan);
        } else if (op == BRANCH) {
            const char16_t* next = Accessor::Next(scan);
            if (next != nullptr && Accessor::Op(next) == BRANCH) {
                return nullptr; // alternatives
            }
            scan = Accessor::Operand(scan); // a group: its chain runs on
        } else if (IsZeroWidth(op)) {
            scan = Accessor::Next(scan);
        } else {
            return nullptr;
        }
    }
    return loop;
}

// Whether the simple node `node` (a loop's operand) takes `unit`.
bool LoopTakes(const char16_t* node, char16_t unit) {
    using Accessor = CRegProgramAccessor;
    // 0 is the text's end. Without this test ANY and ANYBUT would take it.
    if (unit == 0) {
        return false;
    }
    switch (Accessor::Op(node)) {
    case ANY:
        return true;
    case EXACTLY:
        return *Accessor::Operand(node) == unit;
    case ANYOF:
        return Find(Accessor::Operand(node), unit) != nullptr;
    case ANYBUT:
        return Find(Accessor::Operand(node), unit) == nullptr;
    default:
        return false;
    }
}

} // namespace

void CRegProgram::FindMustPrefix(const char16_t* start, const char16_t* mustNode) {
    Width width;
    if (!ChainWidth(start, mustNode, width, 0)) {
        return; // no window: every place before the literal may start a match
    }
    // "(a|bcd)foo" gives 1 and 3: a match starts one to three units before "foo".
    m_nMustPrefixMin = width.min;
    m_nMustPrefixMax = width.max;
    if (const char16_t* loop = SoleLoop(start, mustNode)) {
        m_nMustLoop = static_cast<std::size_t>(loop - m_program.data());
    }
}

void CRegProgram::ClearSubMatches() {
    for (int i = 0; i < kSubExpressions; ++i) {
        m_startp[i] = nullptr;
        m_endp[i] = nullptr;
    }
    m_nSubCount = -1;
}

// ---- the matcher (regexec, regtry, regmatch, regrepeat) -----------------------------

class CRegMatcher {
public:
    // One matcher serves all the tries of a run, so the step limit covers their sum and not each
    // try.
    CRegMatcher(CRegProgram& program, const char16_t* text, std::uint64_t stepLimit)
        : m_program(program), m_bol(text), m_stepLimit(stepLimit) {}

    bool Try(const char16_t* at) {
        m_input = at;
        // OPEN and CLOSE write a bound only where it is null, so what an earlier try left would
        // stick.
        for (int i = 0; i < kSubExpressions; ++i) {
            m_program.m_startp[i] = nullptr;
            m_program.m_endp[i] = nullptr;
        }
        if (!Match(m_program.m_program.data() + 1)) {
            return false;
        }
        // The whole match has no OPEN or CLOSE node; its end is where the input stood when END was
        // reached.
        m_program.m_startp[0] = at;
        m_program.m_endp[0] = m_input;
        return true;
    }

    // An error ends every try at once.
    [[nodiscard]] int Error() const { return m_error; }

private:
    using Accessor = CRegProgramAccessor;

    bool Stop(int error) {
        if (m_error == 0) {
            m_error = error;
        }
        return false;
    }

    bool Count(std::uint64_t steps) {
        m_steps += steps;
        return m_steps <= m_stepLimit || Stop(kErrorStepLimit);
    }

    bool Match(const char16_t* scan) {
        if (m_error != 0) {
            return false;
        }
        // Match recurses for alternatives, repetitions and group bounds, so a long text can nest
        // deeply; the limit bounds the stack this takes.
        if (++m_depth > kNestingLimit) {
            --m_depth;
            return Stop(kErrorNestingLimit);
        }
        const bool matched = MatchFrom(scan);
        --m_depth;
        return matched;
    }

    bool MatchFrom(const char16_t* scan) {
        // Nodes without a choice are handled in this loop. Match is called where a failure has to
        // come back here, to try something else or to leave a group's bound unset.
        while (scan != nullptr) {
            if (!Count(1)) {
                return false;
            }
            const char16_t* next = Accessor::Next(scan);
            const char16_t op = Accessor::Op(scan);
            switch (op) {
            case BOL:
                if (m_input != m_bol) {
                    return false;
                }
                break;
            case EOL:
                if (*m_input != 0) {
                    return false;
                }
                break;
            case WORDA:
                if (!IsWordUnit(*m_input) || *m_input == 0) {
                    return false;
                }
                if (m_input > m_bol && IsWordUnit(m_input[-1])) {
                    return false;
                }
                break;
            case WORDZ:
                if (*m_input != 0 && IsWordUnit(*m_input)) {
                    return false;
                }
                break;
            case ANY:
                if (*m_input == 0) {
                    return false;
                }
                ++m_input;
                break;
            case EXACTLY: {
                const char16_t* operand = Accessor::Operand(scan);
                if (*operand != *m_input) {
                    return false;
                }
                std::size_t i = 1;
                // The text's 0 differs from any unit of the literal, so the comparison stops there
                // and does not read beyond it.
                for (; operand[i] != 0; ++i) {
                    if (operand[i] != m_input[i]) {
                        return false;
                    }
                }
                if (!Count(i)) {
                    return false;
                }
                m_input += i;
                break;
            }
            case ANYOF:
                if (*m_input == 0 || Find(Accessor::Operand(scan), *m_input) == nullptr) {
                    return false;
                }
                ++m_input;
                break;
            case ANYBUT:
                if (*m_input == 0 || Find(Accessor::Operand(scan), *m_input) != nullptr) {
                    return false;
                }
                ++m_input;
                break;
            case NOTHING:
            case BACK:
                break;
            case BRANCH: {
                if (next == nullptr || Accessor::Op(next) != BRANCH) {
                    next = Accessor::Operand(scan); // no choice
                    break;
                }
                // Each operand's chain runs on to END, so true means that the whole rest matched.
                // The first alternative that allows this wins, not the longest: "a|ab" on "ab"
                // matches "a".
                do {
                    const char16_t* save = m_input;
                    if (Match(Accessor::Operand(scan))) {
                        return true;
                    }
                    if (m_error != 0) {
                        return false;
                    }
                    m_input = save;
                    scan = Accessor::Next(scan);
                } while (scan != nullptr && Accessor::Op(scan) == BRANCH);
                return false;
            }
            case STAR:
            case PLUS: {
                // 0 means that no literal follows and each count is tried. With "a*ab" on "aaab"
                // three "a" are taken first; the "b" there is not the "a" needed next, so 3 is
                // passed over and 2 succeeds.
                const char16_t nextUnit =
                    next != nullptr && Accessor::Op(next) == EXACTLY ? *Accessor::Operand(next) : 0;
                const std::ptrdiff_t minimum = op == STAR ? 0 : 1;
                const char16_t* save = m_input;
                std::ptrdiff_t count = Repeat(Accessor::Operand(scan));
                if (m_error != 0) {
                    return false;
                }
                // Goes from the longest run down, giving back one unit after each failure, until
                // fewer than `minimum` are left.
                while (count >= minimum) {
                    if (!Count(1)) {
                        return false;
                    }
                    // Only where the following literal can start.
                    if (nextUnit == 0 || *m_input == nextUnit) {
                        if (Match(next)) {
                            return true;
                        }
                        if (m_error != 0) {
                            return false;
                        }
                    }
                    --count;
                    m_input = save + count;
                }
                return false;
            }
            case END:
                return true;
            default:
                if (op > OPEN && op < OPEN + kSubExpressions) {
                    const int n = op - OPEN;
                    const char16_t* save = m_input;
                    // The rest is matched first and the bound written on the way back, so a failed
                    // path leaves none. With "(a|b)+" on "ab" the round for "b" returns first and
                    // sets the start to 1; the round for "a" then finds it set.
                    if (!Match(next)) {
                        return false;
                    }
                    // A repeated group keeps its last repetition.
                    if (m_program.m_startp[n] == nullptr) {
                        m_program.m_startp[n] = save;
                    }
                    return true;
                }
                if (op > CLOSE && op < CLOSE + kSubExpressions) {
                    const int n = op - CLOSE;
                    const char16_t* save = m_input;
                    if (!Match(next)) {
                        return false;
                    }
                    if (m_program.m_endp[n] == nullptr) {
                        m_program.m_endp[n] = save;
                    }
                    return true;
                }
                return Stop(kErrorCorruption);
            }
            scan = next;
        }
        // A sound chain leads to END, which returns above; a null link means that the program is
        // damaged.
        return Stop(kErrorPointers);
    }

    // How often the simple operand matches from here; leaves the input after them.
    std::ptrdiff_t Repeat(const char16_t* node) {
        const char16_t* scan = m_input;
        const char16_t* operand = Accessor::Operand(node);
        switch (Accessor::Op(node)) {
        case ANY:
            while (*scan != 0) {
                ++scan;
            }
            break;
        case EXACTLY:
            // The operand is not 0, so the text's end stops this loop without a test of its own.
            while (*operand == *scan) {
                ++scan;
            }
            break;
        case ANYOF:
            while (*scan != 0 && Find(operand, *scan) != nullptr) {
                ++scan;
            }
            break;
        case ANYBUT:
            while (*scan != 0 && Find(operand, *scan) == nullptr) {
                ++scan;
            }
            break;
        default:
            Stop(kErrorBadRepeat);
            return 0;
        }
        const std::ptrdiff_t count = scan - m_input;
        m_input = scan;
        // The operand takes one unit at a time, so the distance is the count. Over the budget 0 is
        // returned with the error set, which the caller tests before it uses the count.
        return Count(static_cast<std::uint64_t>(count)) ? count : 0;
    }

    CRegProgram& m_program;
    const char16_t* m_bol;
    const char16_t* m_input = nullptr;
    std::uint64_t m_steps = 0;
    std::uint64_t m_stepLimit;
    int m_depth = 0;
    int m_error = 0;
};

bool CRegProgram::Exec(const char16_t* text, std::uint64_t stepLimit) {
    return Run(text, kUnbounded, stepLimit);
}

// `length` has to be the place of the text's first 0. It merely spares Run the measuring: the
// matcher still stops at the 0 itself, so the text must have one.
bool CRegProgram::ExecWithLength(const char16_t* text, std::size_t length,
                                 std::uint64_t stepLimit) {
    return Run(text, length, stepLimit);
}

// Whether the literal every match holds is in the text (one scan for the
// literal's rarest unit).
bool CRegProgram::HoldsMust(const char16_t* text) const {
    const char16_t* must = m_program.data() + m_nMust;
    const std::size_t anchor = m_nMustAnchor;
    const char16_t unit = must[anchor];
    // The anchor lies `anchor` units into the literal: the scan starts
    // that far into the text, when the text is that long.
    for (std::size_t i = 0; i < anchor; ++i) {
        if (text[i] == 0) {
            return false;
        }
    }
    for (const char16_t* s = text + anchor;; ++s) {
        while (*s != 0 && *s != unit) {
            ++s;
        }
        if (*s == 0) {
            return false;
        }
        // Cannot fall before the text, as the scan began `anchor` units in.
        const char16_t* start = s - anchor;
        std::size_t i = 0;
        // Stops at the text's end: its 0 differs from every literal unit.
        while (i < m_nMustLength && start[i] == must[i]) {
            ++i;
        }
        if (i == m_nMustLength) {
            return true;
        }
    }
}

bool CRegProgram::Run(const char16_t* text, std::size_t length, std::uint64_t stepLimit) {
    // Positions of an earlier match must never be read against a new text.
    ClearSubMatches();
    if (text == nullptr) {
        SetError(kErrorNullText);
        return false;
    }
    if (m_program.empty() || m_program[0] != kMagic) {
        SetUncompiledError(kErrorCorrupted);
        return false;
    }

    CRegMatcher matcher(*this, text, stepLimit);
    bool matched = false;
    if (m_bAnchored) {
        matched = (m_nMust == 0 || HoldsMust(text)) && matcher.Try(text);
    } else if (m_nMust != 0) {
        // Only places from which the literal can be reached are tried: for
        // each of its occurrences in turn, those within the window of the
        // part before it (or within the run of the loop that part is).
        const char16_t* const end = text + (length == kUnbounded ? TextLength(text) : length);
        const char16_t* const must = m_program.data() + m_nMust;
        const char16_t* const loop = m_nMustLoop != 0 ? m_program.data() + m_nMustLoop : nullptr;
        const char16_t* from = text;
        // `from` is the first place not yet dealt with. The loop ends when what is left is too
        // short for the least prefix and the literal.
        while (!matched && matcher.Error() == 0 &&
               static_cast<std::size_t>(end - from) >= m_nMustPrefixMin + m_nMustLength) {
            // A match from `from` on has its literal at least m_nMustPrefixMin units further, so
            // the search starts there.
            const char16_t* at = FindLiteral(from + m_nMustPrefixMin, end, must, m_nMustLength,
                                             m_nMustAnchor, m_nMustSecond);
            if (at == nullptr) {
                break;
            }
            const char16_t* low = from;
            if (m_nMustPrefixMax != kUnbounded &&
                static_cast<std::size_t>(at - from) > m_nMustPrefixMax) {
                // For "(a|bcd)foo" with "foo" at 10, places 7 to 9 are tried: from further back
                // the literal is out of reach.
                low = at - m_nMustPrefixMax;
            }
            if (loop != nullptr) {
                const char16_t* run = at;
                // "[0-9]+px" on "ab 123px" finds "px" at 6 and goes back to 3, the first digit;
                // the blank at 2 ends the run. From a start before it, the loop could not get to
                // the literal.
                while (run > low && LoopTakes(loop, run[-1])) {
                    --run;
                }
                low = run;
            }
            const char16_t* const high = at - m_nMustPrefixMin;
            // Goes from left to right, so the leftmost match is found. When the run is shorter
            // than the least prefix, `low` lies above `high` and nothing is tried.
            for (const char16_t* s = low; s <= high; ++s) {
                if (m_bFirstSet && !CanStartWith(*s)) {
                    continue;
                }
                if (matcher.Try(s)) {
                    matched = true;
                    break;
                }
                if (matcher.Error() != 0) {
                    break;
                }
            }
            // Places up to `high` are settled: those below `low` cannot reach this occurrence, and
            // so no later one either.
            from = high + 1;
        }
    } else if (m_bFirstSet && m_nStart == 0) {
        // Each match begins with a unit of the set here, so neither other units nor the text's end
        // are worth a try.
        for (const char16_t* s = text; matcher.Error() == 0; ++s) {
            while (*s != 0 && !CanStartWith(*s)) {
                ++s;
            }
            if (*s == 0) {
                break;
            }
            if (matcher.Try(s)) {
                matched = true;
                break;
            }
        }
    } else if (m_nStart != 0) {
        for (const char16_t* s = text; (s = Find(s, m_nStart)) != nullptr && matcher.Error() == 0;
             ++s) {
            if (matcher.Try(s)) {
                matched = true;
                break;
            }
        }
    } else {
        // Nothing is known about how a match begins. The end of the text is tried too, even when
        // the text is empty, since an expression like "$" matches there.
        const char16_t* s = text;
        do {
            if (matcher.Try(s)) {
                matched = true;
                break;
            }
        } while (matcher.Error() == 0 && *s++ != 0);
    }

    if (matcher.Error() != 0) {
        SetError(matcher.Error());
        ClearSubMatches();
        return false;
    }
    if (!matched) {
        ClearSubMatches();
        return false;
    }
    // "(a)|(b)" on "b" leaves group 1 unset, so the count is 0 although group 2 can still be read.
    int count = 0;
    while (count < kSubExpressions && m_startp[count] != nullptr) {
        ++count;
    }
    m_nSubCount = count - 1;
    return true;
}

std::optional<std::u16string> CRegProgram::Substitute(const char16_t* pattern) {
    if (pattern == nullptr) {
        SetError(kErrorNullTemplate);
        return std::nullopt;
    }
    if (m_program.empty() || m_program[0] != kMagic) {
        SetUncompiledError(kErrorDamagedForSub);
        return std::nullopt;
    }
    std::u16string result;
    // After "([a-z]+)=([0-9])" matched "key=1", the template "\2:\1" gives "1:key".
    for (const char16_t* src = pattern; *src != 0;) {
        char16_t c = *src++;
        int n = -1;
        if (c == u'&') {
            n = 0;
        } else if (c == u'\\' && *src >= u'0' && *src <= u'9') {
            n = *src++ - u'0';
        }
        if (n < 0) {
            // Before other units the backslash stays in the result: "\x" comes out as "\x".
            if (c == u'\\' && (*src == u'\\' || *src == u'&')) {
                c = *src++;
            }
            result.push_back(c);
            continue;
        }
        const char16_t* start = m_startp[n];
        const char16_t* end = m_endp[n];
        if (start == nullptr || end == nullptr || end <= start) {
            continue;
        }
        for (const char16_t* p = start; p < end; ++p) {
            if (*p == 0) {
                // The matched text changed after the match.
                SetError(kErrorDamagedMatch);
                return std::nullopt;
            }
        }
        result.append(start, end);
    }
    return result;
}
