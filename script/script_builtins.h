// The built-in functions of the script language: the text functions, which
// always compute, and those that reach files, INI files, processes, the
// network, plant outputs and databases, which act only while the parser
// executes and otherwise yield a fixed value.
//
// Texts are UTF-8; positions and lengths count characters (code points), so
// no function ever cuts a character in two.
//
// In the side-effect-free mode every built-in that acts or reaches outside
// the store (EXECUTE, MESSAGEBOX, FILETEXT, INILOOKUP, INIWRITE, PING,
// QIMPULSE, WAKEONLAN and the database functions) fails the evaluation and
// does nothing; like the refused statements it is refused wherever it
// stands, so whether a text is refused never depends on data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "script/plant/power_control.h"
#include "script/script_parser.h"
#include "script/script_scanner.h"
#include "script/script_value.h"

// Which program the script engine runs in. The script editor and the
// data-store server keep their plant inputs and outputs inert, open a file
// for FILETEXT once (a second time only after a sharing conflict, which
// Linux does not have) and report its failure with the one code; the
// data-store server offers no MESSAGEBOX.
enum class ScriptBuild { Server, Editor, DataStore };

// The FILETEXT modes.
inline constexpr std::int32_t kFileTextFirstLine = 0;
inline constexpr std::int32_t kFileTextNoCrLf = 1;
inline constexpr std::int32_t kFileTextAllLines = 2;
// FILETEXT reads no more of a file than this.
inline constexpr std::size_t kFileTextMaxBytes = 262144;

// FORMAT of a value that is not finite.
inline constexpr const char* kFormatNotFinite = "?FORMAT?";

// FORMAT: `value` laid out by the picture; an invalid picture gives "%lg".
[[nodiscard]] std::string FormatByPicture(double value, std::string_view picture);

class CScriptBuiltins : public IScriptBuiltins {
public:
    explicit CScriptBuiltins(ScriptBuild build = ScriptBuild::Server) : m_build(build) {}

    [[nodiscard]] CScriptValue Call(CScriptParser& parser, int function,
                                    std::span<CScriptValue> arguments) override;

    [[nodiscard]] ScriptBuild Build() const { return m_build; }
    // FILETEXT's wait between attempts; tests count instead of sleeping.
    void SetSleep(std::function<void(std::chrono::milliseconds)> sleep) {
        m_sleep = std::move(sleep);
    }

    // What WAKEONLAN's power control reaches; what is left empty is the
    // real thing (CPing, the backends the store's settings choose).
    void SetPowerLinks(PowerControlLinks links) { m_powerLinks = std::move(links); }

    // FILETEXT as the script sees it: the text, or the failure text.
    [[nodiscard]] std::string FileText(const std::string& fileName, std::int32_t mode) const;

protected:
    // What the server reaches for EXECUTE (process_start.h: 0 or the
    // system's error code) and WAKEONLAN (power_control.h: 1 or 0 with the
    // reason in "$ERROR").
    virtual std::int32_t ExecuteProcess(CScriptParser& parser, const std::string& commandLine,
                                        std::int32_t showMode);
    virtual std::int32_t PowerControl(CScriptParser& parser, const std::string& credentials,
                                      const std::string& host, const std::string& mac,
                                      std::int32_t action);
    // The database functions: the store's database operations; a failure
    // is in "$ERROR".
    virtual CScriptValue Database(CScriptParser& parser, int function,
                                  std::span<CScriptValue> arguments);

private:
    CScriptValue Acting(CScriptParser& parser, int function, std::span<CScriptValue> arguments);

    ScriptBuild m_build;
    std::function<void(std::chrono::milliseconds)> m_sleep;
    PowerControlLinks m_powerLinks;
};

// Hands the message boxes that evaluations ask for on any thread to the one
// thread that may show them (a window program's GUI thread, which calls
// ShowPending from its event loop after the wake-up). An evaluation waits
// at most `bound` for the answer and then takes 0, so a box nobody answers
// never holds the value store for ever; a box whose asker stopped waiting is
// not shown any more.
class ScriptMessageBoxRelay : public IScriptMessageBox {
public:
    using ShowFunction = std::function<int(const std::string& text, std::uint32_t style)>;
    using ErrorFunction = std::function<void(const std::string& text)>;

    // The constructing thread is the GUI thread. `wakeUp` (may be empty) is
    // called on the asking thread after a request was queued.
    ScriptMessageBoxRelay(ShowFunction show, ErrorFunction showError, std::function<void()> wakeUp,
                          std::chrono::milliseconds bound = std::chrono::minutes(2));
    ~ScriptMessageBoxRelay() override;
    ScriptMessageBoxRelay(const ScriptMessageBoxRelay&) = delete;
    ScriptMessageBoxRelay& operator=(const ScriptMessageBoxRelay&) = delete;

    int ShowMessage(const std::string& text, std::uint32_t style) noexcept override;
    void ShowError(const std::string& text) noexcept override;

    // On the GUI thread: shows what waits, in order; the number shown.
    int ShowPending();

private:
    struct Request {
        bool error = false;
        std::string text;
        std::uint32_t style = 0;
        bool abandoned = false;
        bool answered = false;
        int answer = 0;
    };

    ShowFunction m_show;
    ErrorFunction m_showError;
    std::function<void()> m_wakeUp;
    std::chrono::milliseconds m_bound;
    std::thread::id m_guiThread;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::deque<std::shared_ptr<Request>> m_pending;
    bool m_closing = false;
};
