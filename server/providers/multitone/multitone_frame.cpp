/*
 * Builds the byte string of one page: Frame copies address and message unchecked between the
 * separators, so both must have passed through FieldText first, and it closes with the value of
 * CheckByte.
 */
#include "server/providers/multitone/multitone_frame.h"

#include "platform/text_encoding.h"

namespace multitone {

char PriorityLetter(std::uint16_t priority) {
    switch (priority) {
    case 1:
        return 'E';
    case 5:
        return 'N';
    case 6:
    case 7:
    case 8:
        return 'L';
    default:
        return 'H';
    }
}

std::string FieldText(std::string_view text) {
    std::string field = platform::Utf8ToWindows1252(text, ' ');
    for (char& c : field) {
        // Without the cast a signed char such as 0xE9 would be negative, compare below 0x20 and be
        // blanked.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return field;
}

std::uint8_t CheckByte(std::string_view bytes) {
    std::uint8_t check = 0;
    for (const char c : bytes) {
        check ^= static_cast<std::uint8_t>(c);
    }
    return check;
}

std::string Frame(char mode, std::string_view address, std::string_view message,
                  std::uint16_t priority) {
    std::string body = "P";
    body += kStx;
    body += mode;
    body += kUs;
    body.append(address);
    body += kRs;
    body += 'M';
    body += kUs;
    body.append(message);
    body += kRs;
    body += 'P';
    body += kUs;
    body += PriorityLetter(priority);
    body += kEtx;
    // SOH is kept out of the body because the check byte must not cover it.
    std::string frame(1, kSoh);
    frame += body;
    frame += static_cast<char>(CheckByte(body));
    return frame;
}

} // namespace multitone
