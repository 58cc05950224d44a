// CLogChannel: a named output for operational messages. One call writes an
// entry, time-stamped and prefixed with the channel's name, to any
// combination of its log file, the trace viewer and a message box, filtered
// by a category mask. The engine writes its operational messages through
// such a channel when it has one.
//
// A message box never holds up the writer: the entry is handed to the
// presenter that the user interface installs (it shows the box on its own
// thread and returns at once); without one (headless, as a service) the
// entry goes to the system log instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/log_file.h"

enum class MessageBoxIcon { None, Error, Warning, Information };

// Must return at once: it only queues the box for the user interface.
using MessageBoxPresenter = std::function<void(const std::string& text, MessageBoxIcon icon)>;
// The process's presenter; an empty one returns to headless operation.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

class CLogChannel {
public:
    static constexpr std::uint32_t kOutputLogFile = 1;
    static constexpr std::uint32_t kOutputTrace = 2;
    static constexpr std::uint32_t kOutputMessageBox = 4;
    static constexpr std::uint32_t kAllCategories = 255;
    enum FileKind : std::int32_t { kFileNone = 0, kFileText = 1, kFileXml = 2 };

    CLogChannel();
    ~CLogChannel();
    CLogChannel(const CLogChannel&) = delete;
    CLogChannel& operator=(const CLogChannel&) = delete;

    // With the log-file output a new file object of the kind replaces the old.
    bool Open(std::uint32_t outputs, std::uint32_t categoryMask, std::int32_t fileKind,
              const std::string& name);
    void SetTextFile(const std::string& fileName, std::uint32_t maximumSize,
                     std::int32_t periodMode);
    void SetXmlFile(const std::string& fileName, const std::string& rootElement,
                    const std::string& recordElement, std::int32_t periodMode);
    void CloseFile();

    // Only when the mask is 255 or shares a bit with the category. The text
    // log gets "STAMP  NAME: TEXT" (and is closed after it), the viewer the
    // same line in the category's colour, the message box "NAME: TEXT".
    void Write(const std::string& text, std::uint32_t category);

    [[nodiscard]] const std::string& GetName() const { return m_name; }
    [[nodiscard]] std::uint32_t GetOutputs() const { return m_outputs; }
    [[nodiscard]] std::uint32_t GetCategoryMask() const { return m_categoryMask; }
    [[nodiscard]] std::int32_t GetFileKind() const { return m_fileKind; }
    [[nodiscard]] CLogFile* GetFile() const { return m_file.get(); }

    [[nodiscard]] static std::uint32_t TraceColorOf(std::uint32_t category);
    [[nodiscard]] static MessageBoxIcon IconOf(std::uint32_t category);

private:
    std::string m_name;
    std::uint32_t m_outputs = 0;
    std::uint32_t m_categoryMask = kAllCategories;
    std::int32_t m_fileKind = kFileNone;
    std::unique_ptr<CLogFile> m_file;
};
