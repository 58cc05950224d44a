// Base64 after RFC 4648 with the standard alphabet and "=" padding: file
// attachments, base64 text parts and the SMTP login. Encode writes no line
// breaks (callers break the lines of a part themselves); Decode takes one
// unbroken text, so a line break or blank inside it is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/mail/mime_code.h"

class CBase64 : public CMIMECode {
public:
    // The text of `bytes`: 4 characters for every 3 bytes begun, "="
    // filling the last group of 4; empty for no bytes.
    [[nodiscard]] std::string Encode(std::string_view bytes) override;
    [[nodiscard]] std::string Encode(const void* bytes, std::size_t length);

    // Decodes until the text ends or `capacity` units are written, and
    // returns the number written. "=" is passed over wherever it stands; any
    // other character outside the alphabet ends decoding with the result 0
    // (what was written stays). The rest of the array up to the capacity is
    // zeroed. 0 for a null array or an empty text.
    std::size_t Decode(std::string_view text, DecodedUnit* out, std::size_t capacity) override;
    // The same into plain bytes, the form of attachments and the login.
    std::size_t Decode(std::string_view text, unsigned char* out, std::size_t capacity);

private:
    // The next `count` bits of the input (at most 8), the top bits first;
    // past the end the missing bits are zero and `bitsRead` tells how many
    // were real.
    std::uint32_t ReadBits(int count, int& bitsRead);
    template <typename Unit>
    std::size_t DecodeInto(std::string_view text, Unit* out, std::size_t capacity);

    std::size_t m_inputLength = 0;
    int m_bitCount = 0;
    std::uint32_t m_accumulator = 0;
    const unsigned char* m_input = nullptr;
    std::size_t m_inputPosition = 0;
};
