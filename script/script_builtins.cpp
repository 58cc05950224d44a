// The built-in functions of the script language.
#include "script/script_builtins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/unique_fd.h"

#include "base/caught_exception.h"
#include "base/ping.h"
#include "base/profile.h"
#include "base/regexp.h"
#include "base/text.h"
#include "script/plant/credential_store.h"
#include "script/process_start.h"
#include "script/script_error.h"
#include "script/plant/wmi_backends.h"

#include "script/value_storage.h"

namespace {

constexpr std::uint32_t kPingTimeoutMs = 1000;
// Used when EXECUTE has no second argument; it differs from kShowHidden, so the program keeps the
// server's streams.
constexpr std::int32_t kDefaultShowMode = 5;
constexpr std::chrono::milliseconds kFileTextRetryWait{100};
constexpr int kFileTextAttempts = 3;

// --- Arguments, read without releasing them: the parser releases them
// after the call, and a text released twice could hit a reused copy.

std::string ArgText(CScriptParser& parser, const CScriptValue& value) {
    // A text is read in place; its handle stays with the parser.
    if (value.type == CScriptValue::kText) {
        return CScriptValue::GetText(parser.Strings(), value.text);
    }
    // Converts a copy, so the argument keeps its type and value. The text made by the conversion
    // belongs to this function and is released once it has been read.
    CScriptValue copy = value;
    parser.Convert(copy, CScriptValue::kText);
    if (copy.type != CScriptValue::kText) {
        return {}; // nothing converts without a store
    }
    std::string text = CScriptValue::GetText(parser.Strings(), copy.text);
    parser.Strings().ReleaseString(copy.text);
    return text;
}

// Gives a conversion a text handle of its own, so that whatever Convert does with it leaves the
// argument's handle alone, which the parser still has to release. Numbers hold no handle and pass
// through, as does everything when there is no store.
CScriptValue Detached(CScriptParser& parser, const CScriptValue& value) {
    if (value.type != CScriptValue::kText || parser.Store() == nullptr) {
        return value;
    }
    return CScriptValue::Text(
        parser.Strings().AddString(CScriptValue::GetText(parser.Strings(), value.text)));
}

std::int32_t ArgInt(CScriptParser& parser, const CScriptValue& value) {
    CScriptValue copy = Detached(parser, value);
    parser.Convert(copy, CScriptValue::kInteger);
    // If the conversion does not end in an integer, the argument's integer field is taken as it
    // stands.
    return copy.type == CScriptValue::kInteger ? copy.integer : value.integer;
}

double ArgReal(CScriptParser& parser, const CScriptValue& value) {
    CScriptValue copy = Detached(parser, value);
    parser.Convert(copy, CScriptValue::kReal);
    return copy.type == CScriptValue::kReal ? copy.real : value.real;
}

// --- Texts counted in characters.

// The byte offset of every character, and the text's length at the end.
std::vector<std::size_t> CharacterOffsets(std::string_view text) {
    // The text "aé" has the bytes 61 C3 A9 and gives 0, 1, 3. The closing entry lets a caller cut
    // up to the end without a special case, and an empty text still gives one entry.
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        offsets.push_back(pos);
        (void)platform::DecodeUtf8(text, pos);
    }
    offsets.push_back(text.size());
    return offsets;
}

std::int32_t CharacterCount(const std::vector<std::size_t>& offsets) {
    // One less than the entries because of the closing one; the list must come from
    // CharacterOffsets, which never returns it empty.
    return static_cast<std::int32_t>(offsets.size() - 1);
}

// Characters [first, first + count) of the text, both clamped.
std::string Characters(std::string_view text, const std::vector<std::size_t>& offsets,
                       std::int64_t first, std::int64_t count) {
    // The offsets must belong to this very text. The sums are 64-bit, so a count at the 32-bit
    // limit, as Mid passes for "to the end", cannot overflow before it is clamped.
    const std::int64_t length = CharacterCount(offsets);
    first = std::clamp<std::int64_t>(first, 0, length);
    const std::int64_t end =
        std::clamp<std::int64_t>(first + std::max<std::int64_t>(count, 0), first, length);
    const std::size_t from = offsets[static_cast<std::size_t>(first)];
    return std::string(text.substr(from, offsets[static_cast<std::size_t>(end)] - from));
}

std::string Left(std::string_view text, std::int32_t count) {
    return count < 1 ? std::string() : Characters(text, CharacterOffsets(text), 0, count);
}

