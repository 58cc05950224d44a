// The code-set tables. IBM-PC to Windows-1252 and Windows-1252 to GSM are
// full tables; the other directions are short fixed mappings.
#include "base/charset.h"

#include <array>
#include <cstdint>

#include "platform/text_encoding.h"

namespace {

using ByteTable = std::array<std::uint8_t, 256>;

// Code page 437 bytes 0x80..0xFF in Windows-1252: characters both sets have
// keep their identity, box-drawing becomes "+", "-" or the broken bar, Greek
// and mathematical signs become look-alikes.
constexpr std::array<std::uint8_t, 128> kIbmPcHigh = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0x2B, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0x2D,
    0x2D, 0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xA6, 0xAF,
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,
    0x3D, 0xB1, 0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x98, 0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0xA6, 0xA0};

// Windows-1252 bytes 0x80..0xFF in the GSM alphabet: its letters keep their
// GSM codes, accented letters it lacks lose the accent, signs become
// look-alikes. The extension table is not used for sending: its escape
// byte cancels a message in a modem's text mode.
constexpr std::array<std::uint8_t, 128> kAnsiToGsmHigh = {
    0x45, 0x20, 0x2C, 0x66, 0x22, 0x2E, 0x74, 0x74, 0x10, 0x25, 0x53, 0x3C, 0x4F, 0x20, 0x5A, 0x20,
    0x20, 0x27, 0x27, 0x22, 0x22, 0x2E, 0x2D, 0x2D, 0x22, 0x54, 0x73, 0x3E, 0x6F, 0x20, 0x7A, 0x59,
    0x20, 0x40, 0x63, 0x01, 0x24, 0x03, 0x2F, 0x5F, 0x22, 0x43, 0x61, 0x3C, 0x2D, 0x2D, 0x52, 0x2D,
    0x6F, 0x2B, 0x32, 0x33, 0x27, 0x75, 0x50, 0x2E, 0x2C, 0x31, 0x6F, 0x3E, 0x34, 0x32, 0x33, 0x60,
    0x41, 0x41, 0x41, 0x41, 0x5B, 0x0E, 0x1C, 0x09, 0x45, 0x1F, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,
    0x44, 0x5D, 0x4F, 0x4F, 0x4F, 0x4F, 0x5C, 0x78, 0x0B, 0x55, 0x55, 0x55, 0x5E, 0x59, 0x70, 0x1E,
    0x7F, 0x61, 0x61, 0x61, 0x7B, 0x0F, 0x1D, 0x63, 0x04, 0x05, 0x65, 0x65, 0x07, 0x69, 0x69, 0x69,
    0x74, 0x7D, 0x08, 0x6F, 0x6F, 0x6F, 0x7C, 0x2F, 0x0C, 0x06, 0x75, 0x75, 0x7E, 0x79, 0x50, 0x79};

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kGsmEscape = 0x1B;

constexpr ByteTable MakeIbmPcToAnsi() {
    ByteTable table{};
    for (int i = 0; i < 0x80; ++i) {
        table[i] = static_cast<std::uint8_t>(i);
    }
    // The graphic characters sun, pilcrow and section sign of the IBM-PC set.
    table[0x0F] = 0xA4;
    table[0x14] = 0xB6;
    table[0x15] = 0xA7;
    for (int i = 0; i < 0x80; ++i) {
        table[0x80 + i] = kIbmPcHigh[i];
    }
    return table;
}

constexpr ByteTable kIbmPcToAnsi = MakeIbmPcToAnsi();

// For each Windows-1252 byte the first IBM-PC byte that yields it, a blank
// where none does. "¬" and "·" have their own IBM-PC characters (0xAA, 0xFA)
// behind a look-alike that yields them too (0xA9, 0xF9); they keep their own.
constexpr ByteTable MakeAnsiToIbmPc() {
    ByteTable table{};
    for (int ansi = 0; ansi < 256; ++ansi) {
        table[ansi] = kBlank;
        for (int ibm = 0; ibm < 256; ++ibm) {
            if (kIbmPcToAnsi[ibm] == ansi) {
                table[ansi] = static_cast<std::uint8_t>(ibm);
                break;
            }
        }
    }
    table[0xAC] = 0xAA;
    table[0xB7] = 0xFA;
    return table;
}

constexpr ByteTable kAnsiToIbmPc = MakeAnsiToIbmPc();

constexpr ByteTable MakeGsmToAnsi() {
    ByteTable table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<std::uint8_t>(i);
    }
    // The GSM alphabet's own positions; the Greek capitals and the escape
    // code have no Windows-1252 form and become blanks.
    constexpr std::uint8_t low[32] = {
        0x40,   0xA3,   0x24,   0xA5,   0xE8,   0xE9,   0xF9, 0xEC,   0xF2,   0xC7,   0x0A,
        0xD8,   0xF8,   0x0D,   0xC5,   0xE5,   kBlank, 0x5F, kBlank, kBlank, kBlank, kBlank,
        kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, 0xC6, 0xE6,   0xDF,   0xC9};
    for (int i = 0; i < 32; ++i) {
        table[i] = low[i];
    }
    table[0x24] = 0xA4;
    table[0x40] = 0xA1;
    table[0x5B] = 0xC4;
    table[0x5C] = 0xD6;
    table[0x5D] = 0xD1;
    table[0x5E] = 0xDC;
    table[0x5F] = 0xA7;
    table[0x60] = 0xBF;
    table[0x7B] = 0xE4;
    table[0x7C] = 0xF6;
    table[0x7D] = 0xF1;
    table[0x7E] = 0xFC;
    table[0x7F] = 0xE0;
    return table;
}

