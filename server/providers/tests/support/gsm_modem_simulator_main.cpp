// gsm_modem_simulator: a GSM (or TETRA) modem on a pty for a server started
// by hand or by an end-to-end test. It prints "PTY <path>" once the pty is
// open (and links the path where --link says), then one line per message it
// received, tab-separated:
//
//   SMS <n> <destination> <form> <text, C-escaped> <reference> <error>
//
// and runs until SIGINT or SIGTERM. Options:
//   --tetra            a TETRA radio (AT+CMGS=<called party>,<bits>)
//   --rate N|port|0    the wire rate: N bits per second, the terminal's
//                      port setting (default), or none
//   --delay MS         between a message's Ctrl-Z and its answer (default 0)
//   --text-mode        "+CMGF" 1 after reset (default 0, as 27.005 says)
//   --charset SET      "+CSCS" after reset (default GSM)
//   --pin PIN          the SIM wants this PIN
//   --behaviour LIST   what the first "+CMGS" commands get, comma-separated:
//                      accept, cms:N, error, noanswer, noprompt, ignore
//   --link PATH        a symbolic link to the pty
//   --log FILE         the message lines also appended to FILE
//   --reply TEXT       each accepted message is answered: TEXT comes back
//                      from its destination's number into the message
//                      store, with its "+CMTI"
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "server/providers/tests/support/gsm_sms_modem.h"

namespace {

constexpr const char* kUsage =
    "usage: gsm_modem_simulator [options]\n"
    "  --tetra            a TETRA radio (AT+CMGS=<called party>,<bits>)\n"
    "  --rate N|port|0    wire rate: N bit/s, the terminal's port setting (default), none\n"
    "  --delay MS         between a message's Ctrl-Z and its answer (default 0)\n"
    "  --text-mode        +CMGF 1 after reset (default 0)\n"
    "  --charset SET      +CSCS after reset (default GSM)\n"
    "  --pin PIN          the SIM wants this PIN\n"
    "  --behaviour LIST   accept, cms:N, error, noanswer, noprompt, ignore (comma-separated)\n"
    "  --link PATH        a symbolic link to the pty\n"
    "  --log FILE         the message lines also appended to FILE\n"
    "  --reply TEXT       TEXT comes back from each accepted message's destination\n"
    "Prints \"PTY <path>\", then per message:\n"
    "  SMS <n> <destination> <form> <text> <reference> <error>\n";

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

const char* FormName(simulator::ReceivedSms::Form form) {
    using Form = simulator::ReceivedSms::Form;
    switch (form) {
    case Form::Text:
        return "text";
    case Form::Ucs2Text:
        return "ucs2";
    case Form::GsmPdu:
        return "pdu";
    case Form::TetraPorts:
        return "tetra-ports";
    case Form::TetraText:
        return "tetra-text";
    case Form::TetraOther:
        return "tetra-other";
    }
    return "?";
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool ParseBehaviours(const std::string& list, simulator::GsmSmsModem& modem) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        using B = simulator::SmsSendBehaviour;
        if (item == "accept") {
            modem.QueueSendBehaviour(B::Accept());
        } else if (item.rfind("cms:", 0) == 0) {
            modem.QueueSendBehaviour(B::CmsError(std::atoi(item.c_str() + 4)));
        } else if (item == "error") {
            modem.QueueSendBehaviour(B::BareError());
        } else if (item == "noanswer") {
            modem.QueueSendBehaviour(B::NoAnswer());
        } else if (item == "noprompt") {
            modem.QueueSendBehaviour(B::NoPrompt());
        } else if (item == "ignore") {
            modem.QueueSendBehaviour(B::Ignore());
        } else {
            std::cerr << "gsm_modem_simulator: unknown behaviour \"" << item << "\"\n";
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool tetra = false;
    std::uint32_t rate = simulator::PtyModemSimulator::kFollowPortRate;
    std::uint32_t delay = 0;
    bool textMode = false;
    std::string charset = "GSM";
    std::string pin;
    std::string behaviours;
    std::string link;
    std::string logPath;
    std::string reply;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "gsm_modem_simulator: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--tetra") {
            tetra = true;
        } else if (arg == "--rate") {
            const std::string v = value();
            rate = v == "port" ? simulator::PtyModemSimulator::kFollowPortRate
                               : static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (arg == "--delay") {
            delay = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--text-mode") {
            textMode = true;
        } else if (arg == "--charset") {
            charset = value();
        } else if (arg == "--pin") {
            pin = value();
        } else if (arg == "--behaviour") {
            behaviours = value();
        } else if (arg == "--link") {
            link = value();
        } else if (arg == "--log") {
            logPath = value();
        } else if (arg == "--reply") {
            reply = value();
        } else {
            std::cerr << "gsm_modem_simulator: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }

    auto sms = std::make_shared<simulator::GsmSmsModem>(tetra ? simulator::SmsModemKind::Tetra
                                                              : simulator::SmsModemKind::Gsm);
    sms->SetDefaultMessageFormat(textMode ? 1 : 0);
    sms->SetDefaultCharacterSet(charset);
    sms->SetMessageDelay(delay);
    if (!pin.empty()) {
        sms->Sets().SetSim(simulator::SimState::SimPin, pin);
    }
    if (!behaviours.empty() && !ParseBehaviours(behaviours, *sms)) {
        return 2;
    }
    simulator::PtyModemSimulator modem;
    if (!modem.IsRunning()) {
        std::cerr << "gsm_modem_simulator: " << modem.Error() << "\n";
        return 1;
    }
    modem.SetExtension(sms);
    modem.SetWireRate(rate);
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(modem.DevicePath().c_str(), link.c_str()) != 0) {
            std::cerr << "gsm_modem_simulator: cannot link " << link << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::cout << "PTY " << modem.DevicePath() << std::endl;

    std::ofstream log;
    if (!logPath.empty()) {
        log.open(logPath, std::ios::app);
    }
    std::size_t printed = 0;
    while (!g_stop) {
        const auto messages = sms->Messages();
        for (; printed < messages.size(); ++printed) {
            const simulator::ReceivedSms& m = messages[printed];
            if (!m.cancelled && m.reference < 0 && m.answerTick == 0 && sms->AnswerPending()) {
                break; // print it with its answer
            }
            const std::string line = "SMS\t" + std::to_string(printed + 1) + "\t" +
                                     Escaped(m.destination) + "\t" + FormName(m.form) + "\t" +
                                     Escaped(m.text) + "\t" + std::to_string(m.reference) + "\t" +
                                     (m.cancelled ? std::string("cancelled") : Escaped(m.error));
            std::cout << line << std::endl;
            if (log.is_open()) {
                log << line << std::endl;
            }
            if (!reply.empty() && m.reference >= 0) {
                const std::string sender =
                    m.destination.starts_with("+") ? m.destination : "+" + m.destination;
                modem.SendUnsolicited(
                    simulator::GsmSmsModem::NewMessageIndication(sms->StoreMessage(sender, reply)));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
    }
    return 0;
}