std::string Right(std::string_view text, std::int32_t count) {
    if (count < 1) {
        return {};
    }
    const auto offsets = CharacterOffsets(text);
    const std::int64_t length = CharacterCount(offsets);
    // For three characters of "Ventil" the length is 6, so the cut starts at 3 and gives "til". A
    // count above the length starts at 0 and gives the whole text.
    return Characters(text, offsets, std::max<std::int64_t>(length - count, 0), count);
}

std::string Mid(std::string_view text, std::int32_t position, std::optional<std::int32_t> count) {
    const auto offsets = CharacterOffsets(text);
    // Positions count from 1, so "Ventil" from 2 with count 3 gives "ent". A position outside the
    // text or a count below 1 gives an empty text, while a missing count means the rest.
    if (position < 1 || position > CharacterCount(offsets) || (count && *count < 1)) {
        return {};
    }
    return Characters(text, offsets, position - 1,
                      count ? *count : std::numeric_limits<std::int32_t>::max());
}

// Returns the position in characters, from 1, or 0 when nothing is found. An empty text is found
// at 1.
std::int32_t Find(std::string_view text, std::string_view sought) {
    if (sought.empty()) {
        return 1;
    }
    const std::size_t at = text.find(sought);
    if (at == std::string_view::npos) {
        return 0;
    }
    // The search runs on bytes, so the characters before the hit are counted: "l" in "Öl" is at
    // byte 2 but gives position 2 because one character precedes it.
    return static_cast<std::int32_t>(platform::Utf8Length(text.substr(0, at))) + 1;
}

std::string Replace(std::string_view text, std::string_view with, std::int32_t count,
                    std::int32_t position) {
    // Replaces `count` characters from `position` on: "abcdef" with "XYZ", count 2 and position 3
    // gives "abXYef". At most `count` characters of `with` are used, so a shorter one shrinks the
    // text.
    const auto offsets = CharacterOffsets(text);
    const std::int64_t length = CharacterCount(offsets);
    // A range that does not lie wholly inside the text changes nothing. The sum is 64-bit so that
    // large script numbers cannot wrap round the check.
    if (count < 1 || position < 1 || std::int64_t{position} - 1 + count > length) {
        return std::string(text);
    }
    std::string result = Characters(text, offsets, 0, position - 1);
    result += Characters(with, CharacterOffsets(with), 0, count);
    result += Characters(text, offsets, std::int64_t{position} - 1 + count, length);
    return result;
}

std::string ReplaceAll(std::string_view text, std::string_view old, std::string_view with) {
    // An empty search text would be found again at the same place for ever.
    if (old.empty()) {
        return std::string(text);
    }
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
        result.append(text.substr(from, at - from));
        result.append(with);
        // Goes on behind the old text, so what was put in is not searched again: "aaa" with "aa"
        // replaced by "b" gives "ba".
        from = at + old.size();
    }
    result.append(text.substr(from));
    return result;
}

std::string GetCsv(std::string_view text, std::int32_t field, std::string_view separator) {
    // Only the first byte of the separator counts; an empty one means a comma.
    const char split = separator.empty() ? ',' : separator.front();
    return GetToken(text, field, split, Quotes::On);
}

std::string RegExp(std::string_view text, std::string_view pattern, std::string_view templ) {
    CRegExp expression(pattern);
    // A broken pattern gives a marker text, which a script can tell from the empty text of a
    // pattern that does not match.
    if (!expression.IsValid()) {
        return "?REGEXP?";
    }
    return expression.Match(text) ? expression.Substitute(templ) : std::string();
}

// --- FILETEXT

// The length a UTF-8 sequence with this lead byte has; 0 for a byte that
// leads none.
std::size_t SequenceLength(unsigned char lead) {
    // C0 and C1 could only start overlong forms, and bytes from F5 up would pass the last Unicode
    // code point, so they lead nothing, like the continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// TRUE for well-formed UTF-8; `cut` allows one incomplete character at the
// end (a read that stopped inside it), whose length goes to `incomplete`.
bool IsUtf8(std::string_view bytes, bool cut, std::size_t& incomplete) {
    incomplete = 0;
    static constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        // The decoder answers a malformed sequence with the replacement character, but a file may
        // also contain that character properly encoded. Comparing the bytes keeps such a file
        // valid.
        if (platform::DecodeUtf8(bytes, pos) != platform::kReplacementCharacter ||
            bytes.substr(start, pos - start) == kEncodedReplacement) {
            continue;
        }
        // The bad sequence is forgiven only if the read was cut, the decoder ran to the last byte
        // and fewer bytes are there than the lead byte asks for. A cut after E2 82 leaves 2 of 3
        // bytes, so `incomplete` is 2. A byte that leads nothing has length 0 and always fails.
        const std::size_t rest = bytes.size() - start;
        if (!cut || pos != bytes.size() ||
            rest >= SequenceLength(static_cast<unsigned char>(bytes[start]))) {
            return false;
        }
        incomplete = rest;
        return true;
    }
    return true;
}

