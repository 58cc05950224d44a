// `CByteQueue`: the byte queue of a connection's data channel, one for each
// direction. It grows by reallocation only (geometrically, so appending a
// byte at a time stays cheap) and keeps its capacity when cleared. A growth
// that cannot be had refuses the append whole and leaves the queue as it
// was, so the caller can say so.
#pragma once

#include <cstddef>
#include <cstdint>

class CByteQueue {
public:
    // The largest queue: sizes stay far from the 32-bit limit.
    static constexpr std::uint32_t kMaxLength = 0x40000000;

    CByteQueue() = default;
    CByteQueue(const CByteQueue&) = delete;
    CByteQueue& operator=(const CByteQueue&) = delete;
    ~CByteQueue();

    [[nodiscard]] bool Append(std::uint8_t byte) { return Append(&byte, 1); }
    [[nodiscard]] bool Append(const std::uint8_t* bytes, std::uint32_t count);
    [[nodiscard]] std::uint32_t Length() const { return m_nLength; }
    [[nodiscard]] std::uint32_t Capacity() const { return m_nCapacity; }
    [[nodiscard]] const std::uint8_t* Data() const { return m_pData; }
    // The first byte, taken (0 when empty).
    std::uint8_t TakeFirst();
    [[nodiscard]] std::uint8_t First() const { return m_nLength == 0 ? 0 : m_pData[0]; }
    [[nodiscard]] std::uint8_t Last() const { return m_nLength == 0 ? 0 : m_pData[m_nLength - 1]; }
    // Moves up to `count` bytes into `buffer`; the number moved.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count);
    // Drops the first `count` bytes (at most the length).
    void Drop(std::uint32_t count);
    void Clear() { m_nLength = 0; }

private:
    // Room for `length` bytes; false when it cannot be had.
    [[nodiscard]] bool Reserve(std::uint64_t length);

    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_nCapacity = 0;
    std::uint32_t m_nLength = 0;
};
