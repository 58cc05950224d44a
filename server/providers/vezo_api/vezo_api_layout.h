// The message table the converters walk: per code its display name, its
// fixed size, its shape and the numbers and "ends 0" texts inside it. The
// table itself is written by generate_vezo_api.py (vezo_api_messages.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/providers/vezo_api/vezo_api_header.h"

enum class VezoApiFieldKind : std::uint8_t { U16, U32, U64, TextEndsZero };

// One number or terminated text at an offset (of the message, or of an
// element of its counted array); arrays of u16 are listed entry by entry.
struct VezoApiField {
    std::uint16_t offset;
    std::uint16_t width;
    VezoApiFieldKind kind;
};

enum class VezoApiShape : std::uint8_t {
    Fixed,   // exactly the fixed size
    Counted, // the fixed size and a u16 count of elements (count at countOffset)
    Data,    // the fixed size and n data bytes (u32 n at countOffset)
    Error,   // a header and, when longer, the complete message it refers to
};

struct VezoApiMessageType {
    std::uint32_t code;
    const char* name;
    std::uint16_t fixedSize;
    VezoApiShape shape;
    std::uint16_t countOffset;
    std::uint16_t elementSize; // Counted: one element; Data: 1
    std::span<const VezoApiField> fields;
    std::span<const VezoApiField> elementFields;
    // The type's initialiser (argument 0 where it takes one).
    void (*initialise)(void* message);
};

// The 69 types, sorted by code.
[[nodiscard]] std::span<const VezoApiMessageType> VezoApiMessageTypes();
// The type of a code in host order, or null.
[[nodiscard]] const VezoApiMessageType* VezoApiFindType(std::uint32_t code);
// Converts one message as `type` says; false (and nothing touched) when the
// message is refused. `held` is the number of bytes `message` really holds.
[[nodiscard]] bool VezoApiConvertType(const VezoApiMessageType& type, void* message,
                                      std::size_t held, VezoApiDirection direction);