// Up to kFileTextMaxBytes of the file; -1 and errno on failure.
int ReadFileStart(const std::string& fileName, std::string& bytes, bool& cut) {
    // Non-blocking, so a FIFO named by a script cannot hold the evaluation.
    platform::UniqueFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) {
        return -1;
    }
    bytes.assign(kFileTextMaxBytes, '\0');
    std::size_t got = 0;
    // A read may return less than asked for, so the loop goes on until the buffer is full, the
    // file ends or nothing more is ready.
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Nothing to read at the moment, as on a FIFO whose writer is silent: what has come so
            // far is the result.
            if (errno == EAGAIN) {
                break;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    cut = false;
    // Only a full buffer can have left something behind. One more byte tells a file of exactly the
    // limit from a longer one, which IsUtf8 needs to know.
    if (got == bytes.size()) {
        char probe = 0;
        cut = ::read(file.Get(), &probe, 1) > 0;
    }
    bytes.resize(got);
    return 0;
}

std::string ApplyFileTextMode(std::string text, std::int32_t mode) {
    if (mode == kFileTextAllLines) {
        return text;
    }
    if (mode == kFileTextNoCrLf) {
        return ReplaceAll(text, "\r\n", " ");
    }
    // Every other mode keeps the first line. Only CR LF ends it; a lone LF stays in the text.
    const std::size_t end = text.find("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

bool IsActingFunction(int function) {
    // These functions must pass RefuseSideEffect before they run. Acting also sends those it has
    // no case for to Database, so a token added here without a case ends in Database's error.
    switch (function) {
    case kTokenEXECUTE:
    case kTokenMESSAGEBOX:
    case kTokenFILETEXT:
    case kTokenINILOOKUP:
    case kTokenINIWRITE:
    case kTokenPING:
    case kTokenQIMPULSE:
    case kTokenWAKEONLAN:
    case kTokenDBLOOKUP:
    case kTokenDBREAD:
    case kTokenDBWRITE:
    case kTokenDBUPDATE:
    case kTokenDBEXEC:
    case kTokenDBCOUNT:
    case kTokenDBTABLE:
    case kTokenDBXML:
        return true;
    default:
        return false;
    }
}

// What the editor mode refuses of the acting functions: they change
// something outside the evaluation; the rest only read.
bool IsOutsideEffect(int function) {
    switch (function) {
    // Acting asks this only for functions that IsActingFunction lists, so a new function that
    // changes something must stand in both lists.
    case kTokenEXECUTE:
    case kTokenMESSAGEBOX:
    case kTokenINIWRITE:
    case kTokenQIMPULSE:
    case kTokenWAKEONLAN:
    case kTokenDBWRITE:
    case kTokenDBUPDATE:
    case kTokenDBEXEC:
        return true;
    default:
        return false;
    }
}

bool GivesText(int function) {
    switch (function) {
    case kTokenEVAL:
    case kTokenFILETEXT:
    case kTokenINILOOKUP:
    case kTokenDBLOOKUP:
    case kTokenDBREAD:
    case kTokenDBXML:
    case kTokenDBTABLE:
        return true;
    default:
        return false;
    }
}

// What a function yields when it does not execute.
CScriptValue Idle(CScriptParser& parser, int function) {
    if (GivesText(function)) {
        return parser.MakeText(std::string());
    }
    // INIWRITE gives 1, the value it returns after a successful write.
    return CScriptValue::Integer(function == kTokenINIWRITE ? 1 : 0);
}

} // namespace

// Reads the picture in one pass, rounds, then builds sign, integer part and fraction separately.
// The value 2.5 with "+000.0#" becomes 2.505000001, then "002" and "50"; the last zero stands at a
// '#' and is dropped, which gives "+002.5".
std::string FormatByPicture(double value, std::string_view picture) {
    // ^[+-]?(#*0*\*?)(\.([0#]*))?$
    std::size_t i = 0;
    const char sign = !picture.empty() && (picture[0] == '+' || picture[0] == '-') ? picture[0] : 0;
    if (sign != 0) {
        ++i;
    }
    const std::size_t integerStart = i;
    while (i < picture.size() && picture[i] == '#') {
        ++i;
    }
    while (i < picture.size() && picture[i] == '0') {
        ++i;
    }
    bool star = false;
    if (i < picture.size() && picture[i] == '*') {
        star = true;
        ++i;
    }
    // The star is itself a position: "##*" has room for three digits.
    const std::string_view integerPositions = picture.substr(integerStart, i - integerStart);
    bool point = false;
    std::string_view fractionPositions;
    if (i < picture.size() && picture[i] == '.') {
        point = true;
        const std::size_t fractionStart = ++i;
        while (i < picture.size() && (picture[i] == '0' || picture[i] == '#')) {
            ++i;
        }
        fractionPositions = picture.substr(fractionStart, i - fractionStart);
    }
    // Characters left over mean that the picture breaks the grammar, for example a '#' after a '0'
    // before the point. The number is then written in its plain script form.
    if (picture.empty() || i != picture.size()) {
        return RealToScriptText(value);
    }
    if (!std::isfinite(value)) {
        return kFormatNotFinite;
    }

    double magnitude = std::fabs(value);
    // Rounding comes before the split so that a carry reaches the integer part: 9.999 with "0.00"
    // becomes 10.004000001 and gives "10.00". Slightly more than a half is added because 1.005 is
    // stored a little too small and would otherwise give "1.00". Without a point nothing is added
    // and the fraction is cut off.
    if (point) {
        magnitude += 0.5000001 / std::pow(10.0, static_cast<double>(fractionPositions.size()));
    }
    const double integerPart = std::floor(magnitude);
    // The largest double has 309 digits before the point.
    char digitBuffer[400];
    std::snprintf(digitBuffer, sizeof digitBuffer, "%.0f", integerPart);
    const std::string digits = digitBuffer;

    std::string result;
    // With a star a number that is too wide shows as '#' at each position, without a sign: 1234
    // with "##*.0" gives "###.#". Without a star the number simply takes more room.
    if (digits.size() > integerPositions.size() && star) {
        result.assign(integerPositions.size(), '#');
        if (point) {
            result += '.';
            result.append(fractionPositions.size(), '#');
        }
        return result;
    }
    std::string integerText = digits;
    // `k` counts positions from the right and starts behind the digits. For 7 with "##00" it adds
    // a '0' and then two blanks, giving "  07".
    for (std::size_t k = digits.size(); k < integerPositions.size(); ++k) {
        // Positions left of the digits, from the right to the left.
        const char position = integerPositions[integerPositions.size() - 1 - k];
        integerText.insert(integerText.begin(), position == '0' ? '0' : ' ');
    }
    // The sign goes in front of the padding. A '-' in the picture reserves a blank for values that
    // are not negative, so columns line up; with no sign in the picture only a minus is shown.
    if (value < 0) {
        result += '-';
    } else if (sign == '+') {
        result += '+';
    } else if (sign == '-') {
        result += ' ';
    }
    result += integerText;
    if (point) {
        std::string fraction;
        double rest = magnitude - integerPart;
        for (std::size_t k = 0; k < fractionPositions.size(); ++k) {
            rest *= 10.0;
            const double digit = std::floor(rest);
            // The clamp keeps a floating-point error in `rest` from giving a character that is not
            // a digit.
            fraction += static_cast<char>('0' + static_cast<int>(std::clamp(digit, 0.0, 9.0)));
            rest -= digit;
        }
        std::size_t keep = fraction.size();
        // Only zeros at '#' positions go, from the right up to the first '0' position or other
        // digit. The point stays: 2 with "0.##" gives "2.".
        while (keep > 0 && fractionPositions[keep - 1] == '#' && fraction[keep - 1] == '0') {
            --keep;
        }
        result += '.';
        result.append(fraction, 0, keep);
    }
    return result;
}

// Computes the functions that depend on their arguments alone and passes the rest to Acting. The
// arguments stay the parser's: the lambdas read them through the Arg functions, which release only
// what they made themselves. Without a store the parser is only checking, and the results merely
// carry the right type.
CScriptValue CScriptBuiltins::Call(CScriptParser& parser, int function,
                                   std::span<CScriptValue> arguments) {
    const auto text = [&](std::size_t index) { return ArgText(parser, arguments[index]); };
    const auto integer = [&](std::size_t index) { return ArgInt(parser, arguments[index]); };
    const bool checkOnly = parser.Store() == nullptr;
    switch (function) {
    case kTokenLEN:
        return CScriptValue::Integer(
            checkOnly ? 0 : static_cast<std::int32_t>(platform::Utf8Length(text(0))));
    case kTokenLEFT:
        return parser.MakeText(Left(text(0), integer(1)));
    case kTokenRIGHT:
        return parser.MakeText(Right(text(0), integer(1)));
    case kTokenMID:
        return parser.MakeText(
            Mid(text(0), integer(1),
                arguments.size() > 2 ? std::optional<std::int32_t>(integer(2)) : std::nullopt));
    case kTokenFIND:
        return CScriptValue::Integer(Find(text(0), text(1)));
    case kTokenCONCAT: {
        std::string joined;
        for (std::size_t k = 0; k < arguments.size(); ++k) {
            joined += text(k);
        }
        return parser.MakeText(std::move(joined));
    }
    case kTokenREPLACE:
        return parser.MakeText(Replace(text(0), text(1), integer(2), integer(3)));
    case kTokenREPLACEALL:
        return parser.MakeText(ReplaceAll(text(0), text(1), text(2)));
    case kTokenUPPERCASE:
        return parser.MakeText(ToUpperText(text(0)));
    case kTokenLOWERCASE:
        return parser.MakeText(ToLowerText(text(0)));
    case kTokenGETCSV:
        if (checkOnly) {
            return parser.MakeText(std::string());
        }
        // A missing separator is passed as an empty text, which GetCsv takes as a comma.
        return parser.MakeText(
            GetCsv(text(0), integer(1), arguments.size() > 2 ? text(2) : std::string()));
    case kTokenFORMAT:
        return parser.MakeText(FormatByPicture(ArgReal(parser, arguments[0]), text(1)));
    case kTokenREGEXP:
        return parser.MakeText(RegExp(text(0), text(1), text(2)));
    case kTokenSEL:
        // The chosen value itself, with its type; the parser keeps the
        // argument that is the result.
        return integer(0) != 0 ? arguments[1] : arguments[2];
    // Only the low five bits of the count are used, since shifting by 32 or more is undefined: a
    // count of 33 shifts by 1. The unsigned cast keeps negative values well defined.
    case kTokenSHL:
        return CScriptValue::Integer(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(0))
                                      << (static_cast<std::uint32_t>(integer(1)) & 31U)));
    // Zeros move in from the left even for negative values: -1 shifted by 28 gives 15.
    case kTokenSHR:
        return CScriptValue::Integer(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(0)) >>
                                      (static_cast<std::uint32_t>(integer(1)) & 31U)));
    default:
        return Acting(parser, function, arguments);
    }
}