constexpr ByteTable kGsmToAnsi = MakeGsmToAnsi();

constexpr ByteTable MakeAnsiToGsm() {
    ByteTable table{};
    for (int i = 0; i < 0x20; ++i) {
        table[i] = kBlank;
    }
    for (int i = 0x20; i < 0x80; ++i) {
        table[i] = static_cast<std::uint8_t>(i);
    }
    table[0x24] = 0x02;
    table[0x40] = 0x00;
    table[0x5B] = 0x28;
    table[0x5C] = 0x2F;
    table[0x5D] = 0x29;
    table[0x5E] = 0x10;
    table[0x5F] = 0x11;
    table[0x60] = 0x27;
    table[0x7B] = 0x28;
    table[0x7C] = 0x2F;
    table[0x7D] = 0x29;
    table[0x7E] = 0x2D;
    table[0x7F] = kBlank;
    for (int i = 0; i < 0x80; ++i) {
        table[0x80 + i] = kAnsiToGsmHigh[i];
    }
    return table;
}

constexpr ByteTable kAnsiToGsm = MakeAnsiToGsm();

// The GSM extension table read after the escape code, in Windows-1252.
int GsmExtensionToAnsi(std::uint8_t code) {
    switch (code) {
    case 0x0A:
        return 0x0C; // page break
    case 0x14:
        return '^';
    case 0x28:
        return '{';
    case 0x29:
        return '}';
    case 0x2F:
        return '\\';
    case 0x3C:
        return '[';
    case 0x3D:
        return '~';
    case 0x3E:
        return ']';
    case 0x40:
        return '|';
    case 0x65:
        return 0x80; // euro sign
    default:
        return -1;
    }
}

std::uint8_t DinToAnsi(std::uint8_t byte) {
    switch (byte) {
    case 0x5B:
        return 0xC4;
    case 0x5C:
        return 0xD6;
    case 0x5D:
        return 0xDC;
    case 0x60:
        return 0xA7;
    case 0x7B:
        return 0xE4;
    case 0x7C:
        return 0xF6;
    case 0x7D:
        return 0xFC;
    case 0x7E:
        return 0xDF;
    default:
        return byte;
    }
}

// The brackets and bar the German set gives up for its letters become the
// nearest signs it still has.
std::uint8_t AnsiToDin(std::uint8_t byte) {
    switch (byte) {
    case '[':
    case '{':
        return '(';
    case '\\':
        return '/';
    case ']':
    case '}':
        return ')';
    case '|':
        return '!';
    case 0xA7:
        return 0x60;
    case 0xAB:
        return '<';
    case 0xBB:
        return '>';
    case 0xC4:
        return 0x5B;
    case 0xD6:
        return 0x5C;
    case 0xDC:
        return 0x5D;
    case 0xDF:
        return 0x7E;
    case 0xE4:
        return 0x7B;
    case 0xF6:
        return 0x7C;
    case 0xFC:
        return 0x7D;
    default:
        return byte;
    }
}

bool IsKnownSet(int set) {
    return set >= CHARSET_ANSI && set <= CHARSET_GSM;
}

std::uint8_t ToAnsi(int sourceSet, std::uint8_t byte) {
    switch (sourceSet) {
    case CHARSET_IBMPC:
        return kIbmPcToAnsi[byte];
    case CHARSET_DIN:
        return DinToAnsi(byte);
    case CHARSET_GSM:
        return kGsmToAnsi[byte];
    default:
        return byte;
    }
}

std::uint8_t FromAnsi(int targetSet, std::uint8_t byte) {
    switch (targetSet) {
    case CHARSET_IBMPC:
        return kAnsiToIbmPc[byte];
    case CHARSET_DIN:
        return AnsiToDin(byte);
    case CHARSET_GSM:
        return kAnsiToGsm[byte];
    default:
        return byte;
    }
}

} // namespace

unsigned char ConvertCharsetChar(int sourceSet, int targetSet, unsigned char byte) {
    if (sourceSet == targetSet || !IsKnownSet(sourceSet) || !IsKnownSet(targetSet)) {
        return byte;
    }
    return FromAnsi(targetSet, ToAnsi(sourceSet, byte));
}

std::string ConvertCharsetString(int sourceSet, int targetSet, std::string_view text) {
    if (sourceSet == targetSet || !IsKnownSet(sourceSet) || !IsKnownSet(targetSet)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        std::uint8_t ansi = 0;
        if (sourceSet == CHARSET_GSM && byte == kGsmEscape && i + 1 < text.size()) {
            const int extension = GsmExtensionToAnsi(static_cast<std::uint8_t>(text[i + 1]));
            if (extension < 0) {
                // A code the extension table lacks reads as its default-alphabet
                // character: the escape itself is dropped.
                continue;
            }
            ansi = static_cast<std::uint8_t>(extension);
            ++i;
        } else {
            ansi = ToAnsi(sourceSet, byte);
        }
        out += static_cast<char>(FromAnsi(targetSet, ansi));
    }
    return out;
}

std::string ConvertUtf8ToCharset(int targetSet, std::string_view text) {
    return ConvertCharsetString(CHARSET_ANSI, targetSet, platform::Utf8ToWindows1252(text));
}

std::string ConvertCharsetToUtf8(int sourceSet, std::string_view bytes) {
    return platform::Windows1252ToUtf8(ConvertCharsetString(sourceSet, CHARSET_ANSI, bytes));
}
