// CRegExp: the object callers use over a shared compiled program.
#include "base/regexp.h"

#include <algorithm>

#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/text_encoding.h"

#include "base/regexp_program.h"
#include "base/regexp_scan.h"
#include "base/text.h"

namespace {

// Built on the first call and kept for the life of the process; zero when "C.UTF-8" cannot be had,
// so the caller tests it before use.
locale_t UnicodeLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

bool IsLetter(char16_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
        return false; // half of a character outside the basic plane
    }
    const locale_t locale = UnicodeLocale();
    if (locale == static_cast<locale_t>(0)) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    }
    return ::iswalpha_l(static_cast<wint_t>(c), locale) != 0;
}

// A mapping that lands outside the basic plane would not fit one unit, so the unit then stays as
// it was.
char16_t CaseOf(char16_t c, bool upper) {
    const char32_t mapped = upper ? ToUpperCharacter(c) : ToLowerCharacter(c);
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

// Every letter outside a bracket region becomes "[" upper lower "]"; inside
// brackets letters stay as they are (backslashes are not considered).
std::u16string IgnoreCasePattern(const char16_t* pattern) {
    // With "ab[cd]" the result is "[Aa][Bb][cd]": the set inside the brackets is copied unit by
    // unit.
    std::u16string rewritten;
    bool inBrackets = false;
    for (const char16_t* p = pattern; *p != 0; ++p) {
        const char16_t c = *p;
        if (c == u'[') {
            inBrackets = true;
        } else if (c == u']') {
            inBrackets = false;
        } else if (!inBrackets && IsLetter(c)) {
            rewritten.push_back(u'[');
            rewritten.push_back(CaseOf(c, true));
            rewritten.push_back(CaseOf(c, false));
            rewritten.push_back(u']');
            continue;
        }
        rewritten.push_back(c);
    }
    return rewritten;
}

// Bounds the index at the top only: 12 becomes 9, while -1 passes through and is left to the
// callers' own test.
int ClampIndex(int n) {
    return n > 9 ? 9 : n;
}

} // namespace

CRegExp::CRegExp(std::string_view pattern, bool ignoreCase) {
    const std::u16string units = platform::Utf8ToUtf16(pattern);
    Compile(units.c_str(), ignoreCase);
}

CRegExp::CRegExp(const char16_t* pattern, bool ignoreCase) {
    Compile(pattern, ignoreCase);
}

// `owners` starts at 1 for the owner that makes the block. Deleting the block deletes the program
// with it, which needs the complete CRegProgram type.
struct CRegProgramOwner::Block {
    std::atomic<int> owners{1};
    std::unique_ptr<CRegProgram> program;
};

CRegProgramOwner::CRegProgramOwner(CRegProgram* program) {
    if (program != nullptr) {
        m_pBlock = new Block;
        m_pBlock->program.reset(program);
    }
}

CRegProgramOwner::CRegProgramOwner(const CRegProgramOwner& other) : m_pBlock(other.m_pBlock) {
    if (m_pBlock != nullptr) {
        // Relaxed is enough for counting up: `other` holds its share meanwhile, so the block
        // cannot go away.
        m_pBlock->owners.fetch_add(1, std::memory_order_relaxed);
    }
}

CRegProgramOwner& CRegProgramOwner::operator=(const CRegProgramOwner& other) {
    // When both already use the same block nothing changes, which covers self-assignment.
    // Otherwise `copy` takes its share of the new block first, and after the swap its destructor
    // gives up the old one.
    if (other.m_pBlock != m_pBlock) {
        CRegProgramOwner copy(other);
        std::swap(m_pBlock, copy.m_pBlock);
    }
    return *this;
}

CRegProgramOwner::~CRegProgramOwner() {
    Reset();
}

void CRegProgramOwner::Reset() {
    // The member is null before the count drops, so a later Reset or the destructor finds nothing
    // left to release.
    Block* block = std::exchange(m_pBlock, nullptr);
    // Release: what this owner did to the program happens before the delete
    // or before another owner sees itself alone (IsShared).
    if (block != nullptr && block->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block;
    }
}

CRegProgram* CRegProgramOwner::Get() const {
    return m_pBlock != nullptr ? m_pBlock->program.get() : nullptr;
}

bool CRegProgramOwner::IsShared() const {
    return m_pBlock != nullptr && m_pBlock->owners.load(std::memory_order_acquire) > 1;
}

// A null pattern goes the plain way even with `ignoreCase`, since rewriting would read through it;
// CRegProgram records the error. m_program therefore holds a program object after a failed compile
// too, and IsValid tells the two apart.
void CRegExp::Compile(const char16_t* pattern, bool ignoreCase) {
    if (pattern != nullptr && ignoreCase) {
        const std::u16string rewritten = IgnoreCasePattern(pattern);
        m_program = CRegProgramOwner(new CRegProgram(rewritten.c_str()));
    } else {
        m_program = CRegProgramOwner(new CRegProgram(pattern));
    }
}

void CRegExp::MakeProgramPrivate() {
    if (m_program.IsShared()) {
        // A match writes the sub-match positions into the program, and an
        // error its text: the other owners keep theirs untouched.
        m_program = CRegProgramOwner(new CRegProgram(*m_program.Get()));
    }
}

bool CRegExp::IsValid() const {
    return m_program.Get() != nullptr && m_program.Get()->IsCompiled();
}