// Runs the functions that reach outside the evaluation, behind three gates in a fixed order:
// MESSAGEBOX missing from this build, side effects refused by the parser, and a parser that is not
// executing. A function stopped by the last two gives its Idle value, so the surrounding
// expression can still be evaluated.
CScriptValue CScriptBuiltins::Acting(CScriptParser& parser, int function,
                                     std::span<CScriptValue> arguments) {
    const std::string name = ScriptTokenName(function);
    if (function == kTokenMESSAGEBOX && m_build == ScriptBuild::DataStore) {
        parser.FailEvaluation("MESSAGEBOX ist nicht verfügbar");
        return CScriptValue::Integer(0);
    }
    if (IsActingFunction(function) &&
        parser.RefuseSideEffect(name.c_str(), IsOutsideEffect(function))) {
        return Idle(parser, function);
    }
    if (!parser.IsExecuting()) {
        return Idle(parser, function);
    }
    // Call also comes here without a store, so the pointer may be followed only behind the gates
    // above.
    CDataValueStorage& store = *parser.Store();
    const auto text = [&](std::size_t index) { return ArgText(parser, arguments[index]); };
    const auto integer = [&](std::size_t index) { return ArgInt(parser, arguments[index]); };
    switch (function) {
    case kTokenEVAL:
        // The inner text runs under the mode and budget of the outer evaluation, so EVAL cannot be
        // used to get round either.
        return parser.MakeText(
            CDataValueStorage::EvaluateIsolated(&store, text(0), parser.Mode(), parser.Budget()));
    case kTokenEXECUTE: {
        // Only the low 16 bits of the mode count, so 65536 becomes 0, the hidden mode.
        const std::int32_t show =
            arguments.size() > 1 ? static_cast<std::int16_t>(integer(1)) : kDefaultShowMode;
        return CScriptValue::Integer(ExecuteProcess(parser, text(0), show));
    }
    case kTokenMESSAGEBOX: {
        IScriptMessageBox* box = InstalledScriptMessageBox();
        const std::string message = text(0);
        const auto style = static_cast<std::uint32_t>(integer(1));
        return CScriptValue::Integer(box != nullptr ? box->ShowMessage(message, style) : 0);
    }
    case kTokenFILETEXT:
        return parser.MakeText(FileText(text(0), arguments.size() > 1 ? integer(1) : 0));
    case kTokenINILOOKUP: {
        // The section comes first and the file second here, whereas INIWRITE takes the file first.
        const std::string section = text(0);
        const CProfile profile(text(1));
        const std::string key = text(2);
        return parser.MakeText(profile.GetString(section.c_str(), key.c_str(), ""));
    }
    case kTokenINIWRITE: {
        CProfile profile(text(0));
        const std::string section = text(1);
        const std::string key = text(2);
        const std::string value = text(3);
        return CScriptValue::Integer(
            profile.WriteString(section.c_str(), key.c_str(), value.c_str()) ? 1 : 0);
    }
    case kTokenPING: {
        CPing ping;
        char formatted[64];
        // "%f" writes six decimals, so a result of 12 reads "12.000000".
        std::snprintf(formatted, sizeof formatted, "%f",
                      static_cast<double>(ping.Ping(text(0), kPingTimeoutMs)));
        return parser.MakeText(formatted);
    }
    case kTokenQIMPULSE: {
        // Scripts count outputs from 1, the plant interface from 0.
        const std::int32_t output = arguments[0].integer - 1;
        const std::int64_t tenths = integer(1);
        const PlantIo& io = store.Io();
        // Read before the impulse is set, since the function returns the output's earlier state.
        // Each callback may be absent; without this one the result is 0.
        const std::int32_t old = io.getOutput != nullptr ? io.getOutput(output) : 0;
        if (io.setOutputImpulse != nullptr) {
            // The sign chooses the level and the size the length: -25 switches off for 2500 ms. In
            // 64 bits neither the negation nor the factor can overflow; the result is then limited
            // to what the callback's parameter holds.
            const std::int64_t ms = std::min<std::int64_t>(
                (tenths < 0 ? -tenths : tenths) * 100, std::numeric_limits<std::uint32_t>::max());
            (void)io.setOutputImpulse(output, tenths < 0 ? 0 : 1, static_cast<std::uint32_t>(ms));
        }
        return CScriptValue::Integer(old);
    }
    case kTokenWAKEONLAN:
        return CScriptValue::Integer(PowerControl(parser, text(0), text(1), text(2), integer(3)));
    default:
        if (IsActingFunction(function)) {
            return Database(parser, function, arguments);
        }
        store.SetError(name + " ist nicht verfügbar");
        return CScriptValue::Integer(0);
    }
}

