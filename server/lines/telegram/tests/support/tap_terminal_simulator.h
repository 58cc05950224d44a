// A paging service's TAP input terminal on the far end of a byte stream,
// after the public TAP document. The caller's CR gets the prompt "ID="; the
// log-on request ESC "PG1", a password and CR gets the terminal's message
// text, ACK CR and the go-ahead ESC "[p" CR. A block STX ... ETX with its
// three checksum characters and CR gets message text and ACK, NAK, RS or
// ESC EOT, each followed by CR (a wrong checksum gets NAK CR); the log-off
// EOT CR gets message text and ESC EOT CR. The terminal can also send
// blocks of its own, which the caller answers with ACK CR or NAK CR.
//
// What the terminal answers is set beforehand in a script; what it got is
// kept for the test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

// Disconnect is ESC EOT CR; HangUp sends the text, then drops the line
// through the script's hang-up hook.
enum class TapAnswer { Ack, Nak, Rs, Disconnect, Silence, HangUp };

struct TapBlockAnswer {
    TapAnswer answer = TapAnswer::Ack;
    // The message sequence before the answer character, e.g. "211 Sent\r".
    std::string text;
};

// One step of a menu dialogue: once the caller has sent `expect` (each
// byte echoed when `echo` is set), the terminal sends `answer`. A step
// with nothing to expect answers at once.
struct TapMenuStep {
    std::string expect;
    std::string answer;
    bool echo = false;
};

struct TapTerminalScript {
    // What a CR before the log-on gets; empty: nothing.
    std::string prompt = "ID=";
    // The terminal prompts from this CR on.
    int crsBeforePrompt = 1;
    // False: the log-on request is never answered.
    bool answerLogon = true;
    // The password it expects; unset: any. A wrong one gets NAK CR.
    std::optional<std::string> password;
    std::string logonText = "110 1.8\r";
    bool goAhead = true;
    // One answer per block with a right checksum, in order; then ACK.
    std::deque<TapBlockAnswer> blockAnswers;
    std::string acceptedText = "211 Page accepted\r";
    bool confirmLogoff = true;
    std::string logoffText = "115 Goodbye\r";
    // The form without logon: three 01 bytes get `greeting` as a block of
    // the terminal's own; DC1 CR (raw, or as a block, acknowledged) is the
    // caller's request and gets `ready` (nothing by default: a caller that
    // reads the ready sequence past its module is sent it by the test).
    bool greetingFirst = false;
    std::string greeting = "SKYTEL";
    std::string ready;
    // Not empty: a text menu instead of TAP, step by step; what arrives
    // outside the expected bytes is kept.
    std::vector<TapMenuStep> menu;
    // How the terminal drops the line (the modem's remote hang-up, the
    // ISDN far end hanging up); called on the terminal's thread.
    std::function<void()> hangUp;
};

class TapTerminalSimulator final : public StreamSimulator {
public:
    explicit TapTerminalSimulator(int fd, TapTerminalScript script = {});
    ~TapTerminalSimulator() override;

    // The three checksum characters of the bytes from STX through ETX.
    [[nodiscard]] static std::string Checksum(std::string_view stxThroughEtx);
    // STX, the text, ETX, its checksum and CR.
    [[nodiscard]] static std::string Block(std::string_view text);

    // Sends a block of the terminal's own.
    void SendBlock(std::string_view text) { SendRaw(Block(text)); }

    // The passwords of the log-on requests, in order.
    [[nodiscard]] std::vector<std::string> Logons() const;
    // The texts of the blocks that arrived with a right checksum, each
    // transmission on its own.
    [[nodiscard]] std::vector<std::string> Blocks() const;
    [[nodiscard]] int BadBlocks() const;
    [[nodiscard]] int Logoffs() const;
    [[nodiscard]] int CarriageReturnsBeforeLogon() const;
    // ACK, NAK and RS characters that arrived outside a frame: the caller's
    // answers to the terminal's blocks.
    [[nodiscard]] std::string CallerAnswers() const;
    // Greeting-first form: the 01 bytes and the DC1 CR requests seen.
    [[nodiscard]] int Wakeups() const;
    [[nodiscard]] int ReadyRequests() const;
    // Menu: the steps completed, and the bytes that matched no step.
    [[nodiscard]] std::size_t MenuStepsDone() const;
    [[nodiscard]] std::string MenuUnexpected() const;

private:
    enum class Parse { Idle, Escape, Password, Block, Checksum, BlockEnd, Eot };

    void OnByte(std::uint8_t byte) override;
    void OnTapByte(char c);
    void OnMenuByte(char c);
    // Answers the menu steps that expect nothing.
    void RunMenuLocked();
    void LogOn(const std::string& password);
    void AnswerBlock();

    TapTerminalScript m_script;
    Parse m_parse = Parse::Idle;
    bool m_loggedOn = false;
    int m_crs = 0;
    std::string m_field;
    std::string m_checksum;
    std::vector<std::string> m_logons;
    std::vector<std::string> m_blocks;
    int m_badBlocks = 0;
    int m_logoffs = 0;
    std::string m_callerAnswers;
    int m_sohs = 0;
    int m_wakeups = 0;
    int m_readyRequests = 0;
    bool m_dc1 = false;
    std::size_t m_menuStep = 0;
    std::size_t m_menuPos = 0;
    std::string m_menuUnexpected;
};

} // namespace simulator
