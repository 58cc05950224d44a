// The Buffer family: plain functions on a record the caller owns. The data
// block is the library's own (calloc/realloc/free here and nowhere else),
// so callers never free it themselves. No state and no lock: one record
// belongs to one thread at a time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/tambrel.h"

namespace {

bool HasBlock(const BufferRecord* buffer) {
    return buffer != nullptr && buffer->data != nullptr;
}

// A zero-filled block of `size` bytes; never null for size 0, so that an
// empty buffer still counts as having its block.
std::uint8_t* AllocateBlock(std::uint32_t size) {
    return static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

} // namespace

extern "C" {

int BufferNew(BufferRecord* buffer) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    buffer->position = 0;
    buffer->length = 0;
    buffer->station = 0;
    if (buffer->data == nullptr) {
        buffer->data = AllocateBlock(buffer->size);
    }
    return buffer->data != nullptr ? 1 : 0;
}

void BufferFree(BufferRecord* buffer) noexcept {
    if (buffer == nullptr) {
        return;
    }
    buffer->position = 0;
    buffer->length = 0;
    buffer->station = 0;
    std::free(buffer->data);
    buffer->data = nullptr;
}

uint32_t BufferPut(BufferRecord* buffer, uint8_t byte) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    if (buffer->data == nullptr && BufferNew(buffer) == 0) {
        return 0;
    }
    if (buffer->position >= buffer->size) {
        buffer->length = buffer->size + 1;
        return buffer->length;
    }
    buffer->data[buffer->position++] = byte;
    if (buffer->length < buffer->position) {
        buffer->length = buffer->position;
    }
    return buffer->position;
}

int BufferNext(BufferRecord* buffer) noexcept {
    if (!HasBlock(buffer)) {
        return 0;
    }
    const std::uint32_t end = buffer->length < buffer->size ? buffer->length : buffer->size;
    return buffer->position < end ? buffer->data[buffer->position] : 0;
}

int BufferGet(BufferRecord* buffer) noexcept {
    if (!HasBlock(buffer)) {
        return 0;
    }
    const std::uint32_t end = buffer->length < buffer->size ? buffer->length : buffer->size;
    if (buffer->position >= end) {
        return 0;
    }
    return buffer->data[buffer->position++];
}

int BufferEmpty(BufferRecord* buffer) noexcept {
    return !HasBlock(buffer) || buffer->position >= buffer->length ? 1 : 0;
}

int BufferFull(BufferRecord* buffer) noexcept {
    return !HasBlock(buffer) || buffer->length >= buffer->size ? 1 : 0;
}

int BufferOverflow(BufferRecord* buffer) noexcept {
    return !HasBlock(buffer) || buffer->length > buffer->size ? 1 : 0;
}

void BufferReset(BufferRecord* buffer) noexcept {
    if (buffer != nullptr) {
        buffer->position = 0;
    }
}

int32_t BufferGetStation(BufferRecord* buffer) noexcept {
    return buffer != nullptr ? buffer->station : 0;
}

int32_t BufferSetStation(BufferRecord* buffer, int32_t station) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    buffer->station = station;
    return station;
}

uint32_t BufferGetLength(BufferRecord* buffer) noexcept {
    return HasBlock(buffer) ? buffer->length : 0;
}

// A length cut below the position (BufferSetLength) leaves nothing to read,
// not a count near 2^32.
uint32_t BufferRemain(BufferRecord* buffer) noexcept {
    if (!HasBlock(buffer) || buffer->position >= buffer->length) {
        return 0;
    }
    return buffer->length - buffer->position;
}

uint32_t BufferGetPos(BufferRecord* buffer) noexcept {
    return buffer != nullptr ? buffer->position : 0;
}

uint32_t BufferSetPos(BufferRecord* buffer, uint32_t position) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    if (position < buffer->size) {
        buffer->position = position;
        if (buffer->length < position + 1) {
            buffer->length = position + 1;
        }
    }
    return buffer->position;
}

uint32_t BufferGetSize(BufferRecord* buffer) noexcept {
    return buffer != nullptr ? buffer->size : 0;
}

// Every resize leaves length <= size and position <= size, with a block or
// without. Shrinking keeps a position equal to the new size (the state of a
// buffer filled to the end). An overflow mark is cut to the old size first,
// the same size included: the byte that did not fit was never stored, so it
// must not turn into a zero byte of the data when the block grows.
uint32_t BufferSetSize(BufferRecord* buffer, uint32_t size) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    const std::uint32_t oldSize = buffer->size;
    if (buffer->data != nullptr && size != oldSize) {
        auto* block = static_cast<std::uint8_t*>(std::realloc(buffer->data, size == 0 ? 1 : size));
        if (block == nullptr) {
            return oldSize; // the old block and its size stay
        }
        if (size > oldSize) {
            std::memset(block + oldSize, 0, size - oldSize);
        }
        buffer->data = block;
    }
    buffer->size = size;
    buffer->length = std::min({buffer->length, oldSize, size});
    buffer->position = std::min(buffer->position, size);
    return size;
}

int BufferGetData(BufferRecord* buffer, uint32_t index) noexcept {
    if (!HasBlock(buffer) || index >= buffer->size || index >= buffer->length) {
        return 0;
    }
    return buffer->data[index];
}

int BufferSetData(BufferRecord* buffer, uint32_t index, uint8_t byte) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    if (buffer->data == nullptr) {
        buffer->data = AllocateBlock(buffer->size);
        if (buffer->data == nullptr) {
            return 0;
        }
        buffer->length = 0;
    }
    if (index >= buffer->size) {
        return 0;
    }
    buffer->data[index] = byte;
    if (buffer->length < index + 1) {
        buffer->length = index + 1;
    }
    return byte;
}

uint32_t BufferSetLength(BufferRecord* buffer, uint32_t length) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    if (buffer->data == nullptr) {
        BufferNew(buffer);
    }
    if (buffer->data == nullptr) {
        return 0;
    }
    if (length > buffer->size && BufferSetSize(buffer, length) != length) {
        return 0; // the block could not grow: the length stays within it
    }
    buffer->length = length;
    return length;
}

} // extern "C"