std::string CScriptBuiltins::FileText(const std::string& fileName, std::int32_t mode) const {
    // Only the server build tries again, so elsewhere a missing file costs no waiting.
    const int attempts = m_build == ScriptBuild::Server ? kFileTextAttempts : 1;
    std::string codes;
    std::string bytes;
    bool cut = false;
    for (int attempt = 1;; ++attempt) {
        if (ReadFileStart(fileName, bytes, cut) == 0) {
            break;
        }
        char code[32];
        std::snprintf(code, sizeof code, "[#%ld]", static_cast<long>(errno));
        // Each failed attempt adds its code, and the whole becomes the function's text instead of
        // a script error: three times error 2 on a.txt gives "?[#2][#2][#2]:a.txt?".
        codes += code;
        if (attempt >= attempts) {
            return "?" + codes + ":" + fileName + "?";
        }
        // A sleep function that has been set replaces the real wait.
        if (m_sleep) {
            m_sleep(kFileTextRetryWait);
        } else {
            std::this_thread::sleep_for(kFileTextRetryWait);
        }
    }
    std::size_t incomplete = 0;
    std::string text;
    // UTF-8 is tried first, and a character cut off at the size limit is dropped. If it does not
    // fit, the bytes as a whole are read as Windows-1252, where a lone FC is "ü".
    if (IsUtf8(bytes, cut, incomplete)) {
        bytes.resize(bytes.size() - incomplete);
        text = std::move(bytes);
    } else {
        text = platform::Windows1252ToUtf8(bytes);
    }
    return ApplyFileTextMode(std::move(text), mode);
}

