/*
 * Turns incoming trace deliveries into coloured text in the stream document. OnRecord sends a
 * delivery either to OnTraceMessage, for a kind with a value, or to OnCopyData, for a kind with
 * data. Serial bytes then pass through SetCategory and ShowSerialByte, which compare against the
 * last category and direction to decide on colours and line breaks. Long texts are gathered per
 * source until their last part arrives or OnSourceEnded flushes them. Notices, clearing, printing
 * and raising the window work beside this path.
 */
#include "tools/tracer/maltrow_view.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/system.h"
#include "base/trace_record.h"
#include "server/xml/xml_document.h"

namespace {

struct CategoryColor {
    std::uint32_t mask;
    std::uint32_t color;
};

// Searched in this order; the first entry sharing a bit wins.
constexpr CategoryColor kCategoryColors[] = {
    {trace::kCategorySerialData, 0x808080},
    {trace::kCategoryModem, 0xFF0000},
    {trace::kCategoryModemExtended, 0xFF8080},
    {trace::kCategoryIsdn, 0x800000},
    {trace::kCategoryProtocolStates, 0x00FF00},
    {trace::kCategoryProtocolUser, 0x008000},
    {0xFFFF003Fu, 0x000000},
};

// Indexed by the byte itself, so only values below 0x20 may be looked up.
constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "EOF", "ESC", "FS",  "GS",  "RS",  "US"};

// Without a NUL, find returns npos and the whole input comes back. The result is a view into
// `data` and must not outlive it.
std::string_view UpToNul(std::string_view data) {
    return data.substr(0, data.find('\0'));
}

} // namespace

// TraceUser1 to TraceUser16 fill indexes 0 to 15. Unreadable XML or another root name returns
// false with `names` untouched, and an empty node keeps the name already there.
bool LoadTraceUserNames(std::string_view xml, std::array<std::string, 16>& names) {
    CXmlDocument document;
    if (!document.LoadXml(std::string(UpToNul(xml))) || document.GetName() != "Maltrow") {
        return false;
    }
    for (int n = 1; n <= 16; ++n) {
        const CXmlNode node = std::as_const(document).GetNode("TraceUser" + std::to_string(n));
        if (!node.IsEmpty()) {
            names[std::size_t(n - 1)] = node.GetText();
        }
    }
    return true;
}

CMaltrowView::CMaltrowView(CStreamDoc& document, QWidget* parent) : CStreamView(document, parent) {}

CMaltrowView::~CMaltrowView() = default;

std::uint32_t CMaltrowView::OnTraceMessage(std::uint32_t kind, std::uint32_t value) {
    // The range test relies on the order of the kind constants; a kind numbered outside it does
    // not raise the window.
    if (kind >= maltrow::kMessageClear && kind <= maltrow::kMessageCategory &&
        m_options.autoOnTop) {
        BringForward();
    }
    switch (kind) {
    case maltrow::kMessageQuery:
        return Mask();
    case maltrow::kMessageClear:
        Document().Reset(0);
        break;
    case maltrow::kMessageColor:
        // Category 0 matches no colour entry, so the given colour stands. It also makes the next
        // non-zero category count as a change, which brings its own colour back.
        SetCategory(0);
        Document().SetColor(value);
        break;
    case maltrow::kMessageCharacter: {
        const char character[2] = {static_cast<char>(value & 0xFF), '\0'};
        // The explicit length of 1 passes a NUL on as a character instead of an empty text.
        Document().Write(std::string_view(character, 1));
        break;
    }
    case maltrow::kMessageByteReceived:
    case maltrow::kMessageByteSent:
        SetCategory(trace::kCategorySerialData);
        ShowSerialByte(kind == maltrow::kMessageByteReceived ? 0 : 1,
                       static_cast<std::uint8_t>(value & 0xFF));
        break;
    case maltrow::kMessageCategory:
        SetCategory(value);
        break;
    default:
        // Kind 4 points into another address space: no text between processes.
        break;
    }
    return 0;
}

// The result tells whether the kind is known, not whether the data was usable: names that fail to
// load still give true.
bool CMaltrowView::OnCopyData(Source source, std::uint32_t kind, std::string_view data) {
    switch (kind) {
    case maltrow::kDataText:
        WriteTextPath(source, data);
        return true;
    case maltrow::kDataUserNames:
        if (LoadTraceUserNames(data, m_userNames) && m_saveUserNames) {
            m_saveUserNames(m_userNames);
        }
        return true;
    case maltrow::kDataBlockReceived:
    case maltrow::kDataBlockSent:
        SetCategory(trace::kCategorySerialData);
        for (char byte : data) {
            ShowSerialByte(kind == maltrow::kDataBlockReceived ? 0 : 1,
                           static_cast<std::uint8_t>(byte));
        }
        return true;
    default:
        return false;
    }
}

void CMaltrowView::OnRecord(Source source, const maltrow::TraceDelivery& delivery) {
    if (delivery.form == maltrow::TraceDelivery::Form::Message) {
        (void)OnTraceMessage(delivery.kind, delivery.value);
    } else {
        (void)OnCopyData(source, delivery.kind, delivery.data);
    }
}

// Writes a text whose last part never came, as it stands and without XML formatting. A source with
// nothing held back is ignored.
void CMaltrowView::OnSourceEnded(Source source) {
    const auto it = m_pending.find(source);
    if (it == m_pending.end()) {
        return;
    }
    std::string text = std::move(it->second);
    m_pending.erase(it);
    Document().Write(text);
}

