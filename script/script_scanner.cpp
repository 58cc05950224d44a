#include "script/script_scanner.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/text.h"
#include "platform/text_encoding.h"
#include "script/script_error.h"
#include "script/value_storage.h"

namespace {

// A byte that is not valid UTF-8 stands above the code-point range.
constexpr char32_t kInvalidByte = 0x110000;

constexpr int kRuleCharacter = 1;
constexpr int kRuleGE = 2;
constexpr int kRuleLE = 3;
constexpr int kRuleNE = 4;
constexpr int kRulePower = 5;
constexpr int kRuleAmpersand = 6;
constexpr int kRuleAssign = 7;
constexpr int kRuleInteger = 8;
constexpr int kRuleReal = 9;
constexpr int kRuleBinary = 11;
constexpr int kRuleOctal = 12;
constexpr int kRuleHex = 13;
constexpr int kRuleDateTime = 14;
constexpr int kRuleDateDigits = 15;
constexpr int kRuleDateNow = 16;
constexpr int kRuleQuote = 17;
constexpr int kRuleName = 18;
constexpr int kRuleInput = 19;
constexpr int kRuleOutput = 20;
constexpr int kRuleComment = 21;
constexpr int kRuleSkip = 22;
constexpr int kRuleIllegal = 25;
constexpr int kRuleOther = 26; // above U+00FF: echoed and skipped

std::atomic<IScriptMessageBox*> g_messageBox{nullptr};

const std::vector<ScriptKeyword> kKeywords = {
    {"CLRVAR", kTokenCLRVAR, 0, nullptr},
    {"VAR", kTokenVAR, 0, nullptr},
    {"EVAL", kTokenEVAL, 0, nullptr},
    {"MOD", kTokenMOD, 0, nullptr},
    {"NOT", kTokenNOT, 0, nullptr},
    {"AND", kTokenAND, 0, nullptr},
    {"OR", kTokenOR, 0, nullptr},
    {"XOR", kTokenXOR, 0, nullptr},
    {"LEN", kTokenLEN, 0, nullptr},
    {"LEFT", kTokenLEFT, 0, nullptr},
    {"RIGHT", kTokenRIGHT, 0, nullptr},
    {"CONCAT", kTokenCONCAT, 0, nullptr},
    {"FIND", kTokenFIND, 0, nullptr},
    {"MID", kTokenMID, 0, nullptr},
    {"FORMAT", kTokenFORMAT, 0, nullptr},
    {"GETCSV", kTokenGETCSV, 0, nullptr},
    {"REPLACE", kTokenREPLACE, 0, nullptr},
    {"REPLACEALL", kTokenREPLACEALL, 0, nullptr},
    {"REGEXP", kTokenREGEXP, 0, nullptr},
    {"SEL", kTokenSEL, 0, nullptr},
    {"INILOOKUP", kTokenINILOOKUP, 0, nullptr},
    {"INIWRITE", kTokenINIWRITE, 0, nullptr},
    {"QIMPULSE", kTokenQIMPULSE, 0, nullptr},
    {"SHL", kTokenSHL, 0, nullptr},
    {"SHR", kTokenSHR, 0, nullptr},
    {"DBLOOKUP", kTokenDBLOOKUP, 0, nullptr},
    {"DBFIELD", kTokenDBFIELD, 0, nullptr},
    {"DBREAD", kTokenDBREAD, 0, nullptr},
    {"DBWRITE", kTokenDBWRITE, 0, nullptr},
    {"DBUPDATE", kTokenDBUPDATE, 0, nullptr},
    {"DBEXEC", kTokenDBEXEC, 0, nullptr},
    {"DBCOUNT", kTokenDBCOUNT, 0, nullptr},
    {"DBTABLE", kTokenDBTABLE, 0, nullptr},
    {"DBXML", kTokenDBXML, 0, nullptr},
    {"EXECUTE", kTokenEXECUTE, 0, nullptr},
    {"IF", kTokenIF, 0, nullptr},
    {"THEN", kTokenTHEN, 0, nullptr},
    {"ELSIF", kTokenELSIF, 0, nullptr},
    {"ELSE", kTokenELSE, 0, nullptr},
    {"END_IF", kTokenEND_IF, 0, nullptr},
    {"DDE", kTokenDDE, 0, nullptr},
    {"DDEEXEC", kTokenDDEEXEC, 0, nullptr},
    {"OPC", kTokenOPC, 0, nullptr},
    {"SNMP", kTokenSNMP, 0, nullptr},
    {"MIB2", 0, 0, ".iso.org.dod.internet.mgmt.mib-2."},
    {"PING", kTokenPING, 0, nullptr},
    {"WAKEONLAN", kTokenWAKEONLAN, 0, nullptr},
    {"UPPERCASE", kTokenUPPERCASE, 0, nullptr},
    {"LOWERCASE", kTokenLOWERCASE, 0, nullptr},
    {"MESSAGEBOX", kTokenMESSAGEBOX, 0, nullptr},
    {"FILETEXT", kTokenFILETEXT, 0, nullptr},
    {"FT_FirstLine", 0, 0, nullptr},
    {"FT_NoCrLf", 0, 1, nullptr},
    {"FT_AllLines", 0, 2, nullptr},
    {"TRUE", 0, 1, nullptr},
    {"FALSE", 0, 0, nullptr},
};

bool IsLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xB5 ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

bool IsNameStart(char32_t c) {
    return IsLetter(c) || c == '_';
}

bool IsNamePart(char32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

int DigitValue(char32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A') + 10;
    }
    return 99;
}

void AppendCharacter(std::string& out, char32_t c) {
    platform::AppendUtf8(out, c >= kInvalidByte ? platform::kReplacementCharacter : c);
}

void CheckLength(std::size_t length) {
    // The token capacity of an evaluation is twice the length plus 4, an int.
    if (length > static_cast<std::size_t>((std::numeric_limits<int>::max() - 4) / 2)) {
        throw ScriptInternalError("yy_scan::SetInput: text too long");
    }
}

// The first record of the table for each keyword (they are all distinct),
// found by hashing instead of comparing the name with every record.
const ScriptKeyword* FindKeyword(std::string_view name) {
    static const std::unordered_map<std::string_view, const ScriptKeyword*> index = [] {
        std::unordered_map<std::string_view, const ScriptKeyword*> map;
        for (const ScriptKeyword& keyword : kKeywords) {
            map.emplace(keyword.keyword, &keyword);
        }
        return map;
    }();
    const auto found = index.find(name);
    return found != index.end() ? found->second : nullptr;
}

} // namespace