std::int32_t CScriptBuiltins::ExecuteProcess(CScriptParser& /*parser*/,
                                             const std::string& commandLine,
                                             std::int32_t showMode) {
    // The code is the script's value; "$ERROR" stays as it is.
    return ::ExecuteProcess(commandLine, showMode);
}

std::int32_t CScriptBuiltins::PowerControl(CScriptParser& parser, const std::string& credentials,
                                           const std::string& host, const std::string& mac,
                                           std::int32_t action) {
    CDataValueStorage& store = *parser.Store();
    const CProfile* settings = store.Settings();
    // The credential store stands beside the settings file; without one
    // there is none.
    const bool hasFolder = settings != nullptr && !settings->GetFileName().empty();
    const std::string folder =
        hasFolder ? std::filesystem::path(settings->GetFileName()).parent_path().string()
                  : std::string();
    const std::string credentialStore =
        hasFolder ? (std::filesystem::path(folder) / kCredentialStoreFile).string() : std::string();
    const std::optional<PowerCredentials> resolved =
        ResolvePowerCredentials(credentialStore, credentials);
    // No value means that the store itself failed, so the evaluation is broken off here and no
    // power command is tried.
    if (!resolved) {
        throw ScriptInternalError("the credential store failed while an identity was read");
    }
    const PowerCredentials& who = *resolved;

    // Works on a copy, because the default filled in below captures the local `backends` by
    // reference and must not stay in the member after this call.
    PowerControlLinks links = m_powerLinks;
    std::unique_ptr<CWmiBackends> backends;
    // Links that are already set take precedence; the real backends are built only when none are,
    // and live until the command is done.
    if (!links.backendFor) {
        backends = std::make_unique<CWmiBackends>(settings, folder);
        links.backendFor = [&backends](const std::string& computer) {
            return backends->For(computer);
        };
    }
    if (!links.ping) {
        links.ping = [](const std::string& computer, std::uint32_t timeoutMs) {
            CPing ping;
            return ping.Ping(computer, timeoutMs);
        };
    }
    // The reason goes to "$ERROR"; it never holds the password, which only
    // the management backend sees.
    std::string result;
    if (::PowerControl(result, action, who.user, who.password, host, mac, links)) {
        return 1;
    }
    store.SetError(result);
    return 0;
}

