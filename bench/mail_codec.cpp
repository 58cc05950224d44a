// The mail codecs beside the libraries mail programs use: base64 against
// OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock, quoted-printable against
// GMime's encoder and decoder, on the same bytes. The encoders make a new
// text each time, as a mail part does; the decoders write into a buffer
// that the caller holds. 1 KB is a short alarm text, 1 MB an attachment.
#include <benchmark/benchmark.h>

#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "server/mail/base64.h"
#include "server/mail/quoted_printable.h"

#include "bench/peer_ratio.h"

namespace {

// The fixed seed gives the same bytes at each call, so both sides of a row work on equal input and
// runs can be compared.
std::string RandomBytes(std::size_t size) {
    std::mt19937 random(4648);
    // Drawn as int, since the standard does not allow char as the type of this distribution; the
    // cast below narrows the value.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(random));
    }
    return bytes;
}

// A mail body in German, in ISO-8859-1: mostly letters and blanks, some
// umlauts, punctuation and line breaks.
std::string MailText(std::size_t size) {
    // The literal is split after two of the umlauts because a hex escape takes in every hex digit
    // that follows: the "b" of "ber" and the "fe" of "fen" would otherwise become part of the
    // escape.
    const std::string line = "Pumpe 3 im K\xFChlhaus meldet St\xF6rung: Druck \xFC"
                             "ber 5,2 bar (Grenze 5,0). Bitte pr\xFC"
                             "fen!\r\n";
    std::string text;
    // Whole lines are added until the size is reached, then the text is cut to it exactly, so the
    // last line may end in the middle.
    while (text.size() < size) {
        text += line;
    }
    text.resize(size);
    return text;
}

void Base64EncodeOurs(benchmark::State& state) {
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    CBase64 codec;
    for (auto _ : state) {
        std::string text = codec.Encode(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the raw bytes, not the longer encoded text. The decoders count the same way, so the
    // rates of both directions can be compared.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64EncodePeer(benchmark::State& state) {
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Four characters for each started group of three bytes, plus one for the NUL that
        // EVP_EncodeBlock appends: 1,024 bytes give 342 groups, 1,368 characters and a buffer of
        // 1,369.
        std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<int>(bytes.size()));
        // The returned length leaves out the NUL, so this cuts it off.
        text.resize(static_cast<std::size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64DecodeOurs(benchmark::State& state) {
    const std::string text =
        CBase64().Encode(RandomBytes(static_cast<std::size_t>(state.range(0))));
    CBase64 codec;
    // Allocated once, outside the loop, so that the timing leaves out this buffer. Three bytes for
    // every four characters: a text of 1,368 characters gets 1,026 bytes.
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Decode(text, bytes.data(), bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64DecodePeer(benchmark::State& state) {
    // Our encoder makes the input for the peer as well, so both decoders read the same text.
    const std::string text =
        CBase64().Encode(RandomBytes(static_cast<std::size_t>(state.range(0))));
    // EVP_DecodeBlock writes three bytes for each group of four, padding included, so the buffer
    // must have room for the full groups and not just for the original bytes.
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void QuotedPrintableEncodeOurs(benchmark::State& state) {
    const std::string bytes = MailText(static_cast<std::size_t>(state.range(0)));
    CQuotedPrintable codec;
    for (auto _ : state) {
        std::string text = codec.Encode(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void QuotedPrintableEncodePeer(benchmark::State& state) {
    const std::string bytes = MailText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The macro gives GMime's upper limit for the encoded length; the text is cut to the
        // length really written afterwards.
        std::string text(GMIME_QP_ENCODE_LEN(bytes.size()), '\0');
        // GMime's quoted-printable encoder starts from state -1, its decoder from 0. The state is
        // set anew in each pass, so no pass continues the one before.
        int encodeState = -1;
        guint32 save = 0;
        // The closing variant is used because the whole body is passed in one call, and it also
        // writes out what the encoder still holds back.
        const std::size_t length = g_mime_encoding_quoted_encode_close(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
            reinterpret_cast<unsigned char*>(text.data()), &encodeState, &save);
        text.resize(length);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void QuotedPrintableDecodeOurs(benchmark::State& state) {
    const std::string text =
        CQuotedPrintable().Encode(MailText(static_cast<std::size_t>(state.range(0))));
    CQuotedPrintable codec;
    // One unit for each encoded character is enough room, as an escape such as "=FC" takes three
    // characters for one byte.
    std::vector<DecodedUnit> units(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Decode(text, units.data(), units.size()));
        benchmark::DoNotOptimize(units.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void QuotedPrintableDecodePeer(benchmark::State& state) {
    const std::string text =
        CQuotedPrintable().Encode(MailText(static_cast<std::size_t>(state.range(0))));
    std::vector<unsigned char> bytes(text.size());
    for (auto _ : state) {
        // Fresh state for each pass; a leftover from a half-read escape would otherwise change how
        // the next pass begins.
        int decodeState = 0;
        guint32 save = 0;
        benchmark::DoNotOptimize(
            g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char*>(text.data()),
                                               text.size(), bytes.data(), &decodeState, &save));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t kKilobyte = 1024;
constexpr std::int64_t kMegabyte = 1024 * 1024;

// The names must keep this form: the reporter removes the "ours" or "peer" part and pairs what is
// left, so "Base64Encode/ours/1024" and "Base64Encode/peer/1024" meet in the row
// "Base64Encode/1024".
BENCHMARK(Base64EncodeOurs)->Name("Base64Encode/ours")->Arg(kKilobyte)->Arg(kMegabyte);
BENCHMARK(Base64EncodePeer)->Name("Base64Encode/peer")->Arg(kKilobyte)->Arg(kMegabyte);
BENCHMARK(Base64DecodeOurs)->Name("Base64Decode/ours")->Arg(kKilobyte)->Arg(kMegabyte);
BENCHMARK(Base64DecodePeer)->Name("Base64Decode/peer")->Arg(kKilobyte)->Arg(kMegabyte);
BENCHMARK(QuotedPrintableEncodeOurs)
    ->Name("QuotedPrintableEncode/ours")
    ->Arg(kKilobyte)
    ->Arg(kMegabyte);
BENCHMARK(QuotedPrintableEncodePeer)
    ->Name("QuotedPrintableEncode/peer")
    ->Arg(kKilobyte)
    ->Arg(kMegabyte);
BENCHMARK(QuotedPrintableDecodeOurs)
    ->Name("QuotedPrintableDecode/ours")
    ->Arg(kKilobyte)
    ->Arg(kMegabyte);
BENCHMARK(QuotedPrintableDecodePeer)
    ->Name("QuotedPrintableDecode/peer")
    ->Arg(kKilobyte)
    ->Arg(kMegabyte);

} // namespace

// A bound applies to every row whose name begins with its text, so one entry covers both sizes.
// 1.2 means that our time may be at most 1.2 times the peer's; a row above it is marked in the
// table, but the exit status stays 0.
MOLTRANE_BENCHMARK_MAIN_WITH_RATIOS({"Base64Encode", 1.2}, {"Base64Decode", 1.2},
                                    {"QuotedPrintableEncode", 1.5}, {"QuotedPrintableDecode", 1.5})
