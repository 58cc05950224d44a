// The library's operations: names and cause texts, the header's wire form,
// the size check, the error indications, key masks and input, field copies.
#include "server/providers/vezo_api/vezo_api.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the message's memory as it lies and adds `extra` zero bytes behind it. A test can then
// lengthen a counted message past its struct and fill the added entries by offset. The memcpy
// needs a trivially copyable message type.
template <typename Message>
std::vector<std::uint8_t> BytesOf(const Message& message, std::size_t extra = 0) {
    std::vector<std::uint8_t> bytes(sizeof message + extra);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

// Writes in the machine's own byte order, through memcpy because an offset need not be aligned.
// Nothing checks the range, so `offset + 2` must lie inside the vector.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    std::memcpy(bytes.data() + offset, &value, 2);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Reads in the machine's own byte order. On a little-endian machine a converted word therefore
// comes back swapped: 0x0100 reads as 0x0001 after a conversion to network order.
std::uint16_t Get16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + offset, 2);
    return value;
}

// The unknown codes 7 and 40 sit directly behind the listed codes 6 and 39, so a search that
// settled for a neighbour would fail here. The hexadecimal part has at least four digits but is
// not cut: 7 gives 0x0007, while 0x12345 keeps its five digits.
TEST(VezoApiNamesTest, CauseTextsKnownAndUnknown) {
    const struct {
        std::uint32_t cause;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {6, "Session already activated"},
        {7, "Unknown Error 7 / 0x0007"},
        {39, "Connection-ID not existing"},
        {40, "Unknown Error 40 / 0x0028"},
        {106, "Recorder already allocated"},
        {0x12345, "Unknown Error 74565 / 0x12345"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VezoApiCauseText(c.cause), c.text) << c.cause;
    }
}

TEST(VezoApiNamesTest, DisplayNamesAsListedAndLabelsInBothByteOrders) {
    // The wire test counts on the same 69 types for its 207 messages, so a change to the table
    // needs both numbers changed.
    EXPECT_EQ(VezoApiMessageTypes().size(), 69u);
    EXPECT_STREQ(VezoApiMessageName(0x02000702), "Command: Modify Subscriber Conferencemode");
    EXPECT_STREQ(VezoApiMessageName(0x83000301), "Indication: Anouncement Statuschange");
    EXPECT_STREQ(VezoApiMessageName(0x81000400), "Response: Alloc C-Group");
    // A code that is not in the table gives a null name, whereas the label below gives an empty
    // string. The tests of the PANIC lines use these same two codes because they are unlisted.
    EXPECT_EQ(VezoApiMessageName(0x02000505), nullptr);
    EXPECT_EQ(VezoApiMessageName(0x02000507), nullptr);
    EXPECT_STREQ(VezoApiMessageLabel(0x00000200), "Request: Login");
    // This is 0x00000200 with its four bytes reversed. The label looks up the value as given
    // first, finds nothing, and then finds Login under the reversed value.
    EXPECT_STREQ(VezoApiMessageLabel(0x00020000), "Request: Login");
    EXPECT_STREQ(VezoApiMessageLabel(0x12345678), "");
    // Every name is found again from its code in either order.
    for (const VezoApiMessageType& type : VezoApiMessageTypes()) {
        // The value as given is tried first, so this would also fail if the reversed code of one
        // type were the listed code of another type with a different name.
        EXPECT_STREQ(VezoApiMessageLabel(__builtin_bswap32(type.code)), type.name);
    }
}

TEST(VezoApiHeaderTest, KeepAliveWireBytes) {
    VezoApiKeepAliveIndication message;
    VezoApiInitKeepAliveIndication(message);
    // The 32-bit value is widened without its sign: -1 becomes 0x00000000FFFFFFFF and not 64
    // one-bits. Reading it back takes the low half, which is -1 again.
    VezoApiSetReference32(message.header, -1);
    EXPECT_EQ(message.header.reference, 0x00000000FFFFFFFFu);
    EXPECT_EQ(VezoApiGetReference32(message.header), -1);
    ASSERT_TRUE(VezoApiConvert(&message, sizeof message, VezoApiDirection::ToNetwork));
    // Big-endian layout of a bare header: code in bytes 0 to 3, reference in 4 to 11, second
    // reference in 12 to 19, length in 20 to 23. The length 0x18 is 24, the header's own size.
    const std::vector<std::uint8_t> expected = {0x03, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18};
    EXPECT_EQ(BytesOf(message), expected);
    // The message is already in network order here. The look-up still succeeds because it goes
    // through the label, which accepts either byte order.
    EXPECT_TRUE(VezoApiIsKnownMessage(&message, sizeof message));
    EXPECT_EQ(VezoApiCheckSize(&message, sizeof message, VezoApiOrder::Network), 0u);
}

