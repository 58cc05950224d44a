/*
 * Sends one message to a log file, the trace and a message box, as the output bits say, after
 * filtering it by category. Open chooses the outputs and creates the file object, SetTextFile or
 * SetXmlFile then gives it its name, and Write delivers the entries. Message boxes go through one
 * presenter shared by all channels of the process and guarded by a mutex, with the system log in
 * its place when none is set.
 */
#include "base/log_channel.h"

#include <mutex>

#include "platform/ole_date.h"
#include "platform/system_log.h"

#include "base/date_format.h"
#include "base/files.h"
#include "base/trace.h"

namespace {

constexpr std::uint32_t kAlarmColor = 0x800000FF;
constexpr std::uint32_t kRed = 255;
constexpr std::uint32_t kBlack = 0;

std::mutex g_presenterMutex;
MessageBoxPresenter g_presenter;

platform::SystemLogPriority PriorityOf(MessageBoxIcon icon) {
    switch (icon) {
    case MessageBoxIcon::Error:
        return platform::SystemLogPriority::Error;
    case MessageBoxIcon::Warning:
        return platform::SystemLogPriority::Warning;
    case MessageBoxIcon::Information:
        return platform::SystemLogPriority::Information;
    case MessageBoxIcon::None:
        break;
    }
    // Icon None ends here, so a category without an icon of its own is logged as a notice.
    return platform::SystemLogPriority::Notice;
}

void ShowMessageBox(const std::string& text, MessageBoxIcon icon) {
    MessageBoxPresenter presenter;
    {
        // The presenter is copied under the mutex and called outside it, so it may itself call
        // SetMessageBoxPresenter without a deadlock. A presenter just replaced can therefore still
        // receive a message already on its way.
        std::lock_guard lock(g_presenterMutex);
        presenter = g_presenter;
    }
    if (presenter) {
        presenter(text, icon);
        return;
    }
    (void)platform::WriteSystemLog(PriorityOf(icon), GetFileTitle(GetProgramFilePath()), text);
}

} // namespace

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(g_presenterMutex);
    g_presenter = std::move(presenter);
}

CLogChannel::CLogChannel() = default;
CLogChannel::~CLogChannel() = default;

bool CLogChannel::Open(std::uint32_t outputs, std::uint32_t categoryMask, std::int32_t fileKind,
                       const std::string& name) {
    m_outputs = outputs;
    m_categoryMask = categoryMask;
    m_name = name;
    // Without the log-file bit an earlier file object and its kind stay as they are. With it the
    // kind is set only once an object exists; an unknown kind leaves no file.
    if ((outputs & kOutputLogFile) != 0) {
        m_file.reset();
        m_fileKind = kFileNone;
        if (fileKind == kFileText)
            m_file = std::make_unique<CTxtLogFile>();
        else if (fileKind == kFileXml)
            m_file = std::make_unique<CXmlLogFile>();
        if (m_file)
            m_fileKind = fileKind;
    }
    return true;
}

void CLogChannel::SetTextFile(const std::string& fileName, std::uint32_t maximumSize,
                              std::int32_t periodMode) {
    // The kind always names the class of the object in m_file, which is what makes this cast
    // valid. For another kind the call does nothing.
    if (m_fileKind == kFileText)
        static_cast<CTxtLogFile&>(*m_file).Init(fileName, maximumSize, periodMode);
}

void CLogChannel::SetXmlFile(const std::string& fileName, const std::string& rootElement,
                             const std::string& recordElement, std::int32_t periodMode) {
    if (m_fileKind == kFileXml)
        static_cast<CXmlLogFile&>(*m_file).Init(fileName, rootElement, recordElement, periodMode);
}

void CLogChannel::CloseFile() {
    m_file.reset();
    m_fileKind = kFileNone;
}

std::uint32_t CLogChannel::TraceColorOf(std::uint32_t category) {
    // Compares whole values, not bits: a category of 3 gets the default although it contains 1 and
    // 2.
    switch (category) {
    case 1:
    case 16:
        return kAlarmColor;
    case 2:
        return kRed;
    default:
        return kBlack;
    }
}

MessageBoxIcon CLogChannel::IconOf(std::uint32_t category) {
    switch (category) {
    case 1:
    case 16:
        return MessageBoxIcon::Error;
    case 2:
        return MessageBoxIcon::Warning;
    case 0:
    case 4:
    case 8:
        return MessageBoxIcon::Information;
    default:
        return MessageBoxIcon::None;
    }
}

void CLogChannel::Write(const std::string& text, std::uint32_t category) {
    // With mask 6 category 2 passes and category 1 is dropped. Category 0 shares no bit with any
    // mask, so it passes only when the mask is 255.
    if (m_categoryMask != kAllCategories && (m_categoryMask & category) == 0)
        return;
    const std::string stamp = FormatLocaleTime(CTime::GetCurrentTime(), kDatePartDateTime);
    const std::string prefix = m_name.empty() ? std::string() : m_name + ": ";

    if ((m_outputs & kOutputLogFile) != 0 && m_fileKind == kFileText)
        (void)m_file->Write(stamp + "  " + prefix + text, CLogFile::CloseAfter::Yes);
    if ((m_outputs & kOutputTrace) != 0) {
        (void)TraceGetMask();
        TraceSetColor(TraceColorOf(category));
        TraceText(stamp + "  " + prefix + text + "\n");
    }
    if ((m_outputs & kOutputMessageBox) != 0)
        ShowMessageBox(prefix + text + "\n", IconOf(category));
}
