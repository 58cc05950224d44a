// Text templates: the "{{ }}" expressions of a text replaced by their values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/web_text.h"
#include "platform/unique_fd.h"
#include "script/value_storage.h"

namespace {

// The whole file as bytes; FALSE when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        return false;
    }
    content.clear();
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// The page replaces the output whole (never half a page for a browser) and
// keeps the old file's mode, else 0644 (a web server reads it).
bool ReplaceWholeFile(const std::string& path, const std::string& content) {
    struct stat old {};
    FileReplaceOptions options;
    options.mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    std::string error;
    return ReplaceFileContent(path, content, options, error);
}

// Which bytes of the text an earlier replacement inserted, kept in step
// with the text's edits.
class InsertedBytes {
public:
    explicit InsertedBytes(std::size_t size) : m_inserted(size, false) {}
    [[nodiscard]] bool Any(std::size_t begin, std::size_t count) const {
        for (std::size_t i = begin; i < begin + count && i < m_inserted.size(); ++i) {
            if (m_inserted[i]) {
                return true;
            }
        }
        return false;
    }
    void Replace(std::size_t begin, std::size_t count, std::size_t inserted) {
        const auto at = m_inserted.begin() + static_cast<std::ptrdiff_t>(begin);
        m_inserted.erase(at, at + static_cast<std::ptrdiff_t>(count));
        m_inserted.insert(m_inserted.begin() + static_cast<std::ptrdiff_t>(begin), inserted, true);
    }

private:
    std::vector<bool> m_inserted;
};

} // namespace

std::string CDataValueStorage::FindNextExpression(const std::string& text, std::size_t start,
                                                  std::size_t& offset, std::size_t& length) {
    if (start > text.size()) {
        return {};
    }
    const std::size_t open = text.find("{{", start);
    if (open == std::string::npos) {
        return {};
    }
    offset = open - start;
    const std::size_t inner = open + 2;
    std::size_t closeFrom = inner;
    std::size_t openFrom = inner;
    while (true) {
        const std::size_t close = text.find("}}", closeFrom);
        if (close == std::string::npos) {
            return {};
        }
        const std::size_t nested = text.find("{{", openFrom);
        if (nested == std::string::npos || nested > close) {
            length = close - inner;
            return text.substr(inner, length);
        }
        openFrom = nested + 2;
        closeFrom = close + 2;
    }
}

bool CDataValueStorage::HasExpression(const std::string& text) const {
    std::size_t offset = 0;
    std::size_t length = 0;
    return !FindNextExpression(text, 0, offset, length).empty();
}

void CDataValueStorage::ExpandText(std::string& text, bool html, int passes, ScriptMode mode) {
    ClearError();
    InsertedBytes inserted(text.size());
    for (int pass = 0; pass < passes && HasExpression(text); ++pass) {
        std::size_t start = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
        while (true) {
            std::string inner = FindNextExpression(text, start, offset, length);
            if (inner.empty()) {
                break;
            }
            const std::size_t open = start + offset;
            const ScriptMode expressionMode =
                inserted.Any(open, length + 4) ? ScriptMode::SideEffectFree : mode;
            if (html) {
                DecodeHtmlEntities(inner);
            }
            std::string value;
            if (!EvaluateText(inner, value, expressionMode)) {
                value.clear();
            }
            if (html) {
                TextToHtmlRows(value, value.find('\t') != std::string::npos ? HtmlLayout::Table
                                                                            : HtmlLayout::Lines);
            }
            text.replace(open, length + 4, value);
            inserted.Replace(open, length + 4, value.size());
            start = open + value.size();
        }
    }
}

bool CDataValueStorage::ExpandFile(const std::string& input, const std::string& output) {
    std::string content;
    if (!ReadWholeFile(input, content)) {
        return false;
    }
    // Bytes that are not UTF-8 become U+FFFD, so the page is UTF-8 throughout.
    content = Utf8Encode(std::string_view(content));
    ExpandText(content, true, 1, ScriptMode::Full);
    return ReplaceWholeFile(output, content);
}