TEST(VezoApiHeaderTest, ReferencesSetFrom64And32Bits) {
    VezoApiLoginRequest message;
    VezoApiInitLoginRequest(message);
    VezoApiSetReference(message.header, 0x0102030405060708u);
    VezoApiSetSecondReference(message.header, 0x1112131415161718u);
    // Only the low half of the 64-bit reference is returned, and the upper 0x01020304 is dropped.
    EXPECT_EQ(VezoApiGetReference32(message.header), 0x05060708);
    // Setting 32 bits replaces the whole reference, so the upper half left by the 64-bit call
    // above must be gone as well.
    VezoApiSetReference32(message.header, 239);
    EXPECT_EQ(message.header.reference, 239u);
    ASSERT_TRUE(VezoApiConvertLoginRequest(message, sizeof message, VezoApiDirection::ToNetwork));
    const auto bytes = BytesOf(message);
    // Bytes 4 to 19 hold the two references. Each is reversed as one 8-byte value; reversing two
    // 4-byte halves would put 0x15 to 0x18 ahead of 0x11 to 0x14.
    const std::vector<std::uint8_t> references(bytes.begin() + 4, bytes.begin() + 20);
    EXPECT_EQ(references, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 239, 0x11, 0x12, 0x13,
                                                     0x14, 0x15, 0x16, 0x17, 0x18}));
}

TEST(VezoApiHeaderTest, FixedInfosCountBeyondLengthConvertsOnlyTheHeldEntries) {
    // Count 3, but the stated length holds two entries.
    VezoApiFixedInfosResponse response;
    VezoApiInitFixedInfosResponse(response);
    response.entryCount = 3;
    // The fixed part takes 598 bytes and an entry 34, so the stated length is 666. A length that
    // fitted the count of 3 would be 700.
    response.header.length = 598 + 2 * 34;
    // The buffer really has room for three entries, although 666 is passed as the held size below.
    // That lets the test look at the third entry and see whether the converter wrote past the
    // length.
    auto bytes = BytesOf(response, 3 * 34);
    for (int i = 0; i < 3; ++i) {
        Put16(bytes, 598 + i * 34 + 2, static_cast<std::uint16_t>(0x0100 + i));
    }
    // The size check and the converter treat this message differently. The check reports the 700
    // bytes that the count asks for, while the converter accepts the message and handles min(3,
    // (666 - 598) / 34) = 2 entries.
    EXPECT_EQ(VezoApiCheckSize(bytes.data(), 598 + 2 * 34, VezoApiOrder::Host), 700u);
    ASSERT_TRUE(VezoApiConvert(bytes.data(), 598 + 2 * 34, VezoApiDirection::ToNetwork));
    EXPECT_EQ(VezoApiCheckSize(bytes.data(), 598 + 2 * 34, VezoApiOrder::Network), 700u);
    EXPECT_EQ(Get16(bytes, 598 + 2), 0x0001);
    EXPECT_EQ(Get16(bytes, 598 + 34 + 2), 0x0101);
    EXPECT_EQ(Get16(bytes, 598 + 68 + 2), 0x0102); // outside the length: untouched
    // On the way back the count is read from network order before it is converted, so the same two
    // entries are found and restored.
    ASSERT_TRUE(VezoApiConvert(bytes.data(), 598 + 2 * 34, VezoApiDirection::ToHost));
    EXPECT_EQ(Get16(bytes, 598 + 2), 0x0100);
    EXPECT_EQ(Get16(bytes, 598 + 34 + 2), 0x0101);
    EXPECT_EQ(Get16(bytes, 598 + 68 + 2), 0x0102);
    // The count is still 3: the converter limits how many entries it touches but does not correct
    // the field.
    EXPECT_EQ(Get16(bytes, 596), 3);
}

