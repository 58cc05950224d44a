// The frame that holds Tambrel together in a process: the count of process
// attachments and the fixed order in which the modules start (timer, serial,
// modem, parallel) at the first attachment and end, in reverse, at the last.
//
// The attachment is made by a static object of the shared library, so it
// runs when the library is loaded and is undone when it is unloaded. Module
// state must therefore never be a namespace-scope object with a dynamic
// initialiser (its order against the attachment is not fixed): keep it
// constinit, or reach it through a function whose local static the
// attachment creates. The trace writer (TheTraceWriter) is made before the
// first module starts and outlives the last module's end.
#pragma once

#include <span>

namespace tambrel {

struct LibraryModule {
    void (*start)() noexcept;
    void (*end)() noexcept;
};

class LibraryFrame {
public:
    constexpr explicit LibraryFrame(std::span<const LibraryModule> modules) : m_modules(modules) {}
    LibraryFrame(const LibraryFrame&) = delete;
    LibraryFrame& operator=(const LibraryFrame&) = delete;

    // The loader serialises attachments, so the count needs no lock.
    void Attach() noexcept;
    // A detach without an attachment does nothing.
    void Detach() noexcept;

    [[nodiscard]] int ReferenceCount() const noexcept { return m_referenceCount; }

private:
    std::span<const LibraryModule> m_modules;
    int m_referenceCount = 0;
};

// The frame of this library instance.
[[nodiscard]] LibraryFrame& TheLibraryFrame() noexcept;

} // namespace tambrel
