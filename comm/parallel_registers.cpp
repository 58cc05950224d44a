#include "comm/parallel_registers.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <mutex>

#include "platform/unique_fd.h"

#include "comm/serial_settings.h"

namespace tambrel {
namespace {

// Bit 0x20 of the control register turns the data register to input. ppdev
// keeps the direction apart from the other control bits, so the control
// register is written as both.
constexpr std::uint8_t kInputDirection = 0x20;

// The port is claimed only around each access: the printer driver shares
// the port, and a claim held between accesses would keep its writes (and so
// ParSendChar) waiting for as long as the port stays open. The kernel keeps
// the control register and the data direction from one claim to the next.
class PortClaim {
public:
    explicit PortClaim(int fd) : m_fd(fd), m_claimed(::ioctl(fd, PPCLAIM) == 0) {}
    ~PortClaim() {
        if (m_claimed) {
            ::ioctl(m_fd, PPRELEASE);
        }
    }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    [[nodiscard]] bool Claimed() const { return m_claimed; }

private:
    int m_fd;
    bool m_claimed;
};

class PpdevRegisters final : public ParallelRegisterDevice {
public:
    explicit PpdevRegisters(platform::UniqueFd fd) : m_fd(std::move(fd)) {}

    bool Read(ParallelRegister which, std::uint8_t& value) override {
        unsigned char byte = 0;
        bool ok = false;
        const PortClaim claim(m_fd.Get());
        if (claim.Claimed()) {
            switch (which) {
            case ParallelRegister::Data:
                ok = ::ioctl(m_fd.Get(), PPRDATA, &byte) == 0;
                break;
            case ParallelRegister::Status:
                ok = ::ioctl(m_fd.Get(), PPRSTATUS, &byte) == 0;
                break;
            case ParallelRegister::Control:
                ok = ::ioctl(m_fd.Get(), PPRCONTROL, &byte) == 0;
                byte = static_cast<unsigned char>((byte & ~kInputDirection) |
                                                  (m_input ? kInputDirection : 0));
                break;
            }
        }
        value = ok ? byte : 0;
        return ok;
    }

    bool Write(ParallelRegister which, std::uint8_t value) override {
        const PortClaim claim(m_fd.Get());
        if (!claim.Claimed()) {
            return false;
        }
        unsigned char byte = value;
        switch (which) {
        case ParallelRegister::Data:
            return ::ioctl(m_fd.Get(), PPWDATA, &byte) == 0;
        case ParallelRegister::Status:
            return false;
        case ParallelRegister::Control: {
            int input = (value & kInputDirection) != 0 ? 1 : 0;
            byte = static_cast<unsigned char>(value & ~kInputDirection);
            const bool ok = ::ioctl(m_fd.Get(), PPWCONTROL, &byte) == 0 &&
                            ::ioctl(m_fd.Get(), PPDATADIR, &input) == 0;
            if (ok) {
                m_input = input != 0;
            }
            return ok;
        }
        }
        return false;
    }

private:
    platform::UniqueFd m_fd;
    bool m_input = false;
};

std::mutex g_factoryMutex;
ParallelRegisterDeviceFactory& Factory() {
    static ParallelRegisterDeviceFactory factory;
    return factory;
}

std::unique_ptr<ParallelRegisterDevice> OpenPpdev(int port) {
    platform::UniqueFd fd(
        ::open(ParallelRegisterDevicePath(port).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd || !PortClaim(fd.Get()).Claimed()) {
        return nullptr;
    }
    return std::make_unique<PpdevRegisters>(std::move(fd));
}

} // namespace

std::unique_ptr<ParallelRegisterDevice> OpenParallelRegisterDevice(int port) {
    {
        std::lock_guard lock(g_factoryMutex);
        if (Factory()) {
            return Factory()(port);
        }
    }
    return OpenPpdev(port);
}

void SetParallelRegisterDeviceFactory(ParallelRegisterDeviceFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    Factory() = std::move(factory);
}

} // namespace tambrel