// The check answers 0 when the size is right and otherwise the size it asks for. Each row runs in
// host order and again in network order and must give the same answer.
TEST(VezoApiSizeTest, CheckSizeByShape) {
    const struct {
        const char* what;
        std::uint32_t code;
        // Goes into the header's length field at offset 20, independently of what is held.
        std::uint32_t stated;
        std::size_t countOffset; // 0: none
        std::uint32_t count;
        // The size passed to the check, not the size of the buffer behind it. A smaller value
        // plays a message that arrived cut.
        std::size_t held;
        // For example, two elements of 68 bytes behind a fixed part of 26 need 162. A sum beyond
        // 32 bits is clamped to 0xFFFFFFFF, and a consistent message above the largest size gets
        // 20834, which is 26 + 306 * 68.
        std::uint32_t expected;
    } cases[] = {
        {"fixed, right", 0x00000200, 96, 0, 0, 96, 0},
        {"fixed, short", 0x00000200, 95, 0, 0, 96, 96},
        {"fixed, long", 0x00000200, 97, 0, 0, 97, 96},
        {"fixed, lies about what is held", 0x00000200, 96, 0, 0, 60, 96},
        {"counted, right", 0x81000300, 26 + 2 * 68, 24, 2, 26 + 2 * 68, 0},
        {"counted, stated below fixed", 0x81000300, 20, 24, 2, 200, 26},
        {"counted, count over the length", 0x81000300, 26 + 68, 24, 2, 26 + 68, 26 + 2 * 68},
        {"counted, the largest", 0x81000300, 20834, 24, 306, 20834, 0},
        {"counted, above the largest", 0x81000300, 26 + 307 * 68, 24, 307, 26 + 307 * 68, 20834},
        {"counted, count 0xFFFF", 0x81000300, 26, 24, 0xFFFF, 26, 26 + 0xFFFFu * 68},
        {"data, right", 0x02000901, 28 + 100, 24, 100, 128, 0},
        {"data, more than held", 0x83000902, 32 + 100, 28, 100, 40, 132},
        {"data, 4 GB announced", 0x83000902, 32, 28, 0xFFFFFFFF, 32, 0xFFFFFFFF},
        {"error, any length", 0x83000000, 40, 0, 0, 40, 0},
        {"error, below a header", 0x83000000, 3, 0, 0, 40, 24},
        {"error, more than held", 0x03000000, 400, 0, 0, 40, 400},
        {"unknown code: the stated length", 0x12345678, 30, 0, 0, 30, 0},
        {"unknown code, oversize", 0x12345678, 40000, 0, 0, 40000, 20834},
    };
    for (const auto& c : cases) {
        // At least 32 bytes, because the writes below reach offset 31 even in rows that hold less.
        std::vector<std::uint8_t> host(std::max<std::size_t>(c.held, 32));
        Put32(host, 0, c.code);
        Put32(host, 20, c.stated);
        // The counted and the data message both keep their count at offset 24, but it is 16 bits
        // wide in the first and 32 in the second. The code has to decide which width is written.
        if (c.countOffset == 24 && c.code == 0x02000901) {
            Put32(host, 24, c.count);
        } else if (c.countOffset == 28) {
            Put32(host, 28, c.count);
        } else if (c.countOffset) {
            Put16(host, c.countOffset, static_cast<std::uint16_t>(c.count));
        }
        // The rows with an unknown code print PANIC lines, which are captured here and dropped.
        // The capture must end within the same round, since gtest allows one capture of standard
        // output at a time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(VezoApiCheckSize(host.data(), c.held, VezoApiOrder::Host), c.expected) << c.what;
        // The same in network order.
        auto wire = host;
        // Reversing the code, the length and the count is enough. The check reads no other field,
        // and the remaining bytes are zero.
        std::reverse(wire.begin(), wire.begin() + 4);
        std::reverse(wire.begin() + 20, wire.begin() + 24);
        if (c.countOffset == 24 && c.code == 0x02000901) {
            std::reverse(wire.begin() + 24, wire.begin() + 28);
        } else if (c.countOffset == 28) {
            std::reverse(wire.begin() + 28, wire.begin() + 32);
        } else if (c.countOffset) {
            std::swap(wire[c.countOffset], wire[c.countOffset + 1]);
        }
        EXPECT_EQ(VezoApiCheckSize(wire.data(), c.held, VezoApiOrder::Network), c.expected)
            << c.what;
        testing::internal::GetCapturedStdout();
    }
    // A null message gives 0, the same answer as a right size, so a caller has to test for null
    // itself.
    EXPECT_EQ(VezoApiCheckSize(nullptr, 0, VezoApiOrder::Host), 0u);
    const std::uint8_t shortBytes[10] = {};
    // Ten bytes cannot hold a header, so the answer is the header's 24 and no field is read.
    EXPECT_EQ(VezoApiCheckSize(shortBytes, sizeof shortBytes, VezoApiOrder::Host), 24u);
}

