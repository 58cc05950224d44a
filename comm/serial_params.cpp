/*
 * Moves SerParams records between caller and library and corrects their values. ReadSerParams lays
 * the caller's bytes over the defaults, CheckSerParams repairs that copy and reports each change
 * as a flag, and WriteSerParams returns it. The size field at the start of the record limits both
 * copies, so callers with a shorter record are served too.
 */
#include "comm/serial_params.h"

#include <algorithm>
#include <cstring>

namespace tambrel {

SerParams DefaultSerParams() {
    SerParams params{};
    params.size = kSerParamsSize;
    params.port = 1;
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = SER_HANDSHAKE_NONE;
    params.xonChar = SER_XON;
    params.xoffChar = SER_XOFF;
    params.outQueueSize = 1024;
    params.inQueueSize = 1024;
    params.xoffLimit = 128;
    params.xonLimit = 128;
    return params;
}

SerParams ReadSerParams(const SerParams* caller) {
    SerParams params = DefaultSerParams();
    std::uint16_t size = 0;
    std::memcpy(&size, caller, sizeof size);
    // At least the two size bytes are copied, so params.size holds the caller's value even when it
    // is 0. An oversized value is kept as well, for CheckSerParams to refuse, while the copy
    // itself stops at the end of the record. Fields beyond the caller's size keep their defaults.
    std::memcpy(&params, caller,
                std::min<std::size_t>(std::max<std::size_t>(size, sizeof size), sizeof params));
    return params;
}

void WriteSerParams(const SerParams& checked, SerParams* caller) {
    std::memcpy(caller, &checked, std::min<std::size_t>(checked.size, sizeof checked));
}

std::uint32_t CheckSerParams(SerParams& params) {
    if (params.size > kSerParamsSize) {
        return TAMBREL_FLAG_REFUSED;
    }
    if (params.port < 1 || params.port > 32) {
        return TAMBREL_FLAG_BAD_PORT;
    }
    std::uint32_t flags = 0;
    // A rate of 0 is no rate 115200 / n: refused rather than guessed.
    if (params.baud == 0) {
        flags |= TAMBREL_FLAG_REFUSED;
    } else {
        const std::uint32_t asked = params.baud;
        std::uint32_t baud = asked > kMaxBaud ? kMaxBaud : asked;
        // Rounds to a rate that divides the maximum. With a maximum of 115200, 56000 gives divisor
        // 2 and becomes 57600. The limit applied above keeps the divisor at 1 or more.
        baud = kMaxBaud / (kMaxBaud / baud);
        if (baud != asked) {
            params.baud = baud;
            flags |= TAMBREL_FLAG_BAUD;
        }
    }
    if (params.dataBits < 5 || params.dataBits > 8) {
        params.dataBits = params.dataBits < 5 ? 5 : 8;
        flags |= TAMBREL_FLAG_DATA_BITS;
    }
    // A parity of 0 passes unchanged, and lower-case letters are replaced by N.
    if (params.parity != 0 && std::strchr("NEOMS", params.parity) == nullptr) {
        params.parity = 'N';
        flags |= TAMBREL_FLAG_PARITY;
    }
    if (params.stopBits != 1 && params.stopBits != 2) {
        params.stopBits = 1;
        flags |= TAMBREL_FLAG_STOP_BITS;
    }
    if (params.handshake < SER_HANDSHAKE_NONE || params.handshake > SER_HANDSHAKE_DTR_DSR) {
        params.handshake = SER_HANDSHAKE_NONE;
        flags |= TAMBREL_FLAG_HANDSHAKE;
    }
    if (params.outQueueSize > kMaxQueueSize) {
        params.outQueueSize = kMaxQueueSize;
        flags |= TAMBREL_FLAG_OUTPUT_QUEUE;
    }
    if (params.inQueueSize > kMaxQueueSize) {
        params.inQueueSize = kMaxQueueSize;
        flags |= TAMBREL_FLAG_INPUT_QUEUE;
    }
    // The limits are compared with the input queue size after its own correction.
    const std::uint32_t limitFallback = params.inQueueSize / 10 + 1;
    // With an input queue of 100, a limit of 128 becomes 100 / 10 + 1 = 11.
    if (params.xoffLimit > params.inQueueSize) {
        params.xoffLimit = limitFallback;
        flags |= TAMBREL_FLAG_INPUT_QUEUE;
    }
    if (params.xonLimit > params.inQueueSize) {
        params.xonLimit = limitFallback;
        flags |= TAMBREL_FLAG_INPUT_QUEUE;
    }
    return flags;
}

} // namespace tambrel
