// Every message type: its initialiser, its way to the wire and back, and the
// bytes a converter may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "server/providers/vezo_api/vezo_api.h"

namespace {

// A nonzero filler, so that a stray zero written beyond a message shows up.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

// Reads in host order; the copy allows offsets that are not aligned for the type.
std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    std::memcpy(bytes.data() + offset, &value, 2);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// The initialised message of a type, two elements or eight data bytes
// behind counted types, and guard bytes beyond.
struct Initialised {
    // Longer than the message: what lies from `length` on is guard bytes.
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
};

Initialised Initialise(const VezoApiMessageType& type) {
    Initialised message;
    // Room for two elements of up to 72 bytes plus the guard. Space the type does not use keeps
    // the filler and so extends the guarded area.
    message.bytes.assign(type.fixedSize + 2 * 72 + kGuardBytes, kGuard);
    type.initialise(message.bytes.data());
    message.length = type.fixedSize;
    // The initialiser covers the fixed part only, so the elements, their count and the longer
    // total are added by hand. Zeroed elements hold texts that already end in zero, which lets a
    // round trip give back identical bytes.
    if (type.shape == VezoApiShape::Counted) {
        message.length += 2 * type.elementSize;
        std::memset(message.bytes.data() + type.fixedSize, 0, 2 * type.elementSize);
        Put16(message.bytes, type.countOffset, 2);
    } else if (type.shape == VezoApiShape::Data) {
        message.length += 8;
        std::memset(message.bytes.data() + type.fixedSize, 0x33, 8);
        Put32(message.bytes, type.countOffset, 8);
    }
    // The stated length must include what was appended, or the size check would not match it with
    // `length`. It is written in host order, as the message has not been converted yet.
    Put32(message.bytes, 20, static_cast<std::uint32_t>(message.length));
    return message;
}

// Starts at the message's own length and not at the fixed size, so counted elements and data bytes
// are not taken for guards.
bool GuardsIntact(const Initialised& message) {
    for (std::size_t i = message.length; i < message.bytes.size(); ++i) {
        if (message.bytes[i] != kGuard) {
            return false;
        }
    }
    return true;
}

TEST(VezoApiBodiesTest, InitialisersGiveTheTableSizeCodeAndDefaults) {
    for (const VezoApiMessageType& type : VezoApiMessageTypes()) {
        std::vector<std::uint8_t> bytes(type.fixedSize + kGuardBytes, kGuard);
        type.initialise(bytes.data());
        EXPECT_EQ(Get32(bytes, 0), type.code) << type.name;
        EXPECT_EQ(Get32(bytes, 20), type.fixedSize) << type.name;
        // Stops at the first overwritten guard byte, so one overrun does not report up to 64
        // failures.
        for (std::size_t i = type.fixedSize; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], kGuard) << type.name << " wrote byte " << i;
        }
        EXPECT_EQ(VezoApiCheckSize(bytes.data(), type.fixedSize, VezoApiOrder::Host), 0u)
            << type.name;
    }
    // The loop above covers what the table knows; from here on individual defaults are checked.
    // The versions are compared over 12 bytes, the 11 characters and the terminating zero.
    VezoApiFixedInfosResponse infos;
    VezoApiInitFixedInfosResponse(infos);
    EXPECT_EQ(std::memcmp(infos.protocolVersion, "VEZO-API-12", 12), 0);
    VezoApiLoginRequest login;
    VezoApiInitLoginRequest(login);
    EXPECT_EQ(std::memcmp(login.protocolVersion, "VEZO-API-12", 12), 0);
    VezoApiFixedInfosRequest request;
    VezoApiInitFixedInfosRequest(request, 4);
    EXPECT_EQ(request.kind, 4);
    VezoApiIdentifierNotValidIndication invalid;
    VezoApiInitIdentifierNotValidIndication(invalid);
    // The AND is 0xFFFF only if all four words are.
    EXPECT_EQ(invalid.word24 & invalid.word26 & invalid.word28 & invalid.word30, 0xFFFF);
    VezoApiNotificationCommand notification;
    VezoApiInitNotificationCommand(notification);
    EXPECT_EQ(notification.word30, 0xFFFF);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(notification.list[i], 0xFFFF);
    }
    VezoApiSwitchBChannelsCommand bSwitch;
    VezoApiInitSwitchBChannelsCommand(bSwitch);
    EXPECT_EQ(bSwitch.byte33 + bSwitch.byte34, 2);
    VezoApiErrorToVezoIndication error;
    VezoApiInitErrorToVezoIndication(error);
    EXPECT_EQ(error.header.secondReference, ~std::uint64_t{0});
}