// An unknown code passes the size check, because its stated length is taken as it is, but it
// cannot be converted. The converter prints one line although it walks a message twice: the
// checking pass already refuses it.
TEST(VezoApiSizeTest, UnknownCodesWritePanicLines) {
    std::vector<std::uint8_t> bytes(30);
    Put32(bytes, 0, 0x02000505);
    Put32(bytes, 20, 30);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VezoApiCheckSize(bytes.data(), bytes.size(), VezoApiOrder::Host), 0u);
    EXPECT_FALSE(VezoApiConvert(bytes.data(), bytes.size(), VezoApiDirection::ToNetwork));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PANIC: CheckSizeError: Unknown Command 0x02000505, size 30\n"
              "PANIC: ConvertError: Unknown Command 0x02000505\n");
    EXPECT_FALSE(VezoApiIsKnownMessage(bytes.data(), bytes.size()));
}

TEST(VezoApiErrorIndicationTest, CarriesTheMessageAndConvertsAroundIt) {
    VezoApiLoginResponse login;
    VezoApiInitLoginResponse(login);
    login.cause = 6;
    VezoApiSetReference32(login.header, 7);
    // The message goes in with its host-order fields, since its length is read as it stands to
    // learn how much to copy.
    auto indication = VezoApiMakeErrorIndication(&login, sizeof login, VezoApiErrorTarget::Vezo);
    ASSERT_EQ(indication.size(), 24 + sizeof login);
    VezoApiHeader header;
    std::memcpy(&header, indication.data(), sizeof header);
    EXPECT_EQ(header.code, 0x03000000u);
    EXPECT_EQ(header.reference, ~std::uint64_t{0});
    EXPECT_EQ(header.secondReference, ~std::uint64_t{0});
    EXPECT_EQ(header.length, 24 + sizeof login);
    EXPECT_EQ(std::memcmp(indication.data() + 24, &login, sizeof login), 0);
    // The indication counts as right as soon as its stated length is at least a header and fits;
    // the embedded message is not looked at.
    EXPECT_EQ(VezoApiCheckSize(indication.data(), indication.size(), VezoApiOrder::Host), 0u);

    // Kept to prove that converting to network order and back restores the outer header and the
    // embedded message byte for byte.
    const auto host = indication;
    ASSERT_TRUE(VezoApiConvert(indication.data(), indication.size(), VezoApiDirection::ToNetwork));
    EXPECT_EQ(indication[0], 0x03);
    // The lowest byte of the big-endian length: a header of 24 and a login response of 26 make 50.
    EXPECT_EQ(indication[23], 24 + 26);
    EXPECT_EQ(indication[24 + 0], 0x81); // the embedded code, big-endian
    EXPECT_EQ(indication[24 + 25], 6);   // the embedded cause, big-endian
    ASSERT_TRUE(VezoApiConvert(indication.data(), indication.size(), VezoApiDirection::ToHost));
    EXPECT_EQ(indication, host);

    // With nothing to embed the result is a bare header of 24 bytes. The other target shows in the
    // code, 0x83000000 instead of 0x03000000.
    const auto empty = VezoApiMakeErrorIndication(nullptr, 0, VezoApiErrorTarget::Application);
    ASSERT_EQ(empty.size(), 24u);
    std::memcpy(&header, empty.data(), sizeof header);
    EXPECT_EQ(header.code, 0x83000000u);
    EXPECT_EQ(header.length, 24u);
}

