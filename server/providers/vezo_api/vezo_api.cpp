// The VEZO-API-12 operations over the generated message table: look-ups,
// the converters' one walk, the size check and the small helpers.
//
// A conversion first walks the message without touching it, checking every
// length it will rely on, and only then walks it again converting; so a
// refused message is left exactly as it came.
#include "server/providers/vezo_api/vezo_api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/trace.h"
#include "base/trace_record.h"

namespace {

// Both PANIC lines, the converter's and the size check's, are traced under this one category.
constexpr std::uint32_t kVezoApiTraceCategory = trace::UserTraceCategory(1);
// An error indication may carry an error indication, but that one only its
// header: a peer cannot make us recurse.
constexpr int kMaxErrorNesting = 1;

struct CauseEntry {
    std::uint32_t code;
    const char* text;
};

// Searched from front to back, so the order of the rows does not matter to the look-up. Codes
// between the groups, such as 7 or 40, get the "Unknown Error" text.
constexpr CauseEntry kCauses[] = {
    {0, "OK"},
    {1, "Syntax failure"},
    {2, "No TCP connection possible at present"},
    {3, "Wrong Protocolversion"},
    {4, "Session number not activated"},
    {5, "Wrong Session name"},
    {6, "Session already activated"},
    {20, "Function not activated"},
    {21, "Out of Memory"},
    {22, "Not possible at the moment"},
    {23, "No more capacity"},
    {24, "not connected anymore"},
    {25, "No public B-Channel"},
    {26, "No session B-Channel"},
    {27, "No public Confmember"},
    {28, "No session Confmember"},
    {29, "No public Conference"},
    {30, "No session Conference"},
    {31, "No conference activated"},
    {32, "C-Group not active"},
    {33, "No play back channel available"},
    {34, "Not outgoing Channel"},
    {35, "Connection already connected"},
    {36, "Connection in Conference"},
    {37, "Connection not in active state"},
    {38, "C-Group-ID not existing"},
    {39, "Connection-ID not existing"},
    {100, "PlayId not valid"},
    {101, "PlayId not found"},
    {102, "PlayId in use"},
    {103, "PlayId is not deleted"},
    {104, "No Recorder"},
    {105, "Start Record failed"},
    {106, "Recorder already allocated"},
};
// Stops the build when a row is lost or added without this number being changed too.
static_assert(std::size(kCauses) == 34);

// Goes through memcpy because a field may lie at an unaligned address. The value comes back in
// whatever order the bytes have.
std::uint16_t Load16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint32_t Load32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint16_t Swap(std::uint16_t value) {
    return __builtin_bswap16(value);
}
std::uint32_t Swap(std::uint32_t value) {
    return __builtin_bswap32(value);
}

// Reads a field that has not been converted yet. Converting to host means the bytes are still in
// network order and need a swap; converting to network means they are already usable. A count of 2
// arriving as 00 02 loads as 0x0200 on a little-endian machine and becomes 2. Used after the
// field's conversion, it would give the wrong value.
std::uint16_t InHostOrder16(std::uint16_t value, VezoApiDirection direction) {
    return direction == VezoApiDirection::ToHost ? Swap(value) : value;
}

std::uint32_t InHostOrder32(std::uint32_t value, VezoApiDirection direction) {
    return direction == VezoApiDirection::ToHost ? Swap(value) : value;
}

// Serves both directions, because reversing a field twice restores it. Offsets count from `base`,
// which is the start of the message or of one element.
void ConvertFields(std::uint8_t* base, std::span<const VezoApiField> fields) {
    for (const VezoApiField& field : fields) {
        std::uint8_t* at = base + field.offset;
        if (field.kind == VezoApiFieldKind::TextEndsZero) {
            // Text has no byte order. Its last byte is forced to zero so that readers find an end
            // within the field; a field of 13 bytes keeps at most 12 characters.
            at[field.width - 1] = 0;
        } else {
            std::reverse(at, at + field.width);
        }
    }
}

// The four header fields are 4, 8, 8 and 4 bytes wide. The table's fields are converted
// separately, after this.
void ConvertHeader(std::uint8_t* bytes) {
    std::reverse(bytes, bytes + 4);
    std::reverse(bytes + 4, bytes + 12);
    std::reverse(bytes + 12, bytes + 20);
    std::reverse(bytes + 20, bytes + 24);
}

// "%.8x" prints what the peer's documented "%08.8x" prints (a precision
// already pads with zeros), without the compiler's warning on the flag.
void PanicConvert(std::uint32_t code) {
    std::printf("PANIC: ConvertError: Unknown Command 0x%.8x\n", code);
    // Pushes the line out at once, so it is not left in the buffer if the process ends abruptly.
    std::fflush(stdout);
    TraceCategoryPrintf(kVezoApiTraceCategory,
                        "VezoApiConvert: PANIC: ConvertError: Unknown Command 0x%.8x\n", code);
}

// Check reads and decides, Apply writes. Both go through the same walk, so they follow the same
// rules.
enum class Pass { Check, Apply };

// Declared ahead because the two walk functions call each other for an embedded message.
bool Walk(const VezoApiMessageType& type, std::uint8_t* bytes, std::size_t held,
          VezoApiDirection direction, int nesting, Pass pass);

// The message inside an error indication, by its own code.
bool WalkEmbedded(std::uint8_t* bytes, std::size_t held, VezoApiDirection direction, int nesting,
                  Pass pass) {
    // The code at offset 0 and the length at offset 20 are read next, so a whole header must be
    // there.
    if (held < kVezoApiHeaderSize) {
        return false;
    }
    const std::uint32_t code = InHostOrder32(Load32(bytes), direction);
    const VezoApiMessageType* type = VezoApiFindType(code);
    if (!type) {
        // Reached in the checking pass, which ends the conversion, so an unknown code prints one
        // line and not two.
        PanicConvert(code);
        return false;
    }
    return Walk(*type, bytes, held, direction, nesting, pass);
}

// Handles one message of a known type. An error indication hands its content to the embedded walk;
// a counted message has its elements converted and then its fixed part; for the other shapes the
// fixed part is enough, and data bytes stay as they are.
bool Walk(const VezoApiMessageType& type, std::uint8_t* bytes, std::size_t held,
          VezoApiDirection direction, int nesting, Pass pass) {
    if (held < type.fixedSize) {
        return false;
    }
    const std::uint32_t stated = InHostOrder32(Load32(bytes + 20), direction);
    // The stated length must cover the fixed part and lie within what is held. Held bytes beyond
    // it are allowed and left alone. With a fixed size of 96, a stated 95 is refused, while 96 in
    // a buffer of 200 passes.
    if (stated < type.fixedSize || stated > held) {
        return false;
    }
    const bool apply = pass == Pass::Apply;
    if (type.shape == VezoApiShape::Error) {
        const bool embeds = stated > kVezoApiHeaderSize;
        // The outermost message has nesting 0 and may embed. What it carries has nesting 1, so an
        // error indication there must be a bare header of 24 bytes.
        if (embeds && nesting >= kMaxErrorNesting) {
            return false;
        }
        // The stated length is already in a local variable, so changing the header here does not
        // disturb the walk into the content below.
        if (direction == VezoApiDirection::ToHost && apply) {
            ConvertHeader(bytes);
        }
        // The content gets the outer stated length less the header as its limit, so an embedded
        // length cannot lead past the outer message.
        if (embeds && !WalkEmbedded(bytes + kVezoApiHeaderSize, stated - kVezoApiHeaderSize,
                                    direction, nesting + 1, pass)) {
            return false;
        }
        if (direction == VezoApiDirection::ToNetwork && apply) {
            ConvertHeader(bytes);
        }
        return true;
    }
    // Nothing more needs checking. A count that is too large is no reason to refuse, since the
    // number of elements is limited below.
    if (!apply) {
        return true;
    }
    if (type.shape == VezoApiShape::Counted) {
        // Only the elements that the count names and the stated length holds.
        const std::size_t count = InHostOrder16(Load16(bytes + type.countOffset), direction);
        // With a length of 666, a fixed part of 598 and elements of 34 bytes there is room for
        // two, so a count of 3 converts two. A rest smaller than an element is left as it is.
        const std::size_t room = (stated - type.fixedSize) / type.elementSize;
        const std::size_t elements = std::min(count, room);
        for (std::size_t i = 0; i < elements; ++i) {
            ConvertFields(bytes + type.fixedSize + i * type.elementSize, type.elementFields);
        }
    }
    // The fixed part is converted after the elements because the count lies in it. Converted
    // first, the count would be read in the wrong order.
    ConvertHeader(bytes);
    ConvertFields(bytes, type.fields);
    return true;
}

// Brings a 64-bit size into the 32-bit result. A fixed part of 32 and a count of 0xFFFFFFFF would
// wrap to 31 without it.
std::uint32_t Clamp32(std::uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

// The parameters two message types share: byte ranges, source to destination.
struct CopyRange {
    // Both offsets count from the start of the struct, header included, so parameters begin at 24
    // in a message and at 0 in an announcement entry.
    std::uint16_t from;
    std::uint16_t to;
    std::uint16_t length;
};

// Copies bytes without regard to field types, so a range must lie inside both structs and has to
// be adjusted when a layout changes. `from` and `to` must be separate objects, as memcpy does not
// allow overlap. Bytes of the target outside the ranges keep their values.
template <typename From, typename To, std::size_t N>
void CopyRanges(const From& from, To& to, const CopyRange (&ranges)[N]) {
    const auto* source = reinterpret_cast<const std::uint8_t*>(&from);
    auto* destination = reinterpret_cast<std::uint8_t*>(&to);
    for (const CopyRange& range : ranges) {
        std::memcpy(destination + range.to, source + range.from, range.length);
    }
}

} // namespace

// A binary search, which needs the generated table sorted by ascending code. In an unsorted table,
// listed types could come out as unknown.
const VezoApiMessageType* VezoApiFindType(std::uint32_t code) {
    const auto types = VezoApiMessageTypes();
    const auto found = std::lower_bound(
        types.begin(), types.end(), code,
        [](const VezoApiMessageType& type, std::uint32_t value) { return type.code < value; });
    return found != types.end() && found->code == code ? &*found : nullptr;
}

// The caller names the type, and the code in the message is not compared with it. A message of
// another type would be converted by the wrong field list as long as its lengths fit.
bool VezoApiConvertType(const VezoApiMessageType& type, void* message, std::size_t held,
                        VezoApiDirection direction) {
    if (!message) {
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(message);
    // The checking pass covers embedded content too, so a refusal at that level still leaves the
    // outer header unchanged.
    if (!Walk(type, bytes, held, direction, 0, Pass::Check)) {
        return false;
    }
    return Walk(type, bytes, held, direction, 0, Pass::Apply);
}

std::string VezoApiCauseText(std::uint32_t cause) {
    for (const CauseEntry& entry : kCauses) {
        if (entry.code == cause) {
            return entry.text;
        }
    }
    // The longest text, a negative ten-digit number with eight hexadecimal digits, takes 38
    // characters and the ending zero.
    char text[48];
    // The decimal part is printed as signed, so 0xFFFFFFFF reads "-1 / 0xffffffff". Four
    // hexadecimal digits are the minimum, not a limit.
    std::snprintf(text, sizeof text, "Unknown Error %i / 0x%.4x", static_cast<int>(cause), cause);
    return text;
}

const char* VezoApiMessageName(std::uint32_t code) {
    const VezoApiMessageType* type = VezoApiFindType(code);
    return type ? type->name : nullptr;
}

// Does not return null, so the result can be compared or printed directly. It does not tell the
// caller which byte order matched.
const char* VezoApiMessageLabel(std::uint32_t code) {
    if (const char* name = VezoApiMessageName(code)) {
        return name;
    }
    if (const char* name = VezoApiMessageName(__builtin_bswap32(code))) {
        return name;
    }
    return "";
}

// Known means that the code is listed in either byte order. The length and the content are not
// checked, and no PANIC line is written.
bool VezoApiIsKnownMessage(const void* message, std::size_t held) {
    if (!message || held < kVezoApiHeaderSize) {
        return false;
    }
    return *VezoApiMessageLabel(Load32(static_cast<const std::uint8_t*>(message))) != 0;
}

// Treats the outermost message like an embedded one at nesting 0, so its type is found from its
// own code. The second walk looks the type up again, which works because the checking pass changed
// nothing.
bool VezoApiConvert(void* message, std::size_t held, VezoApiDirection direction) {
    if (!message || held < kVezoApiHeaderSize) {
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(message);
    if (!WalkEmbedded(bytes, held, direction, 0, Pass::Check)) {
        return false;
    }
    return WalkEmbedded(bytes, held, direction, 0, Pass::Apply);
}

// Returns 0 when the message is right and otherwise the size it should have. It reads the fields
// in the given order and converts nothing.
std::uint32_t VezoApiCheckSize(const void* message, std::size_t held, VezoApiOrder order) {
    if (!message) {
        return 0;
    }
    if (held < kVezoApiHeaderSize) {
        return kVezoApiHeaderSize;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    // The reading helpers take a direction: bytes in network order are read as if about to go to
    // host, which swaps them.
    const VezoApiDirection direction =
        order == VezoApiOrder::Network ? VezoApiDirection::ToHost : VezoApiDirection::ToNetwork;
    const std::uint32_t code = InHostOrder32(Load32(bytes), direction);
    const std::uint32_t stated = InHostOrder32(Load32(bytes + 20), direction);
    const VezoApiMessageType* type = VezoApiFindType(code);
    // Kept in 64 bits so that the sum of fixed part and elements cannot wrap. An unknown code
    // keeps the stated length, and then just the held size and the maximum decide.
    std::uint64_t required = stated;
    if (!type) {
        std::printf("PANIC: CheckSizeError: Unknown Command 0x%.8x, size %u\n", code, stated);
        std::fflush(stdout);
        TraceCategoryPrintf(kVezoApiTraceCategory,
                            "VezoApiCheckSize: PANIC: CheckSizeError: Unknown Command 0x%.8x, "
                            "size %u\n",
                            code, stated);
    } else if (type->shape == VezoApiShape::Fixed) {
        required = type->fixedSize;
    } else if (type->shape == VezoApiShape::Error) {
        // An error indication may have any length from a bare header upwards. The embedded message
        // is not examined.
        required = std::max(stated, kVezoApiHeaderSize);
    } else if (stated < type->fixedSize || held < type->fixedSize) {
        // Without the whole fixed part the count cannot be read, so the fixed size is what is
        // asked for first.
        required = type->fixedSize;
    } else {
        const std::uint64_t count =
            type->shape == VezoApiShape::Counted
                ? InHostOrder16(Load16(bytes + type->countOffset), direction)
                : InHostOrder32(Load32(bytes + type->countOffset), direction);
        // A fixed part of 26 with two elements of 68 bytes gives 162.
        required = type->fixedSize + count * type->elementSize;
    }
    const bool whole = stated <= held && stated <= VezoApiMaxMessageSize();
    // A mismatch is answered before the limits are looked at, so the result may exceed the largest
    // message: a count of 0xFFFF at 68 bytes each gives 4456406.
    if (required != stated) {
        return Clamp32(required);
    }
    if (whole) {
        return 0;
    }
    // The stated length is consistent here but too large for the maximum or for what is held. The
    // first case answers with the maximum, the second with the length still needed.
    return stated > VezoApiMaxMessageSize() ? VezoApiMaxMessageSize() : stated;
}

// Expects a host-order message, whose stated length decides how much is copied; held bytes beyond
// it are left out. A null message makes a bare header, and an empty vector means refusal. A
// message with an unknown code is accepted here, but the converter will refuse the indication.
std::vector<std::uint8_t> VezoApiMakeErrorIndication(const void* message, std::size_t held,
                                                     VezoApiErrorTarget target) {
    std::uint32_t embedded = 0;
    if (message) {
        if (held < kVezoApiHeaderSize) {
            return {};
        }
        const auto* bytes = static_cast<const std::uint8_t*>(message);
        embedded = Load32(bytes + 20);
        const VezoApiMessageType* type = VezoApiFindType(Load32(bytes));
        const bool nestsTooDeep =
            type && type->shape == VezoApiShape::Error && embedded > kVezoApiHeaderSize;
        // The embedded part may take the maximum less one header, 20834 - 24 = 20810 bytes, so the
        // finished indication does not exceed the largest message.
        if (embedded < kVezoApiHeaderSize || embedded > held || nestsTooDeep ||
            embedded > VezoApiMaxMessageSize() - kVezoApiHeaderSize) {
            return {};
        }
    }
    std::vector<std::uint8_t> indication(kVezoApiHeaderSize + embedded);
    VezoApiHeader header{};
    header.code = target == VezoApiErrorTarget::Vezo ? VezoApiErrorToVezoIndication::kCode
                                                     : VezoApiErrorToApplicationIndication::kCode;
    // All bits set in both references, since the indication does not take over those of the
    // message it carries.
    header.reference = ~std::uint64_t{0};
    header.secondReference = ~std::uint64_t{0};
    header.length = static_cast<std::uint32_t>(indication.size());
    std::memcpy(indication.data(), &header, sizeof header);
    // Zero means there was no message, and the pointer is null then.
    if (embedded) {
        std::memcpy(indication.data() + kVezoApiHeaderSize, message, embedded);
    }
    return indication;
}

// A digit's value is its bit number, so '3' gives 0x0008; '*' and '#' take the next two bits.
// Other characters give 0 and so drop out of a mask.
std::uint16_t VezoApiDigitBit(char character) {
    if (character >= '0' && character <= '9') {
        return static_cast<std::uint16_t>(1u << (character - '0'));
    }
    if (character == '*') {
        return 0x400;
    }
    if (character == '#') {
        return 0x800;
    }
    return 0;
}

// Null and empty text both give 0. A repeated key changes nothing, because the bits are joined by
// OR.
std::uint16_t VezoApiDigitMask(const char* text) {
    std::uint16_t mask = 0;
    for (; text && *text; ++text) {
        mask |= VezoApiDigitBit(*text);
    }
    return mask;
}

// Reads pairs of a kind and a character, keeps the characters of kinds K and M, and returns how
// many were stored. Input that does not fit is cut without notice, so a full buffer may mean that
// more was there.
int VezoApiCollectInput(const VezoApiInputIndication& message, std::span<char> output) {
    if (output.empty()) {
        return 0;
    }
    std::size_t written = 0;
    // The `+ 1` keeps a place for the ending zero: a buffer of 4 stops at three characters.
    for (std::size_t i = 0; i < sizeof message.input / 2 && written + 1 < output.size(); ++i) {
        const std::uint8_t kind = message.input[2 * i];
        if (kind == 0) {
            break;
        }
        // Other kinds are passed over without ending the input.
        if (kind == 'K' || kind == 'M') {
            output[written++] = static_cast<char>(message.input[2 * i + 1]);
        }
    }
    output[written] = 0;
    return static_cast<int>(written);
}

// The two layouts order their last fields differently: the single bytes at 34 and 35 move behind
// the words, to 38 and 39, and the words at 36 and 38 move forward. Bytes 24 and 25 of the target
// are not written.
void VezoApiCopyParameters(const VezoApiModifyCGroupResponse& from,
                           VezoApiAllocCGroupResponse& to) {
    static constexpr CopyRange kRanges[] = {{24, 26, 2}, {28, 28, 2}, {30, 30, 2},
                                            {32, 32, 1}, {33, 33, 1}, {34, 38, 1},
                                            {35, 39, 1}, {36, 34, 2}, {38, 36, 2}};
    CopyRanges(from, to, kRanges);
}

// The exact reverse of the table above. The two must be changed together, or a copy there and back
// no longer gives the same message.
void VezoApiCopyParameters(const VezoApiAllocCGroupResponse& from,
                           VezoApiModifyCGroupResponse& to) {
    static constexpr CopyRange kRanges[] = {{26, 24, 2}, {28, 28, 2}, {30, 30, 2},
                                            {32, 32, 1}, {33, 33, 1}, {38, 34, 1},
                                            {39, 35, 1}, {34, 36, 2}, {36, 38, 2}};
    CopyRanges(from, to, kRanges);
}

// The request lays out the same parameters differently from the modify response, hence its own
// table. Bytes 30, 33 and 38 of the request are not written and keep what the caller or the
// initialiser put there.
void VezoApiCopyParameters(const VezoApiAllocCGroupResponse& from, VezoApiModifyCGroupRequest& to) {
    static constexpr CopyRange kRanges[] = {{26, 24, 2}, {28, 26, 2}, {30, 28, 2},
                                            {32, 31, 1}, {33, 32, 1}, {38, 39, 1},
                                            {39, 40, 1}, {34, 34, 2}, {36, 36, 2}};
    CopyRanges(from, to, kRanges);
}

// Each range moves up by two bytes, because the target has a word at 24 that this source does not
// fill. The caller has to set that word itself.
void VezoApiCopyParameters(const VezoApiActivateCGroupRequest& from,
                           VezoApiModifyCGroupRequest& to) {
    static constexpr CopyRange kRanges[] = {{24, 26, 2}, {26, 28, 2}, {28, 30, 1}, {29, 31, 1},
                                            {30, 32, 1}, {36, 38, 1}, {37, 39, 1}, {38, 40, 1},
                                            {32, 34, 2}, {34, 36, 2}};
    CopyRanges(from, to, kRanges);
}

// Copies bytes 24 to 35 and leaves the header alone, so the target keeps its own references. A
// plain struct assignment would replace them.
void VezoApiCopyParameters(const VezoApiSwitchBChannelsCommand& from,
                           VezoApiSwitchBChannelsCommand& to) {
    static constexpr CopyRange kRanges[] = {{24, 24, 2}, {26, 26, 2}, {28, 28, 2}, {30, 30, 6}};
    CopyRanges(from, to, kRanges);
}

// Here the range of 8 bytes from 28 includes byte 35, so its value is taken over from the source.
void VezoApiCopyParameters(const VezoApiAddSubscriberCommand& from,
                           VezoApiAddSubscriberCommand& to) {
    static constexpr CopyRange kRanges[] = {{24, 24, 2}, {26, 26, 2}, {28, 28, 8}};
    CopyRanges(from, to, kRanges);
}

// The five bytes from 28 land one place higher, at 29 to 33. Bytes 28 and 34 of the target are not
// written.
void VezoApiCopyParameters(const VezoApiModifySubscriberCommand& from,
                           VezoApiAddSubscriberCommand& to) {
    static constexpr CopyRange kRanges[] = {{24, 24, 2}, {26, 26, 2}, {28, 29, 5}};
    CopyRanges(from, to, kRanges);
    // The source has no parameter for this byte and the initialiser sets it to 1, so it is cleared
    // here.
    to.byte35 = 0;
}

// Bytes 28, 34 and 35 of the source have no place in the target and are dropped. Going on to an
// add command from there does not bring them back.
void VezoApiCopyParameters(const VezoApiAddSubscriberCommand& from,
                           VezoApiModifySubscriberCommand& to) {
    static constexpr CopyRange kRanges[] = {{24, 24, 2}, {26, 26, 2}, {29, 28, 5}};
    CopyRanges(from, to, kRanges);
}

void VezoApiCopyParameters(const VezoApiModifySubscriberCommand& from,
                           VezoApiModifySubscriberCommand& to) {
    static constexpr CopyRange kRanges[] = {{24, 24, 2}, {26, 26, 2}, {28, 28, 5}};
    CopyRanges(from, to, kRanges);
}

// The ranges take the entry's 67 bytes without a gap. The number at 50 lies between two texts in
// the entry but behind the texts in the indication, at 88, where byte 87 before it stays
// unwritten.
void VezoApiCopyParameters(const VezoApiAnnouncementEntry& from,
                           VezoApiAnnouncementStatusChangeIndication& to) {
    static constexpr CopyRange kRanges[] = {{0, 24, 2},  {2, 26, 2},   {50, 88, 4},
                                            {4, 28, 33}, {37, 61, 13}, {54, 74, 13}};
    CopyRanges(from, to, kRanges);
}