void InstallScriptMessageBox(IScriptMessageBox* messageBox) noexcept {
    g_messageBox.store(messageBox);
}

IScriptMessageBox* InstalledScriptMessageBox() noexcept {
    return g_messageBox.load();
}

const std::vector<ScriptKeyword>& ScriptKeywords() {
    return kKeywords;
}

std::string ScriptTokenName(int token) {
    switch (token) {
    case kTokenEnd:
        return "END";
    case kTokenFatal:
        return "FATAL";
    case kTokenGE:
        return "GE";
    case kTokenLE:
        return "LE";
    case kTokenNE:
        return "NE";
    case kTokenPower:
        return "POWER";
    case kTokenAssign:
        return "ASSIGN";
    case kTokenInteger:
        return "INTEGER";
    case kTokenReal:
        return "REAL";
    case kTokenText:
        return "TEXT";
    case kTokenIdentifier:
        return "IDENTIFIER";
    case kTokenInBit:
        return "IN_BIT";
    case kTokenInAnalog:
        return "IN_ANALOG";
    case kTokenOutBit:
        return "OUT_BIT";
    case kTokenOutAnalog:
        return "OUT_ANALOG";
    default:
        break;
    }
    for (const ScriptKeyword& keyword : kKeywords) {
        if (keyword.token == token && token != 0) {
            return keyword.keyword;
        }
    }
    if (token > 0 && token < 128) {
        return std::string("'") + static_cast<char>(token) + "'";
    }
    return "?" + std::to_string(token);
}

