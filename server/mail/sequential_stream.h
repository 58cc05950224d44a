// A byte stream read or written in order, the one interface the stream forms
// of the quoted-printable codec need (files and sockets have their own
// adapters). Both calls report how many bytes they moved; a read of 0 bytes
// is the end of the stream.
#pragma once

#include <cstddef>

class SequentialStream {
public:
    SequentialStream() = default;
    SequentialStream(const SequentialStream&) = delete;
    SequentialStream& operator=(const SequentialStream&) = delete;
    virtual ~SequentialStream() = default;

    // False on a failure of the stream; `read` is then what arrived before it.
    virtual bool Read(void* buffer, std::size_t count, std::size_t& read) = 0;
    virtual bool Write(const void* buffer, std::size_t count, std::size_t& written) = 0;
};
