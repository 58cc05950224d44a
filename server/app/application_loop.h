// The loop the application runs in: the headless program's ServerLoop or the
// window program's event loop. The application watches its descriptors (the
// command pipe's wake-up, the automation class's bus) and gets its tick
// through this one interface, so both programs drive it alike.
//
// Everything but Wake and Stop belongs to the loop's thread; those two may
// come from any thread and from signal handlers.
#pragma once

#include <cstdint>
#include <functional>

class ApplicationLoop {
public:
    using Tick = std::function<void()>;
    using DescriptorHandler = std::function<void(short readyEvents)>;

    ApplicationLoop() = default;
    ApplicationLoop(const ApplicationLoop&) = delete;
    ApplicationLoop& operator=(const ApplicationLoop&) = delete;
    virtual ~ApplicationLoop() = default;

    // The handler runs on the loop's thread when the descriptor is ready;
    // the caller keeps it open until it stops watching. False for a
    // descriptor already watched.
    virtual bool WatchDescriptor(int fd, short events, DescriptorHandler handler) = 0;
    virtual void UnwatchDescriptor(int fd) = 0;
    // Ends the sleep and makes the next tick due now.
    virtual void Wake() noexcept = 0;
    virtual void SetTick(Tick tick) = 0;
    // From the tick: the next one comes `ms` after its end (never later
    // than the usual 100 ms).
    virtual void SetNextTickIn(std::uint32_t ms) = 0;
    // Ticks until Stop.
    virtual void Run() = 0;
    virtual void Stop() noexcept = 0;
};