yy_scan::yy_scan(int capacity) : m_capacity(capacity) {
    if (capacity < 0) {
        throw ScriptInternalError("No space for scanner!");
    }
}

void yy_scan::Reset() {
    m_cursor = 0;
    m_taken = 0;
    m_fatal = false;
    m_error = false;
    m_errorPosition = -1;
    m_errorText.clear();
    m_value = CScriptValue();
}

void yy_scan::SetInput(CDataValueStorage* store, CStringStorage* strings, std::string_view text,
                       bool messageBox) {
    CheckLength(text.size());
    m_store = store;
    m_strings = strings;
    m_messageBox = messageBox;
    m_text.clear();
    m_text.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = platform::DecodeUtf8(text, pos);
        if (c == platform::kReplacementCharacter && text.compare(start, 3, "\xEF\xBF\xBD") != 0) {
            m_text.push_back(kInvalidByte + static_cast<unsigned char>(text[start]));
            pos = start + 1;
        } else {
            m_text.push_back(c);
        }
    }
    Reset();
}

void yy_scan::SetInput(CDataValueStorage* store, CStringStorage* strings, std::u16string_view text,
                       bool messageBox) {
    CheckLength(text.size());
    m_store = store;
    m_strings = strings;
    m_messageBox = messageBox;
    m_text.clear();
    m_text.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // A lone surrogate stays as it is: it lies above U+00FF and is echoed.
        m_text.push_back(platform::DecodeUtf16(text, pos));
    }
    Reset();
}

COleDateTime yy_scan::Now() const {
    if (m_clock != nullptr) {
        return m_clock->Now();
    }
    if (m_store != nullptr) {
        return m_store->Clock().Now();
    }
    return ScriptClock::System().Now();
}

char32_t yy_scan::At(int index) {
    if (index >= static_cast<int>(m_text.size())) {
        return 0xFFFFFFFF;
    }
    m_taken = std::max(m_taken, index + 1);
    return m_text[static_cast<std::size_t>(index)];
}

bool yy_scan::IsDigitAt(int index) {
    const char32_t c = At(index);
    return c >= '0' && c <= '9';
}

int yy_scan::CountDigits(int from, int radix) {
    int count = 0;
    while (DigitValue(At(from + count)) < radix) {
        ++count;
    }
    return count;
}

// The length of an exponent at `at`, 0 when none stands there.
int yy_scan::MatchExponent(int at) {
    const char32_t e = At(at);
    if (e != 'E' && e != 'e') {
        return 0;
    }
    int length = 1;
    const char32_t sign = At(at + length);
    if (sign == '+' || sign == '-') {
        ++length;
    }
    const int digits = CountDigits(at + length, 10);
    return digits > 0 ? length + digits : 0;
}

