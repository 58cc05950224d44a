// libFuzzer target: arbitrary bytes, with held and stated lengths taken from
// the input, through the size check and the converters in both directions.
// Each buffer is exactly as long as what it holds, so the sanitizers see any
// read or write beyond it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/providers/vezo_api/vezo_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    const bool network = mode & 1;
    (void)VezoApiCheckSize(bytes.data(), bytes.size(),
                           network ? VezoApiOrder::Network : VezoApiOrder::Host);
    const auto before = bytes;
    const bool converted = VezoApiConvert(
        bytes.data(), bytes.size(), network ? VezoApiDirection::ToHost : VezoApiDirection::ToNetwork);
    if (!converted && bytes != before) {
        __builtin_trap(); // a refused message must be left as it came
    }
    if (mode & 2) {
        (void)VezoApiMakeErrorIndication(bytes.data(), bytes.size(), VezoApiErrorTarget::Vezo);
    }
    return 0;
}