CScriptValue CScriptBuiltins::Database(CScriptParser& parser, int function,
                                       std::span<CScriptValue> arguments) {
    CDataValueStorage& store = *parser.Store();
    const auto text = [&](std::size_t index) {
        // Optional arguments that the script left out read as empty texts.
        return index < arguments.size() ? ArgText(parser, arguments[index]) : std::string();
    };
    const auto integer = [&](std::size_t index) { return ArgInt(parser, arguments[index]); };
    const auto flag = [](bool ok) { return CScriptValue::Integer(ok ? 1 : 0); };
    std::string result;
    switch (function) {
    case kTokenDBLOOKUP:
        (void)store.DbLookup(text(0), text(1), text(2), text(3), text(4), 1, result);
        return parser.MakeText(std::move(result));
    case kTokenDBREAD: {
        // (a, b, c, d [, n]) or (a, b, c, d, order, n).
        const bool withOrder = arguments.size() > 5;
        const std::int32_t row =
            arguments.size() > 4 ? integer(withOrder ? 5 : 4) : std::int32_t{1};
        (void)store.DbRead(text(0), text(1), text(2), text(3), withOrder ? text(4) : std::string(),
                           row);
        return parser.MakeText(std::string());
    }
    case kTokenDBCOUNT:
        return CScriptValue::Integer(store.DbCount(text(0), text(1), text(2)));
    case kTokenDBWRITE:
        return flag(store.DbWrite(text(0), text(1)));
    case kTokenDBUPDATE:
        return flag(store.DbUpdate(text(0), text(1), text(2), text(3), text(4)));
    case kTokenDBTABLE:
        (void)store.DbTable(text(0), text(1), text(2), text(3), result);
        return parser.MakeText(std::move(result));
    case kTokenDBXML:
        (void)store.DbXml(text(0), text(1), result);
        return parser.MakeText(std::move(result));
    case kTokenDBEXEC:
        return flag(store.DbExec(text(0), text(1)));
    default:
        store.SetError(ScriptTokenName(function) + " ist nicht verfügbar");
        return Idle(parser, function);
    }
}