yy_scan::Match yy_scan::MatchAt(int start) {
    const char32_t c = At(start);
    const auto best = [](Match& current, int length, int rule) {
        if (length > current.length) {
            current = Match{length, rule};
        }
    };
    Match match;
    if (c >= '0' && c <= '9') {
        const int digits = CountDigits(start, 10);
        best(match, digits, kRuleInteger);
        if (At(start + digits) == '.') {
            const int fraction = CountDigits(start + digits + 1, 10);
            const int length = digits + 1 + fraction;
            best(match, length + MatchExponent(start + length), kRuleReal);
        }
        if (At(start + digits) == '#') {
            const std::string radixText = TokenText(start, digits);
            const int radix = radixText == "2"    ? 2
                              : radixText == "8"  ? 8
                              : radixText == "16" ? 16
                                                  : 0;
            if (radix != 0) {
                const int value = CountDigits(start + digits + 1, radix);
                if (value > 0) {
                    best(match, digits + 1 + value,
                         radix == 2   ? kRuleBinary
                         : radix == 8 ? kRuleOctal
                                      : kRuleHex);
                }
            }
        }
        return match;
    }
    if (c == '.') {
        const int fraction = CountDigits(start + 1, 10);
        if (fraction > 0) {
            return Match{1 + fraction + MatchExponent(start + 1 + fraction), kRuleReal};
        }
        return Match{1, kRuleIllegal};
    }
    if (IsNameStart(c) || (c == '$' && IsNameStart(At(start + 1)))) {
        int length = 1;
        while (IsNamePart(At(start + length))) {
            ++length;
        }
        if (c == 'D' && length == 2 && At(start + 1) == 'T' && At(start + 2) == '#') {
            // The date-time rules are longer than the name "DT" whenever they match.
            int at = start + 3;
            if (At(at) == 'N' && At(at + 1) == 'O' && At(at + 2) == 'W') {
                best(match, 6, kRuleDateNow);
            }
            int digits = CountDigits(at, 10);
            if (digits > 0) {
                best(match, 3 + digits, kRuleDateDigits);
                // digits - digits - digits - digits : digits : digits
                static constexpr char kSeparators[] = {'-', '-', '-', ':', ':'};
                at += digits;
                bool complete = true;
                for (const char separator : kSeparators) {
                    if (At(at) != static_cast<char32_t>(separator)) {
                        complete = false;
                        break;
                    }
                    digits = CountDigits(at + 1, 10);
                    if (digits == 0) {
                        complete = false;
                        break;
                    }
                    at += 1 + digits;
                }
                if (complete) {
                    best(match, at - start, kRuleDateTime);
                }
            }
            best(match, length, kRuleName);
            return match;
        }
        return Match{length, kRuleName};
    }
    switch (c) {
    case '(':
        return At(start + 1) == '*' ? Match{2, kRuleComment} : Match{1, kRuleCharacter};
    case '*':
        return At(start + 1) == '*' ? Match{2, kRulePower} : Match{1, kRuleCharacter};
    case '<': {
        const char32_t next = At(start + 1);
        if (next == '=') {
            return Match{2, kRuleLE};
        }
        return next == '>' ? Match{2, kRuleNE} : Match{1, kRuleCharacter};
    }
    case '>':
        return At(start + 1) == '=' ? Match{2, kRuleGE} : Match{1, kRuleCharacter};
    case ':':
        return At(start + 1) == '=' ? Match{2, kRuleAssign} : Match{1, kRuleIllegal};
    case '&':
        return Match{1, kRuleAmpersand};
    case ')':
    case '+':
    case ',':
    case '-':
    case '/':
    case ';':
    case '=':
    case '[':
    case ']':
        return Match{1, kRuleCharacter};
    case '\'':
        return Match{1, kRuleQuote};
    case '%': {
        const char32_t kind = At(start + 1);
        if (kind == 'I' || kind == 'Q') {
            const char32_t third = At(start + 2);
            const int prefix = (third == 'X' || third == 'A') ? 3 : 2;
            int digits = CountDigits(start + prefix, 10);
            if (digits > 0) {
                return Match{prefix + digits, kind == 'I' ? kRuleInput : kRuleOutput};
            }
        }
        return Match{1, kRuleIllegal};
    }
    case '\r':
    case '\n':
    case ' ':
    case '\t':
        return Match{1, kRuleSkip};
    default:
        break;
    }
    if (c <= 0xFF || c >= kInvalidByte) {
        return Match{1, kRuleIllegal};
    }
    return Match{1, kRuleOther};
}

std::string yy_scan::TokenText(int start, int length) const {
    std::string text;
    text.reserve(static_cast<std::size_t>(length));
    for (int i = start; i < start + length; ++i) {
        AppendCharacter(text, m_text[static_cast<std::size_t>(i)]);
    }
    return text;
}

void yy_scan::SetTextValue(std::string&& text) {
    m_value =
        CScriptValue::Text(m_strings != nullptr ? m_strings->AddString(std::move(text)) : nullptr);
}

