// Hostile input: truncated, oversize and lying messages are refused whole,
// random bytes never make the library read or write outside what it holds
// (the sanitizers watch every buffer, each allocated to its exact size), and
// converting a received message allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "server/providers/vezo_api/vezo_api.h"

namespace {

// Initialised at compile time, so allocations made before main are already counted properly.
// Atomic, because operator new may be called from any thread.
std::atomic<long> g_allocations{0};

} // namespace

// Counts every allocation of the test program. GCC takes the free() of a
// replaced operator delete for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for 0 bytes still has to yield a block, while malloc(0) may return null, which
    // would look like exhausted memory here.
    if (void* block = std::malloc(size ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
// Blocks come from malloc and so must go back through free. Both the plain and the sized form are
// replaced, since the compiler may call either.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

void PutBig32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    // Highest byte first, with shifts of 24, 16, 8 and 0: 0x81000200 is stored as 81 00 02 00.
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// A received message of `code` as the wire has it: `held` bytes, stating
// `stated`.
std::vector<std::uint8_t> Wire(std::uint32_t code, std::uint32_t stated, std::size_t held) {
    std::vector<std::uint8_t> bytes(held);
    // Below 24 bytes there is no room for the length field, so code and length are dropped and the
    // message is all zeros.
    if (held >= 24) {
        PutBig32(bytes, 0, code);
        PutBig32(bytes, 20, stated);
    }
    return bytes;
}

// Each case has one reason to be refused, and is tried in both directions. A refusal must leave
// every byte unchanged, so the converter may not start swapping before it has accepted the whole
// message.
TEST(VezoApiHostileInputTest, RefusedMessagesAreLeftAsTheyCame) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than a header", Wire(0x81000200, 26, 20)});
    cases.push_back({"shorter than its type", Wire(0x81000200, 26, 25)});
    cases.push_back({"states more than held", Wire(0x83000502, 240, 239)});
    cases.push_back({"states less than its type", Wire(0x83000502, 239, 240)});
    // The largest length 32 bits can state; adding anything to it in 32-bit arithmetic would wrap
    // round to a small number.
    cases.push_back({"states 4 GB", Wire(0x81000200, 0xFFFFFFFF, 26)});
    cases.push_back({"counted, truncated", Wire(0x81000100, 598, 597)});
    {
        cases.push_back({"unknown code", Wire(0x02000505, 24, 24)});
        // The outer message is consistent, 24 bytes of header and 24 embedded. The embedded header
        // starts at 24, which puts its length field at 24 + 20 = 44.
        auto error = Wire(0x83000000, 48, 48);
        PutBig32(error, 24, 0x81000200); // embeds a login response of 26 in 24
        PutBig32(error, 44, 26);
        cases.push_back({"embedded beyond the outer length", error});
        // Leaves 40 - 24 = 16 bytes for the embedded message, enough for its code but not for a
        // length field.
        auto shortEmbedded = Wire(0x83000000, 40, 40);
        PutBig32(shortEmbedded, 24, 0x81000201);
        cases.push_back({"embedded shorter than a header", shortEmbedded});
        // All lengths agree here, so the unknown inner code is the only ground for refusal.
        auto unknownEmbedded = Wire(0x03000000, 48, 48);
        PutBig32(unknownEmbedded, 24, 0x12345678);
        PutBig32(unknownEmbedded, 44, 24);
        cases.push_back({"embedded unknown code", unknownEmbedded});
    }
    {
        // Error in error in error, and a long chain: refused at the second level.
        auto chain = Wire(0x83000000, 24 * 40, 24 * 40);
        // Every level states exactly what remains, 960 bytes at level 0 down to 24 at level 39, so
        // that the nesting and not a wrong length is what gets refused.
        for (std::size_t level = 0; level < 40; ++level) {
            PutBig32(chain, level * 24, 0x83000000);
            PutBig32(chain, level * 24 + 20, static_cast<std::uint32_t>(24 * (40 - level)));
        }
        cases.push_back({"errors nested 40 deep", chain});
    }
    for (auto& c : cases) {
        for (const VezoApiDirection direction :
             {VezoApiDirection::ToHost, VezoApiDirection::ToNetwork}) {
            // A fresh copy for each direction, as the host-order variant is changed in place.
            auto bytes = c.bytes;
            if (direction == VezoApiDirection::ToNetwork) {
                // The same lies in host order.
                for (std::size_t at = 0; at + 24 <= bytes.size(); at += 24) {
                    // Swaps code and length at every multiple of 24, which also reaches embedded
                    // headers, as they directly follow the outer one. On a little-endian host this
                    // gives the host-order form of the same message.
                    std::reverse(bytes.begin() + at, bytes.begin() + at + 4);
                    std::reverse(bytes.begin() + at + 20, bytes.begin() + at + 24);
                }
            }
            const auto before = bytes;
            // Keeps anything printed during the refusal out of the test log; the captured text is
            // thrown away.
            testing::internal::CaptureStdout();
            EXPECT_FALSE(VezoApiConvert(bytes.data(), bytes.size(), direction)) << c.what;
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(bytes, before) << c.what;
        }
    }
}

// The typed converters take a reference, so the size passed beside it is all they know about the
// memory behind the struct. With one entry the message states 598 + 34 = 632 bytes while 598 are
// held.
TEST(VezoApiHostileInputTest, TypedConvertersRefuseWhatTheyDoNotHold) {
    VezoApiFixedInfosResponse infos;
    VezoApiInitFixedInfosResponse(infos);
    infos.header.length = 598 + 34; // an entry the caller does not hold
    infos.entryCount = 1;
    const VezoApiFixedInfosResponse before = infos;
    EXPECT_FALSE(
        VezoApiConvertFixedInfosResponse(infos, sizeof infos, VezoApiDirection::ToNetwork));
    EXPECT_EQ(std::memcmp(&infos, &before, sizeof infos), 0);
    // Here the held size does not even cover the fixed part.
    EXPECT_FALSE(VezoApiConvertFixedInfosResponse(infos, 100, VezoApiDirection::ToNetwork));
    EXPECT_FALSE(VezoApiConvert(nullptr, 100, VezoApiDirection::ToHost));
}

// Random bytes with random held and stated lengths, from a fixed seed; each
// buffer is exactly as long as what it holds.
TEST(VezoApiHostileInputTest, RandomBytesStayInsideTheirBuffers) {
    std::mt19937 random(88);
    const auto types = VezoApiMessageTypes();
    for (int round = 0; round < 20000; ++round) {
        // A quarter of the rounds hold less than a header, 0 to 23 bytes; the others hold 0 to
        // 799.
        const std::size_t held = random() % 4 == 0 ? random() % 24 : random() % 800;
        std::vector<std::uint8_t> bytes(held);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        const bool network = random() % 2 == 0;
        if (held >= 24 && random() % 4 != 0) {
            // Mostly a known code and a stated length near what is held.
            const auto& type = types[random() % types.size()];
            // Within 7 of the held size either way, which exercises the boundary where a message
            // just fits or just does not; one in eight is then replaced by an arbitrary 32-bit
            // length.
            std::uint32_t stated = static_cast<std::uint32_t>(held) - random() % 8 + random() % 8;
            if (random() % 8 == 0) {
                stated = static_cast<std::uint32_t>(random());
            }
            std::uint32_t code = type.code;
            // Code and length are swapped into wire order, matching the order and direction chosen
            // for this round.
            if (network) {
                code = __builtin_bswap32(code);
                stated = __builtin_bswap32(stated);
            }
            std::memcpy(bytes.data(), &code, 4);
            std::memcpy(bytes.data() + 20, &stated, 4);
            // An embedded header occupies bytes 24 to 47, hence the 48. Only its code is set; its
            // length stays random.
            if (held >= 48 && random() % 2 == 0 && type.shape == VezoApiShape::Error) {
                // An embedded message of a random known type.
                const auto& inner = types[random() % types.size()];
                std::uint32_t innerCode = network ? __builtin_bswap32(inner.code) : inner.code;
                std::memcpy(bytes.data() + 24, &innerCode, 4);
            }
        }
        // Kept for two uses: to prove that a refused message is unchanged, and to read the code
        // later, as a successful conversion has already swapped it in `bytes`.
        const auto before = bytes;
        testing::internal::CaptureStdout();
        const std::uint32_t size = VezoApiCheckSize(
            bytes.data(), held, network ? VezoApiOrder::Network : VezoApiOrder::Host);
        const bool converted = VezoApiConvert(
            bytes.data(), held, network ? VezoApiDirection::ToHost : VezoApiDirection::ToNetwork);
        (void)VezoApiIsKnownMessage(bytes.data(), held);
        testing::internal::GetCapturedStdout();
        if (!converted) {
            ASSERT_EQ(bytes, before) << "round " << round;
        }
        if (size == 0 && held >= 24) {
            // What the size check accepts, a known type converts.
            std::uint32_t code;
            std::memcpy(&code, before.data(), 4);
            // Unknown codes and error messages are exempt, because conversion can refuse them on
            // grounds beyond their outer size, such as what an error embeds.
            if (VezoApiFindType(network ? __builtin_bswap32(code) : code) &&
                VezoApiFindType(network ? __builtin_bswap32(code) : code)->shape !=
                    VezoApiShape::Error) {
                ASSERT_TRUE(converted) << "round " << round;
            }
        }
    }
}

TEST(VezoApiHostileInputTest, ConvertingAReceivedMessageAllocatesNothing) {
    // Everything that needs memory is prepared before counting starts: three entries of 68 bytes
    // behind the fixed part, an event, and an error that embeds it.
    VezoApiAnnouncementStatusResponse response;
    VezoApiInitAnnouncementStatusResponse(response);
    std::vector<std::uint8_t> bytes(sizeof response + 3 * 68);
    response.entryCount = 3;
    response.header.length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &response, sizeof response);
    ASSERT_TRUE(VezoApiConvert(bytes.data(), bytes.size(), VezoApiDirection::ToNetwork));
    VezoApiConnectionEventIndication event;
    VezoApiInitConnectionEventIndication(event);
    // Built while the event is still in host order, so that the error can afterwards be converted
    // as a whole, including its embedded message.
    auto error = VezoApiMakeErrorIndication(&event, sizeof event, VezoApiErrorTarget::Application);
    ASSERT_TRUE(
        VezoApiConvertConnectionEventIndication(event, sizeof event, VezoApiDirection::ToNetwork));
    ASSERT_TRUE(VezoApiConvert(error.data(), error.size(), VezoApiDirection::ToNetwork));

    const long before = g_allocations.load();
    EXPECT_EQ(VezoApiCheckSize(bytes.data(), bytes.size(), VezoApiOrder::Network), 0u);
    // The results go into locals and are asserted after the second reading of the counter, so that
    // reporting a failed conversion cannot add allocations of its own.
    const bool converted = VezoApiConvert(bytes.data(), bytes.size(), VezoApiDirection::ToHost);
    const bool typed =
        VezoApiConvertConnectionEventIndication(event, sizeof event, VezoApiDirection::ToHost);
    const bool wrapped = VezoApiConvert(error.data(), error.size(), VezoApiDirection::ToHost);
    const char* label = VezoApiMessageLabel(0x02050083);
    const long after = g_allocations.load();
    EXPECT_TRUE(converted && typed && wrapped);
    EXPECT_STREQ(label, "Indication: Connection Event");
    // The counter covers the whole program, so a single allocation between the two readings, by
    // any of the calls, fails the test.
    EXPECT_EQ(after - before, 0);
}

} // namespace