TEST(VezoApiErrorIndicationTest, NestingStopsAfterOneLevelAndStaysInside) {
    VezoApiLogoutResponse logout;
    VezoApiInitLogoutResponse(logout);
    // This inner indication embeds nothing. Its length is just the header's 24, so it may be
    // carried by another one, and the two headers make 48 bytes.
    const auto inner = VezoApiMakeErrorIndication(nullptr, 0, VezoApiErrorTarget::Application);
    const auto once =
        VezoApiMakeErrorIndication(inner.data(), inner.size(), VezoApiErrorTarget::Application);
    ASSERT_EQ(once.size(), 48u);
    auto converted = once;
    EXPECT_TRUE(VezoApiConvert(converted.data(), converted.size(), VezoApiDirection::ToNetwork));

    // An error carrying an error that carries a message is refused, whole.
    const auto middle =
        VezoApiMakeErrorIndication(&logout, sizeof logout, VezoApiErrorTarget::Application);
    EXPECT_TRUE(
        VezoApiMakeErrorIndication(middle.data(), middle.size(), VezoApiErrorTarget::Application)
            .empty());
    // Built by hand, since the maker refuses this nesting: an outer header, then an indication
    // that carries the logout response. The outer length is patched afterwards to cover it all.
    std::vector<std::uint8_t> twice(24);
    std::memcpy(twice.data(), once.data(), 24);
    twice.insert(twice.end(), middle.begin(), middle.end());
    Put32(twice, 20, static_cast<std::uint32_t>(twice.size()));
    const auto before = twice;
    EXPECT_FALSE(VezoApiConvert(twice.data(), twice.size(), VezoApiDirection::ToNetwork));
    // The refusal is found two levels down. Unchanged bytes show that the outer header was not
    // converted before the inner levels had been checked.
    EXPECT_EQ(twice, before);

    // The embedded message states more than the outer length leaves it.
    auto lying = middle;
    // The embedded message starts at 24 and has its length at offset 20, so its length field is at
    // 44.
    Put32(lying, 24 + 20, 25);
    const auto lyingBefore = lying;
    EXPECT_FALSE(VezoApiConvert(lying.data(), lying.size(), VezoApiDirection::ToNetwork));
    EXPECT_EQ(lying, lyingBefore);
    // Twenty bytes are less than a header, so the length field cannot be read and an empty vector
    // reports the refusal.
    EXPECT_TRUE(VezoApiMakeErrorIndication(&logout, 20, VezoApiErrorTarget::Vezo).empty());
}

TEST(VezoApiKeysTest, DigitMasksAndCollectedInput) {
    // '1' sets bit 1, 0x0002, and '#' sets 0x0800, which together make 0x0802.
    EXPECT_EQ(VezoApiDigitMask("1#"), 0x0802);
    EXPECT_EQ(VezoApiDigitMask(""), 0);
    EXPECT_EQ(VezoApiDigitMask(nullptr), 0);
    // The twelve keys fill the low twelve bits. 'A' is not a key and adds nothing.
    EXPECT_EQ(VezoApiDigitMask("0123456789*#A"), 0x0FFF);
    EXPECT_EQ(VezoApiDigitBit('0'), 0x0001);
    EXPECT_EQ(VezoApiDigitBit('9'), 0x0200);
    EXPECT_EQ(VezoApiDigitBit('*'), 0x0400);
    EXPECT_EQ(VezoApiDigitBit(' '), 0);

    VezoApiInputIndication input;
    VezoApiInitInputIndication(input);
    // Pairs of a kind and a character. The K and M pairs are collected, the X pair is skipped, and
    // the kind 0 ends the input, so the later K with '5' does not count and "13" remains.
    const std::uint8_t entries[] = {'K', '1', 'X', '2', 'M', '3', 0, '4', 'K', '5'};
    std::memcpy(input.input, entries, sizeof entries);
    std::array<char, 17> text{};
    EXPECT_EQ(VezoApiCollectInput(input, text), 2);
    EXPECT_STREQ(text.data(), "13");

    // Sixteen entries without an end fill the 17 bytes; a shorter buffer is cut.
    for (int i = 0; i < 16; ++i) {
        input.input[2 * i] = 'K';
        input.input[2 * i + 1] = static_cast<std::uint8_t>('a' + i);
    }
    EXPECT_EQ(VezoApiCollectInput(input, text), 16);
    EXPECT_STREQ(text.data(), "abcdefghijklmnop");
    // Four bytes take three characters, because the last place is kept for the ending zero.
    std::array<char, 4> small{};
    EXPECT_EQ(VezoApiCollectInput(input, small), 3);
    EXPECT_STREQ(small.data(), "abc");
}