int yy_scan::IdentifierToken(const std::string& name) {
    const ScriptKeyword* keyword = FindKeyword(name);
    if (keyword == nullptr) {
        SetTextValue(std::string(name));
        return kTokenIdentifier;
    }
    if (keyword->token != 0) {
        m_value = CScriptValue();
        return keyword->token;
    }
    if (keyword->text != nullptr) {
        SetTextValue(keyword->text);
        return kTokenText;
    }
    m_value = CScriptValue::Integer(keyword->number);
    return kTokenInteger;
}

int yy_scan::Lex() {
    for (;;) {
        if (m_fatal) {
            return kTokenFatal;
        }
        const int start = m_cursor;
        if (start >= static_cast<int>(m_text.size())) {
            (void)IsInputEnd();
            return kTokenEnd;
        }
        const Match match = MatchAt(start);
        // The character that ends the match is read as well (the look-ahead).
        m_taken = std::max(m_taken, std::min(start + match.length + 1, TextLength()));
        if (m_taken - start > m_capacity) {
            FatalError("Token buffer overflow");
            return kTokenFatal;
        }
        m_cursor = start + match.length;
        const int token = TokenAction(match, start);
        if (token != 0) {
            return token;
        }
    }
}

// The token of a match, or 0 for one that is skipped.
int yy_scan::TokenAction(const Match& match, int start) {
    const char32_t first = m_text[static_cast<std::size_t>(start)];
    switch (match.rule) {
    case kRuleCharacter:
        m_value = CScriptValue();
        return static_cast<int>(first);
    case kRuleGE:
        m_value = CScriptValue();
        return kTokenGE;
    case kRuleLE:
        m_value = CScriptValue();
        return kTokenLE;
    case kRuleNE:
        m_value = CScriptValue();
        return kTokenNE;
    case kRulePower:
        m_value = CScriptValue();
        return kTokenPower;
    case kRuleAmpersand:
        m_value = CScriptValue();
        return kTokenAND;
    case kRuleAssign:
        m_value = CScriptValue();
        return kTokenAssign;
    case kRuleInteger:
        m_value = CScriptValue::Integer(TextToLong(TokenText(start, match.length), 10));
        return kTokenInteger;
    case kRuleReal:
        m_value = CScriptValue::Real(ScriptTextToReal(TokenText(start, match.length)));
        return kTokenReal;
    case kRuleBinary:
    case kRuleOctal:
    case kRuleHex: {
        const std::string text = TokenText(start, match.length);
        const std::size_t hash = text.find('#');
        const int radix = match.rule == kRuleBinary ? 2 : match.rule == kRuleOctal ? 8 : 16;
        m_value = CScriptValue::Integer(TextToLong(std::string_view(text).substr(hash + 1), radix));
        return kTokenInteger;
    }
    case kRuleDateTime:
    case kRuleDateDigits:
        SetTextValue(TokenText(start, match.length));
        return kTokenText;
    case kRuleDateNow:
        SetTextValue(FormatScriptDateTime(Now()));
        return kTokenText;
    case kRuleQuote:
        return ReadStringLiteral();
    case kRuleName:
        return IdentifierToken(TokenText(start, match.length));
    case kRuleInput:
    case kRuleOutput: {
        const char32_t third = m_text[static_cast<std::size_t>(start) + 2];
        const bool analog = third == 'A';
        const int prefix = (third == 'X' || third == 'A') ? 3 : 2;
        m_value =
            CScriptValue::Integer(TextToLong(TokenText(start + prefix, match.length - prefix), 10));
        if (match.rule == kRuleInput) {
            return analog ? kTokenInAnalog : kTokenInBit;
        }
        return analog ? kTokenOutAnalog : kTokenOutBit;
    }
    case kRuleComment:
        SkipComment();
        return 0;
    case kRuleSkip:
        return 0;
    case kRuleIllegal: {
        std::string shown;
        unsigned code = static_cast<unsigned>(first);
        if (first >= kInvalidByte) {
            code = static_cast<unsigned>(first - kInvalidByte);
            AppendCharacter(shown, platform::kReplacementCharacter);
        } else if (first == 0) {
            AppendCharacter(shown, platform::kReplacementCharacter);
        } else {
            AppendCharacter(shown, first);
        }
        Error("Ungültiges Zeichen '" + shown + "'=" + FormatText("%02XH", code));
        return 0;
    }
    default:
        Echo(first);
        return 0;
    }
}

