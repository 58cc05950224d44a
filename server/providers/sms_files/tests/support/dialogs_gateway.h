// The gateway stand-in (dialogs_gateway.py) as a child process of a test:
// started on the test's folders, ended with SIGTERM when the object goes.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace dialogs_test {

class DialogsGateway {
public:
    struct PathSet {
        std::string to;
        std::string state;
        std::string from;
    };
    DialogsGateway(const std::vector<PathSet>& sets, int protocol, const std::string& control,
                   int delayMs = 50, const std::string& appChars = "SD");
    ~DialogsGateway();
    DialogsGateway(const DialogsGateway&) = delete;
    DialogsGateway& operator=(const DialogsGateway&) = delete;

    // The stand-in has started and watches its folders.
    [[nodiscard]] bool IsReady() const { return m_ready; }
    // The bytes of a command the stand-in took ("D_00017.dat"); empty when
    // it took none of that name.
    [[nodiscard]] std::string Taken(const std::string& dataName) const;
    // Drops a received pair with these data bytes into FROM folder `index`.
    void Drop(int index, const std::string& bytes);
    // Whether the stand-in has dropped every pair handed to Drop.
    [[nodiscard]] bool InboxEmpty() const;

private:
    std::string m_control;
    pid_t m_pid = -1;
    bool m_ready = false;
    int m_drops = 0;
};

} // namespace dialogs_test
