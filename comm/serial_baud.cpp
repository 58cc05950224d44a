// Rates without a termios constant (115200 / 5 = 23040 and the like) go
// through the kernel's termios2 interface with BOTHER. Its header clashes
// with the C library's <termios.h>, so it lives alone in this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace tambrel {

bool SetCustomBaudRate(int fd, std::uint32_t baud) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace tambrel
