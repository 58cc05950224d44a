// Text templates: the "{{ }}" expressions of a text replaced by their values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/scoped_lock.h"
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

// Which bytes of the text an earlier replacement inserted: sorted,
// disjoint ranges [begin, end), rebuilt with the text in every pass.
class InsertedRanges {
public:
    [[nodiscard]] bool Any(std::size_t begin, std::size_t end) const {
        const auto after =
            std::upper_bound(m_ranges.begin(), m_ranges.end(), begin,
                             [](std::size_t at, const Range& range) { return at < range.second; });
        return after != m_ranges.end() && after->first < end;
    }
    // The part of the ranges within [begin, end) of the old text, moved to
    // start at `to` in the new one.
    void CopyInto(InsertedRanges& target, std::size_t begin, std::size_t end,
                  std::size_t to) const {
        auto range = std::upper_bound(m_ranges.begin(), m_ranges.end(), begin,
                                      [](std::size_t at, const Range& r) { return at < r.second; });
        for (; range != m_ranges.end() && range->first < end; ++range) {
            target.Add(std::max(range->first, begin) - begin + to,
                       std::min(range->second, end) - begin + to);
        }
    }
    void Add(std::size_t begin, std::size_t end) {
        if (begin >= end) {
            return;
        }
        if (!m_ranges.empty() && m_ranges.back().second == begin) {
            m_ranges.back().second = end;
            return;
        }
        m_ranges.emplace_back(begin, end);
    }
    void Clear() { m_ranges.clear(); }
    void Swap(InsertedRanges& other) noexcept { m_ranges.swap(other.m_ranges); }

private:
    using Range = std::pair<std::size_t, std::size_t>;
    std::vector<Range> m_ranges;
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

void CDataValueStorage::ExpandOutsideText(std::string& text, bool html, int passes) {
    if (!HasExpression(text)) {
        return;
    }
    ScopedLock lock(m_evaluationLock);
    ExpandText(text, html, passes, ScriptMode::SideEffectFree);
}

void CDataValueStorage::ExpandText(std::string& text, bool html, int passes, ScriptMode mode) {
    ClearError();
    InsertedRanges inserted;
    InsertedRanges next;
    std::string out;
    for (int pass = 0; pass < passes && HasExpression(text); ++pass) {
        // Each pass builds the text anew, so a replacement moves no bytes and
        // what it inserted is not scanned again in the same pass.
        out.clear();
        out.reserve(text.size());
        next.Clear();
        const auto copy = [&](std::size_t begin, std::size_t end) {
            inserted.CopyInto(next, begin, end, out.size());
            out.append(text, begin, end - begin);
        };
        std::size_t start = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
        while (true) {
            std::string inner = FindNextExpression(text, start, offset, length);
            if (inner.empty()) {
                break;
            }
            const std::size_t open = start + offset;
            const std::size_t end = open + length + 4;
            const ScriptMode expressionMode =
                inserted.Any(open, end) ? ScriptMode::SideEffectFree : mode;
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
            copy(start, open);
            next.Add(out.size(), out.size() + value.size());
            out += value;
            start = end;
        }
        copy(start, text.size());
        text.swap(out);
        inserted.Swap(next);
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
