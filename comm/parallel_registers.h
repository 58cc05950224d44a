// Direct access to a parallel port's three registers (data, status and
// control at the base address B, B + 1 and B + 2). On Linux the registers
// are reached through the kernel's ppdev device of the port, which stands
// in for the port-I/O driver: the base address names the port for the
// interface, the device path decides where the bytes go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tambrel {

enum class ParallelRegister { Data, Status, Control };

class ParallelRegisterDevice {
public:
    virtual ~ParallelRegisterDevice() = default;
    // false when the register cannot be read or written.
    [[nodiscard]] virtual bool Read(ParallelRegister which, std::uint8_t& value) = 0;
    [[nodiscard]] virtual bool Write(ParallelRegister which, std::uint8_t value) = 0;
};

// The ppdev device of parallel port n (1 to 4), claimed for each access;
// null when it cannot be opened or claimed.
[[nodiscard]] std::unique_ptr<ParallelRegisterDevice> OpenParallelRegisterDevice(int port);

// Tests put a simulated port in place of ppdev; an empty function restores it.
using ParallelRegisterDeviceFactory = std::function<std::unique_ptr<ParallelRegisterDevice>(int)>;
void SetParallelRegisterDeviceFactory(ParallelRegisterDeviceFactory factory);

} // namespace tambrel