// --- ScriptMessageBoxRelay

ScriptMessageBoxRelay::ScriptMessageBoxRelay(ShowFunction show, ErrorFunction showError,
                                             std::function<void()> wakeUp,
                                             std::chrono::milliseconds bound)
    : m_show(std::move(show)), m_showError(std::move(showError)), m_wakeUp(std::move(wakeUp)),
      m_bound(bound), m_guiThread(std::this_thread::get_id()) {}

ScriptMessageBoxRelay::~ScriptMessageBoxRelay() {
    const std::lock_guard lock(m_mutex);
    m_closing = true;
    m_answered.notify_all();
}

int ScriptMessageBoxRelay::ShowMessage(const std::string& text, std::uint32_t style) noexcept {
    try {
        // The relay remembers the thread that built it. That thread shows the box directly, since
        // it would otherwise wait for a queue that it has to empty itself.
        if (std::this_thread::get_id() == m_guiThread) {
            return m_show ? m_show(text, style) : 0;
        }
        // Shared by both sides, so the request is still there for ShowPending when this thread has
        // given up waiting.
        auto request = std::make_shared<Request>();
        request->text = text;
        request->style = style;
        {
            const std::lock_guard lock(m_mutex);
            if (m_closing) {
                return 0;
            }
            m_pending.push_back(request);
        }
        // Called without the mutex, which ShowPending takes for itself.
        if (m_wakeUp) {
            m_wakeUp();
        }
        std::unique_lock lock(m_mutex);
        // The condition is checked before the wait begins, so an answer that came right after the
        // wake-up is not missed.
        m_answered.wait_for(lock, m_bound, [&] { return request->answered || m_closing; });
        if (!request->answered) {
            // Set under the mutex, so ShowPending drops a request that is still queued. If its box
            // is already open, the late answer goes unread and the script has 0.
            request->abandoned = true;
            return 0;
        }
        return request->answer;
    } catch (...) {
        TraceCaughtException("ScriptMessageBoxRelay::ShowMessage", "no answer");
        return 0;
    }
}

void ScriptMessageBoxRelay::ShowError(const std::string& text) noexcept {
    try {
        if (std::this_thread::get_id() == m_guiThread) {
            if (m_showError) {
                m_showError(text);
            }
            return;
        }
        // Errors are queued like messages, but nobody waits for them, so the evaluation goes on at
        // once.
        auto request = std::make_shared<Request>();
        request->error = true;
        request->text = text;
        {
            const std::lock_guard lock(m_mutex);
            if (m_closing) {
                return;
            }
            m_pending.push_back(std::move(request));
        }
        if (m_wakeUp) {
            m_wakeUp();
        }
    } catch (...) {
        // an error that cannot be shown is still in "$ERROR"
        TraceCaughtException("ScriptMessageBoxRelay::ShowError", "the error is not shown");
    }
}

// Empties the queue in order, including requests that arrive while a box is open, and returns how
// many it handed to the show functions.
int ScriptMessageBoxRelay::ShowPending() {
    int shown = 0;
    for (;;) {
        std::shared_ptr<Request> request;
        {
            const std::lock_guard lock(m_mutex);
            // Nobody waits for these any more, so no box is opened for them.
            while (!m_pending.empty() && m_pending.front()->abandoned) {
                m_pending.pop_front();
            }
            if (m_pending.empty()) {
                return shown;
            }
            request = m_pending.front();
            m_pending.pop_front();
        }
        // The box runs without the mutex, so other threads can queue requests or time out while it
        // is open. With no show function the answer stays 0.
        int answer = 0;
        if (request->error) {
            if (m_showError) {
                m_showError(request->text);
            }
        } else if (m_show) {
            answer = m_show(request->text, request->style);
        }
        ++shown;
        const std::lock_guard lock(m_mutex);
        // The answer is stored before the flag and under the mutex, so a woken thread reads a
        // finished one. All are woken because they share one condition and each looks only at its
        // own request.
        request->answer = answer;
        request->answered = true;
        m_answered.notify_all();
    }
}