// Queries pass through here as well as matches. The private copy comes before ClearError, which
// writes into the program and would otherwise touch what other owners share. True does not mean
// compiled: a program that failed to compile passes and reports its error when run.
bool CRegExp::CheckProgram() {
    if (m_program.Get() != nullptr) {
        MakeProgramPrivate();
    }
    ClearError();
    if (m_program.Get() == nullptr) {
        m_sError = CRegErrorHandler::ErrorText(regexp::kErrorNullRegexp);
        return false;
    }
    return true;
}

bool CRegExp::Exec(const char16_t* text, std::size_t length) {
    if (!CheckProgram()) {
        return false;
    }
    return length == regexp::kUnbounded ? m_program.Get()->Exec(text)
                                        : m_program.Get()->ExecWithLength(text, length);
}

bool CRegExp::Match(std::string_view text) {
    // A use count of 1 means that no copy of this object reads the buffer, so it can be
    // overwritten; otherwise, as on the first match, a new one is made.
    std::shared_ptr<std::u16string> own =
        m_ownText.use_count() == 1 ? std::move(m_ownText) : std::make_shared<std::u16string>();
    // Plain ASCII, the usual case, widens into the kept buffer in one pass;
    // its units are its characters, and the text ends at its first 0.
    own->resize(text.size());
    const bool ascii = regexp::WidenAscii(text, own->data());
    std::size_t length = regexp::kUnbounded;
    if (ascii) {
        // Without a 0, find gives npos and the size is taken; "ab\0cd" gives 2.
        length = std::min(text.find('\0'), text.size());
    } else {
        *own = platform::Utf8ToUtf16(text);
    }
    // Taken before the move: the string object itself stays where it is, so the pointer remains
    // good once m_ownText owns it.
    m_pText = own->c_str();
    m_ownText = std::move(own);
    m_bCountCharacters = !ascii;
    return Exec(m_pText, length);
}

bool CRegExp::Match(const char16_t* text) {
    m_pText = text;
    m_ownText.reset();
    m_bCountCharacters = false;
    return Exec(text, regexp::kUnbounded);
}

int CRegExp::Position(const char16_t* at) const {
    if (!m_bCountCharacters) {
        return static_cast<int>(at - m_pText);
    }
    // Characters: a surrogate pair counts once.
    int count = 0;
    // For 'a', a surrogate pair and 'b', the position of 'b' is 2, not 3. A low half is skipped
    // only when a high half stands before it, so a lone half counts as one.
    for (const char16_t* p = m_pText; p < at; ++p) {
        if (!(*p >= 0xDC00 && *p <= 0xDFFF && p > m_pText && p[-1] >= 0xD800 && p[-1] <= 0xDBFF)) {
            ++count;
        }
    }
    return count;
}

int CRegExp::GetSubCount() {
    if (!CheckProgram()) {
        return -1;
    }
    return m_program.Get()->GetSubCount();
}

int CRegExp::GetSubStart(int n) {
    if (!CheckProgram()) {
        return -1;
    }
    n = ClampIndex(n);
    if (n < 0 || m_program.Get()->SubStart(n) == nullptr || m_pText == nullptr) {
        return -1;
    }
    return Position(m_program.Get()->SubStart(n));
}

int CRegExp::GetSubLength(int n) {
    if (!CheckProgram()) {
        return -1;
    }
    n = ClampIndex(n);
    if (n < 0 || m_pText == nullptr) {
        return 0;
    }
    const char16_t* start = m_program.Get()->SubStart(n);
    const char16_t* end = m_program.Get()->SubEnd(n);
    if (start == nullptr || end == nullptr || end <= start) {
        return 0;
    }
    // Taken as the difference of two positions, so that the length has the same measure as
    // GetSubStart: characters after a non-ASCII UTF-8 text, units otherwise.
    return Position(end) - Position(start);
}

std::u16string CRegExp::GetSubMatchUtf16(int n) {
    if (!CheckProgram()) {
        return {};
    }
    n = ClampIndex(n);
    if (n < 0) {
        return {};
    }
    const char16_t* start = m_program.Get()->SubStart(n);
    const char16_t* end = m_program.Get()->SubEnd(n);
    if (start == nullptr || end == nullptr || end <= start) {
        return {};
    }
    return std::u16string(start, end);
}

std::string CRegExp::GetSubMatch(int n) {
    return platform::Utf16ToUtf8(GetSubMatchUtf16(n));
}

std::u16string CRegExp::Substitute(const char16_t* pattern) {
    if (!CheckProgram()) {
        return {};
    }
    auto filled = m_program.Get()->Substitute(pattern);
    return filled ? *filled : std::u16string();
}

std::string CRegExp::Substitute(std::string_view pattern) {
    const std::u16string units = platform::Utf8ToUtf16(pattern);
    return platform::Utf16ToUtf8(Substitute(units.c_str()));
}

std::string CRegExp::GetErrorText() const {
    return m_program.Get() != nullptr ? m_program.Get()->GetErrorText() : m_sError;
}

void CRegExp::ClearError() {
    m_sError.clear();
    if (m_program.Get() != nullptr) {
        m_program.Get()->ClearErrorText();
    }
}

// The n-th wildcard becomes group n: "a?b.c" gives "^a(.)b\.c$", and sub-match 1 is what stood at
// the "?". Going byte by byte works for UTF-8, whose multi-byte characters hold no ASCII bytes.
std::string WildcardToRegExp(std::string_view wildcard) {
    constexpr std::string_view kSpecial = "$()+.[\\]^|";
    std::string expression = "^";
    for (const char c : wildcard) {
        if (c == '*') {
            expression += "(.*)";
        } else if (c == '?') {
            expression += "(.)";
        } else {
            if (kSpecial.find(c) != std::string_view::npos) {
                expression += '\\';
            }
            expression += c;
        }
    }
    expression += '$';
    return expression;
}
