#include "server/lines/connection/byte_queue.h"

#include <cstdlib>
#include <cstring>

CByteQueue::~CByteQueue() {
    std::free(m_pData);
}

bool CByteQueue::Reserve(std::uint64_t length) {
    if (length <= m_nCapacity) {
        return true;
    }
    if (length > kMaxLength) {
        return false;
    }
    std::uint64_t capacity = m_nCapacity < 64 ? 64 : m_nCapacity;
    while (capacity < length) {
        capacity *= 2;
    }
    if (capacity > kMaxLength) {
        capacity = kMaxLength;
    }
    void* grown = std::realloc(m_pData, static_cast<std::size_t>(capacity));
    if (grown == nullptr) {
        return false; // the old block stays
    }
    m_pData = static_cast<std::uint8_t*>(grown);
    m_nCapacity = static_cast<std::uint32_t>(capacity);
    return true;
}

bool CByteQueue::Append(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) {
        return true;
    }
    if (bytes == nullptr || !Reserve(static_cast<std::uint64_t>(m_nLength) + count)) {
        return false;
    }
    std::memcpy(m_pData + m_nLength, bytes, count);
    m_nLength += count;
    return true;
}

std::uint8_t CByteQueue::TakeFirst() {
    if (m_nLength == 0) {
        return 0;
    }
    const std::uint8_t first = m_pData[0];
    Drop(1);
    return first;
}

std::uint32_t CByteQueue::Read(std::uint8_t* buffer, std::uint32_t count) {
    const std::uint32_t n = count < m_nLength ? count : m_nLength;
    if (n == 0 || buffer == nullptr) {
        return 0;
    }
    std::memcpy(buffer, m_pData, n);
    Drop(n);
    return n;
}

void CByteQueue::Drop(std::uint32_t count) {
    const std::uint32_t n = count < m_nLength ? count : m_nLength;
    if (n == 0) {
        return;
    }
    std::memmove(m_pData, m_pData + n, m_nLength - n);
    m_nLength -= n;
}
