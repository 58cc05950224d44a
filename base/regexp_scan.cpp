// Whole-text scans of CRegExp (see regexp_scan.h).
#include "base/regexp_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace regexp {

#if defined(__SSE2__)
namespace {

// Two mask bits per unit of a 16-bit comparison.
unsigned UnitMask(__m128i equal) {
    return static_cast<unsigned>(_mm_movemask_epi8(equal));
}

} // namespace

// The text's end is not known before its 0 is found, so the loads are of
// whole aligned blocks: each holds a unit of the text and so never reaches
// into a page the text does not touch. The bytes around the text that such
// a block also holds are never used, which the sanitizers cannot know.
__attribute__((no_sanitize("address"), no_sanitize("thread"))) std::size_t
TextLength(const char16_t* text) {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    if (address % 2 != 0) {
        std::size_t n = 0;
        while (text[n] != 0) {
            ++n;
        }
        return n;
    }
    const __m128i zero = _mm_setzero_si128();
    const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
    unsigned mask = UnitMask(_mm_cmpeq_epi16(_mm_load_si128(block), zero));
    mask &= ~0u << (address & 15); // units before the text
    while (mask == 0) {
        ++block;
        mask = UnitMask(_mm_cmpeq_epi16(_mm_load_si128(block), zero));
    }
    const auto at =
        reinterpret_cast<std::uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(mask));
    return (at - address) / 2;
}
#else
std::size_t TextLength(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}
#endif

const char16_t* FindLiteral(const char16_t* from, const char16_t* end, const char16_t* literal,
                            std::size_t length, std::size_t first, std::size_t second) {
    if (length == 0 || end < from || static_cast<std::size_t>(end - from) < length) {
        return nullptr;
    }
    const char16_t* const last = end - length; // the last place it can start
    const std::size_t bytes = length * sizeof(char16_t);
    const char16_t* s = from;
#if defined(__SSE2__)
    // Eight places at once: units `first` and `second` of all of them, read
    // within the text since both lie inside the literal.
    const __m128i a = _mm_set1_epi16(static_cast<short>(literal[first]));
    const __m128i b = _mm_set1_epi16(static_cast<short>(literal[second]));
    for (; last - s >= 7; s += 8) {
        const __m128i at1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + first));
        const __m128i at2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + second));
        unsigned mask = UnitMask(_mm_and_si128(_mm_cmpeq_epi16(at1, a), _mm_cmpeq_epi16(at2, b)));
        while (mask != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
            if (std::memcmp(s + k, literal, bytes) == 0) {
                return s + k;
            }
            mask &= ~(3u << (2 * k));
        }
    }
#endif
    for (; s <= last; ++s) {
        if (s[first] == literal[first] && s[second] == literal[second] &&
            std::memcmp(s, literal, bytes) == 0) {
            return s;
        }
    }
    return nullptr;
}

bool WidenAscii(std::string_view text, char16_t* units) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; text.size() - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (_mm_movemask_epi8(bytes) != 0) {
            return false; // a byte with its top bit set
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            return false;
        }
        units[i] = c;
    }
    return true;
}

} // namespace regexp
