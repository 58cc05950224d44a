// What both programs put around the application and its engine: the status
// document with the engine turn's steps, the idle work's hooks and the
// configuration watch's loaders, and the tick timer of the application's
// own periodic work. The shell gives the status document its host (the
// window program its frame); the loop is the application's.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "server/app/application_parts.h"
#include "server/app/page_engine_turn_steps.h"
#include "server/app/pager_doc.h"

class CMoltraneApp;

// What the status document asks of the application without a window.
class HeadlessHost : public CPagerDoc::Host {
public:
    explicit HeadlessHost(CMoltraneApp& app) : m_app(app) {}
    [[nodiscard]] bool IsEnding() override;
    [[nodiscard]] bool RunsAsService() override;
    [[nodiscard]] bool IsQuickConfigurationRunning() override;

protected:
    CMoltraneApp& m_app;
};

// The status document and the engine turn's steps, made once the engine runs.
class StatusDocument {
public:
    // `host`: the shell's; null gives the headless host.
    explicit StatusDocument(CPagerDoc::Host* host = nullptr) : m_pHost(host) {}
    // Before Open: the shell's host.
    void SetHost(CPagerDoc::Host* host) { m_pHost = host; }
    bool Open(CMoltraneApp& app, const std::string& path);
    void Close(CMoltraneApp& app);
    [[nodiscard]] PageEngineTurnSteps* GetSteps() { return m_steps ? &*m_steps : nullptr; }
    // The parts that open and close this document for the application.
    [[nodiscard]] ApplicationParts MakeParts();

private:
    CPagerDoc::Host* m_pHost;
    std::optional<PageEngineTurnSteps> m_steps;
    std::optional<HeadlessHost> m_headlessHost;
    std::optional<CPagerDoc> m_document;
};

// The idle work's hooks and the configuration watch's loaders; leaving the
// loop stops the application's loop.
void ConnectIdleWork(CMoltraneApp& app, StatusDocument& document);

// The application's own periodic work (the watchdog's ping, answers to
// later starts) on the loop's thread: once a second, or at half the
// watchdog's interval when that is shorter (never below 100 ms).
class LoopTickTimer {
public:
    LoopTickTimer() = default;
    LoopTickTimer(const LoopTickTimer&) = delete;
    LoopTickTimer& operator=(const LoopTickTimer&) = delete;
    ~LoopTickTimer();
    void Start(CMoltraneApp& app);
    void Stop();

private:
    CMoltraneApp* m_pApp = nullptr;
    platform::UniqueFd m_timer;
};