// Runs each type of the table out to network order and back. The size check in between shows that
// the converted header can be read as a receiver would read it, and the final comparison spans the
// whole buffer, guards included.
TEST(VezoApiBodiesTest, ToNetworkAndBackGivesTheInitialisedMessage) {
    for (const VezoApiMessageType& type : VezoApiMessageTypes()) {
        Initialised message = Initialise(type);
        const auto original = message.bytes;
        ASSERT_TRUE(
            VezoApiConvert(message.bytes.data(), message.length, VezoApiDirection::ToNetwork))
            << type.name;
        EXPECT_TRUE(GuardsIntact(message)) << type.name;
        EXPECT_EQ(VezoApiCheckSize(message.bytes.data(), message.length, VezoApiOrder::Network), 0u)
            << type.name;
        ASSERT_TRUE(VezoApiConvert(message.bytes.data(), message.length, VezoApiDirection::ToHost))
            << type.name;
        EXPECT_EQ(message.bytes, original) << type.name;
    }
}

TEST(VezoApiBodiesTest, RandomFieldsComeBackWithTerminatedTexts) {
    // A fixed seed, so a failing type can be reproduced.
    std::mt19937 random(8812);
    for (const VezoApiMessageType& type : VezoApiMessageTypes()) {
        Initialised message = Initialise(type);
        // The header's 24 bytes are spared, because a random code or length would get the message
        // refused.
        for (std::size_t i = 24; i < message.length; ++i) {
            message.bytes[i] = static_cast<std::uint8_t>(random());
        }
        // The random fill also overwrote the count, which has to agree again with the two elements
        // or eight bytes held.
        if (type.shape == VezoApiShape::Counted) {
            Put16(message.bytes, type.countOffset, 2);
        } else if (type.shape == VezoApiShape::Data) {
            Put32(message.bytes, type.countOffset, 8);
        }
        // The expected result is the random message itself, except that the last byte of every
        // zero-ending text is forced to 0; all other bytes must survive both conversions.
        auto expected = message.bytes;
        for (const VezoApiField& field : type.fields) {
            if (field.kind == VezoApiFieldKind::TextEndsZero) {
                expected[field.offset + field.width - 1] = 0;
            }
        }
        // The shape is part of the loop condition, so types without elements skip it.
        for (std::size_t element = 0; type.shape == VezoApiShape::Counted && element < 2;
             ++element) {
            for (const VezoApiField& field : type.elementFields) {
                if (field.kind == VezoApiFieldKind::TextEndsZero) {
                    // Last byte of the text within its element. For example, with 598 fixed bytes
                    // and elements of 34, a text of width 32 at offset 2 in the second element
                    // ends at 598 + 34 + 2 + 31 = 665.
                    expected[type.fixedSize + element * type.elementSize + field.offset +
                             field.width - 1] = 0;
                }
            }
        }
        ASSERT_TRUE(
            VezoApiConvert(message.bytes.data(), message.length, VezoApiDirection::ToNetwork));
        ASSERT_TRUE(VezoApiConvert(message.bytes.data(), message.length, VezoApiDirection::ToHost));
        EXPECT_EQ(message.bytes, expected) << type.name;
        EXPECT_TRUE(GuardsIntact(message)) << type.name;
    }
}

// Looks at the raw bytes after conversion and not at the fields, which pins the wire layout: bytes
// 184 to 247 are all ones and the rest of the body is zero.
TEST(VezoApiBodiesTest, OutgoingCallCarriesAllOnesInItsLists) {
    VezoApiOutgoingCallRequest call;
    VezoApiInitOutgoingCallRequest(call);
    ASSERT_TRUE(VezoApiConvertOutgoingCallRequest(call, sizeof call, VezoApiDirection::ToNetwork));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&call);
    for (std::size_t i = 0; i < 258; ++i) {
        const bool inLists = i >= 184 && i <= 247;
        // The header is left out here; single bytes of its code and length are checked after the
        // loop.
        if (i >= 24) {
            EXPECT_EQ(bytes[i], inLists ? 0xFF : 0x00) << i;
        }
    }
    EXPECT_EQ(bytes[2], 0x05);
    EXPECT_EQ(bytes[23], 0x02); // 258 = 0x0102
    EXPECT_EQ(bytes[22], 0x01);
}

TEST(VezoApiBodiesTest, ReceivedFullTextsAreCutInsideTheirFields) {
    VezoApiConnectionEventIndication event;
    VezoApiInitConnectionEventIndication(event);
    event.connectionId = 0x0102;
    event.connectionState = 10;
    // Converted first so that the header is valid on the wire; the texts are then overwritten in
    // place, as if a peer had filled them to the last byte.
    ASSERT_TRUE(
        VezoApiConvertConnectionEventIndication(event, sizeof event, VezoApiDirection::ToNetwork));
    std::memset(event.text31, 'x', sizeof event.text31);
    std::memset(event.text207, 'y', sizeof event.text207);
    ASSERT_TRUE(
        VezoApiConvertConnectionEventIndication(event, sizeof event, VezoApiDirection::ToHost));
    // The string constructor reads up to the first zero, so 22 characters show that the 23-byte
    // field gave up its last byte to the terminator.
    EXPECT_EQ(std::string(event.text31), std::string(22, 'x'));
    EXPECT_EQ(event.text31[22], 0);
    EXPECT_EQ(event.text207[32], 0);
    EXPECT_EQ(event.reserved54[0], 0); // the next field is not the text's
    EXPECT_EQ(event.connectionId, 0x0102);
    EXPECT_EQ(event.connectionState, 10);
}

} // namespace