int yy_scan::GetChar() {
    if (m_cursor >= static_cast<int>(m_text.size())) {
        return -1;
    }
    const char32_t c = m_text[static_cast<std::size_t>(m_cursor)];
    ++m_cursor;
    m_taken = std::max(m_taken, m_cursor);
    return static_cast<int>(c);
}

int yy_scan::Input() {
    return GetChar();
}

void yy_scan::Unput() {
    if (m_cursor > 0) {
        --m_cursor;
    }
}

int yy_scan::ReadStringLiteral() {
    std::string text;
    int decoded = 0;
    bool cut = false;
    for (;;) {
        int c = Input();
        if (c == '\'') {
            break;
        }
        if (c < 0 || c == '\n' || c == '\r') {
            Error("Der Ausdruck endet innerhalb eines Strings");
            if (c >= 0) {
                Unput();
            }
            break;
        }
        char32_t out = static_cast<char32_t>(c);
        if (c == '$') {
            const int e = Input();
            if (e < 0) {
                Error("Der Ausdruck endet innerhalb eines Strings");
                break;
            }
            switch (e) {
            case 'N':
            case 'n':
            case 'L':
            case 'l':
                out = 10;
                break;
            case 'R':
            case 'r':
                out = 13;
                break;
            case 'T':
            case 't':
                out = 9;
                break;
            case 'P':
            case 'p':
            case 'f':
                out = 12;
                break;
            case 'a':
                out = 7;
                break;
            case 'b':
                out = 8;
                break;
            case 'v':
                out = 11;
                break;
            case '\n':
                continue; // the literal goes on in the next line
            case 'x': {
                int value = 0;
                int digits = 0;
                while (digits < 3) {
                    const int d = Input();
                    if (d >= 0 && DigitValue(static_cast<char32_t>(d)) < 16) {
                        value = value * 16 + DigitValue(static_cast<char32_t>(d));
                        ++digits;
                    } else {
                        if (d >= 0) {
                            Unput();
                        }
                        break;
                    }
                }
                out = digits == 0 ? U'x' : static_cast<char32_t>(value);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int digits = 1; digits < 4; ++digits) {
                        const int d = Input();
                        if (d >= '0' && d <= '7') {
                            value = value * 8 + (d - '0');
                        } else {
                            if (d >= 0) {
                                Unput();
                            }
                            break;
                        }
                    }
                    out = static_cast<char32_t>(value);
                } else {
                    out = static_cast<char32_t>(e); // "$$", "$'", "$?" and the rest
                }
                break;
            }
        }
        if (out >= kInvalidByte) {
            Error("Ungültiges Zeichen '" + std::string("\xEF\xBF\xBD") +
                  "'=" + FormatText("%02XH", static_cast<unsigned>(out - kInvalidByte)));
        }
        if (out == 0) {
            cut = true; // a character 0 ends the text; the literal runs to its quote
        }
        if (++decoded > m_capacity) {
            FatalError("Token buffer overflow");
            return kTokenFatal;
        }
        if (!cut) {
            AppendCharacter(text, out);
        }
    }
    SetTextValue(std::move(text));
    return kTokenText;
}

void yy_scan::SkipComment() {
    bool star = false;
    for (;;) {
        const int c = Input();
        if (c < 0) {
            Error("Der Ausdruck endet innerhalb eines Kommentars");
            return;
        }
        if (star && c == ')') {
            return;
        }
        star = c == '*';
    }
}

void yy_scan::Error(const std::string& text) {
    if (m_error) {
        return;
    }
    if (m_messageBox) {
        if (IScriptMessageBox* box = g_messageBox.load()) {
            box->ShowError(text);
        }
    }
    m_errorPosition = m_taken;
    m_errorText = text;
    m_error = true;
}

void yy_scan::FatalError(const std::string& text) {
    Error(text);
    m_fatal = true;
}