TEST(VezoApiCopyTest, SharedParametersMoveBetweenTypes) {
    VezoApiAllocCGroupResponse alloc;
    VezoApiInitAllocCGroupResponse(alloc);
    // The fields get values that differ from one another, so a range copied to the wrong offset
    // shows up as a wrong number below.
    alloc.cGroupId = 0x1234;
    alloc.word28 = 0x2828;
    alloc.word30 = 0x3030;
    alloc.byte32 = 32;
    alloc.byte33 = 33;
    alloc.word34 = 0x3434;
    alloc.word36 = 0x3636;
    alloc.byte38 = 38;
    alloc.byte39 = 39;
    VezoApiModifyCGroupRequest request;
    VezoApiInitModifyCGroupRequest(request);
    VezoApiCopyParameters(alloc, request);
    EXPECT_EQ(request.word24, 0x1234);
    EXPECT_EQ(request.word26, 0x2828);
    EXPECT_EQ(request.word28, 0x3030);
    EXPECT_EQ(request.byte31, 32);
    EXPECT_EQ(request.byte32, 33);
    EXPECT_EQ(request.byte39, 38);
    EXPECT_EQ(request.byte40, 39);
    EXPECT_EQ(request.word34, 0x3434);
    EXPECT_EQ(request.word36, 0x3636);
    // The copied ranges start behind the 24-byte header, so the target keeps its own code.
    EXPECT_EQ(request.header.code, VezoApiModifyCGroupRequest::kCode);

    // Alloc to modify response and back gives the alloc response again.
    VezoApiModifyCGroupResponse modify;
    VezoApiInitModifyCGroupResponse(modify);
    VezoApiCopyParameters(alloc, modify);
    VezoApiAllocCGroupResponse again;
    VezoApiInitAllocCGroupResponse(again);
    VezoApiCopyParameters(modify, again);
    // Comparing the whole structs works because both come from the same initialiser and the copy
    // brings back each field that was set above.
    EXPECT_EQ(std::memcmp(&again, &alloc, sizeof alloc), 0);

    VezoApiModifySubscriberCommand mode;
    VezoApiInitModifySubscriberCommand(mode);
    mode.word24 = 1;
    mode.word26 = 2;
    const std::uint8_t bytes[] = {10, 11, 12, 13, 14};
    std::memcpy(&mode.byte28, bytes, 5);
    VezoApiAddSubscriberCommand add;
    VezoApiInitAddSubscriberCommand(add);
    // The initialiser sets this byte to 1. The check after the copy, which expects 0, therefore
    // proves that the copy clears it.
    EXPECT_EQ(add.byte35, 1);
    VezoApiCopyParameters(mode, add);
    EXPECT_EQ(add.byte29, 10);
    EXPECT_EQ(add.byte33, 14);
    EXPECT_EQ(add.byte35, 0);
    VezoApiModifySubscriberCommand back;
    VezoApiInitModifySubscriberCommand(back);
    VezoApiCopyParameters(add, back);
    EXPECT_EQ(std::memcmp(&back, &mode, sizeof mode), 0);

    VezoApiAnnouncementEntry entry;
    VezoApiInitAnnouncementEntry(entry);
    entry.word0 = 5;
    entry.word2 = 6;
    entry.dword50 = 0xA0B0C0D0;
    // The texts are copied as whole fixed-width fields, with their ending zeros.
    std::strcpy(entry.text4, "welcome");
    std::strcpy(entry.text37, "de");
    std::strcpy(entry.text54, "ready");
    VezoApiAnnouncementStatusChangeIndication change;
    VezoApiInitAnnouncementStatusChangeIndication(change);
    VezoApiCopyParameters(entry, change);
    EXPECT_EQ(change.word24, 5);
    EXPECT_EQ(change.word26, 6);
    EXPECT_EQ(change.dword88, 0xA0B0C0D0u);
    EXPECT_STREQ(change.text28, "welcome");
    EXPECT_STREQ(change.text61, "de");
    EXPECT_STREQ(change.text74, "ready");
}

} // namespace