// A piece without a NUL that is at least kMaxTextPiece long is held for the next one; a NUL or a
// shorter piece completes the text. Sources are kept apart, so their parts cannot mix.
void CMaltrowView::WriteTextPath(Source source, std::string_view data) {
    const bool ends = data.find('\0') != std::string_view::npos;
    std::string& pending = m_pending[source];
    pending += UpToNul(data);
    if (!ends && data.size() >= trace::kMaxTextPiece) {
        return; // the first part of a longer text
    }
    // `pending` refers into the map, so the text is moved out before the entry is erased.
    std::string text = std::move(pending);
    m_pending.erase(source);
    if (m_options.formatXml && data.size() > 20) {
        // Skips declarations and comments to find the first element: in `<?xml
        // version="1.0"?><Order>` the start moves from 0 to 21. What is skipped is written
        // unformatted ahead of the element.
        std::size_t start = text.find('<');
        while (start != std::string::npos && start + 1 < text.size() &&
               (text[start + 1] == '!' || text[start + 1] == '?')) {
            start = text.find('<', start + 1);
        }
        const std::size_t end = text.rfind('>');
        if (start != std::string::npos && end != std::string::npos && end > start &&
            end - start > 10) {
            CXmlDocument document;
            // Text that does not parse falls through to the plain write below, so nothing is lost.
            if (document.LoadXml(text.substr(start, end - start + 1))) {
                Document().Write(text.substr(0, start));
                Document().Write(document.GetFormattedXml(true, false, std::string()));
                Document().Write(text.substr(end + 1));
                return;
            }
        }
    }
    Document().Write(text);
}

void CMaltrowView::SetCategory(std::uint32_t category) {
    if (category == m_lastCategory) {
        return;
    }
    // With time stamps on, a row counts as empty up to column 10, so a row holding no more than
    // that gets no extra break.
    if (Document().Column() > (m_options.showTimeStamps ? 10 : 0)) {
        Document().Write("\n");
    }
    for (const CategoryColor& entry : kCategoryColors) {
        if (entry.mask & category) {
            Document().SetColor(entry.color);
            break;
        }
    }
    m_lastCategory = category;
}

// Square brackets mark received bytes (direction 0), angle brackets sent ones. A received 0x0D
// shows as [CR] or [0D], and 0x41 as [A] or [41]. Hiding brackets affects only bytes from 0x20 up;
// control codes keep theirs.
void CMaltrowView::ShowSerialByte(int direction, std::uint8_t byte) {
    if (direction != m_lastDirection) {
        m_lastDirection = direction;
        if (m_options.newLine && Document().Column() > 0) {
            Document().Write("\r\n");
        }
    }
    const bool received = direction == 0;
    char text[16];
    if (byte < 0x20) {
        if (m_options.showCtrlChar) {
            std::snprintf(text, sizeof(text), received ? "[%s]" : "<%s>", kControlNames[byte]);
        } else {
            std::snprintf(text, sizeof(text), received ? "[%02X]" : "<%02X>", byte);
        }
    } else if (!m_options.hideBrackets) {
        if (m_options.showAscii) {
            std::snprintf(text, sizeof(text), received ? "[%c]" : "<%c>", byte);
        } else {
            std::snprintf(text, sizeof(text), received ? "[%02X]" : "<%02X>", byte);
        }
    } else if (m_options.showAscii) {
        text[0] = static_cast<char>(byte);
        text[1] = '\0';
    } else {
        std::snprintf(text, sizeof(text), "%02X", byte);
    }
    Document().Write(text);
}

void CMaltrowView::WriteNotice(const std::string& text) {
    CStreamDoc& document = Document();
    // The colour has to be put back by hand: the last category is unchanged, so SetCategory would
    // return early for it and leave the notice's colour in use.
    const std::uint32_t color = document.CurrentColor();
    if (document.Column() > 0) {
        document.Write("\n");
    }
    document.SetColor(CStreamDoc::kColorInverted | trace::kColorRed);
    document.Write(text + "\n");
    document.SetColor(color);
}

void CMaltrowView::ClearTrace() {
    ClearScreen();
    // Forgetting the category makes the next non-zero one set its colour again after the clearing.
    m_lastCategory = 0;
}

// Saves the trace to a file in a private temporary folder, hands it to the shell, then removes
// both, the file first because rmdir takes only empty folders. kShellFailed is returned if the
// folder or the file cannot be written.
int CMaltrowView::Print(const DesktopShell& shell) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / "maltrow-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in NUL.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    // mkdtemp makes the folder 0700, under a name nobody can guess.
    if (::mkdtemp(folder.data()) == nullptr) {
        return kShellFailed;
    }
    const std::string directory = folder.data();
    const std::string path = directory + "/Maltrow.TXT";
    int result = kShellFailed;
    if (Document().Serialize(path)) {
        result = shell.ShellExecuteFile(path, 1);
    }
    ::unlink(path.c_str());
    ::rmdir(directory.c_str());
    return result;
}

void CMaltrowView::BringForward() {
    ++m_raiseCount;
    QWidget* frame = window();
    if (frame->isMinimized()) {
        frame->showNormal();
    }
    // Changing a window flag hides a Qt window, so show() has to follow each change.
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    frame->show();
    // The hint lifts the window only for the moment, unless the user wants it on top permanently.
    if (!m_options.alwaysOnTop) {
        frame->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        frame->show();
    }
    frame->raise();
}
