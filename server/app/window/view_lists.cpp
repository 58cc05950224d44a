#include "server/app/window/view_lists.h"

#include <map>

#include "base/text.h"
#include "script/value_storage.h"
#include "server/model/page_call_array.h"
#include "server/model/receiver.h"

namespace {

// The row's fields when the line gives exactly `fields` of them.
bool SplitRow(const std::string& line, std::size_t fields, std::vector<std::string>& out) {
    out.clear();
    (void)SplitText(line, out, '\t', Quotes::On);
    for (std::string& field : out) {
        TrimText(field);
    }
    return out.size() == fields;
}

} // namespace

ViewListContent PagerViewLists::BuildSendList(const CPageCall* keep) {
    ViewListContent content;
    std::string jobList;
    const int count = m_active.GetCount();
    for (int index = 0; index < count; ++index) {
        CCountedObjectPtr<CPageCall> call = m_active.GetSortedAt(index);
        const bool live = call && IsValidPageCall(call.Get());
        const std::string line = live ? call->FormatSendListLine() : std::string();
        if (index + 1 < kVariableLimit) {
            if (index > 0) {
                jobList += "\r\n";
            }
            jobList += line;
        }
        ViewRow row;
        if (live && SplitRow(line, 4, row.fields)) {
            if (call.Get() == keep) {
                content.selected = static_cast<int>(content.rows.size());
            }
            row.call = std::move(call);
            content.rows.push_back(std::move(row));
        }
    }
    m_values.SetVariable("$JOBLIST", jobList);
    return content;
}

ViewListContent PagerViewLists::BuildMessageList(const CPageCall* keep) {
    ViewListContent content;
    const int count = m_active.GetCount();
    for (int index = 0; index < count; ++index) {
        CCountedObjectPtr<CPageCall> call = m_active.GetAt(index);
        if (!call || !IsValidPageCall(call.Get())) {
            continue;
        }
        ViewRow row;
        if (SplitRow(call->FormatMessageListLine(), 3, row.fields)) {
            if (call.Get() == keep) {
                content.selected = static_cast<int>(content.rows.size());
            }
            row.call = std::move(call);
            content.rows.push_back(std::move(row));
        }
    }
    return content;
}

void PagerViewLists::UpdateMessageVariables() {
    struct PerTarget {
        int count = 0;
        std::string texts;
    };
    std::map<std::string, PerTarget> targets;
    std::string messages;
    const int count = m_active.GetCount();
    for (int index = 0; index < count; ++index) {
        CCountedObjectPtr<CPageCall> call = m_active.GetAt(index);
        const bool live = call && IsValidPageCall(call.Get());
        // The text is made only where one of the variables takes it.
        std::string text;
        bool made = false;
        const auto messageText = [&]() -> const std::string& {
            if (!made) {
                text = call->GetMessageText(true, true);
                made = true;
            }
            return text;
        };
        if (index + 1 < kVariableLimit) {
            if (index > 0) {
                messages += "\r\n";
            }
            if (live) {
                messages += messageText();
            }
        }
        if (!live || !IsValidReceiver(&call->GetReceiver())) {
            continue;
        }
        PerTarget& target = targets[call->GetReceiver().GetFullName()];
        if (++target.count <= kTextsPerTarget) {
            if (target.count > 1) {
                target.texts += "\r\n";
            }
            target.texts += messageText();
        }
    }
    m_values.SetVariable("$MSGLIST", messages);
    m_values.RemoveArray("$MSGCOUNT");
    m_values.RemoveArray("$MSGLIST");
    for (const auto& [name, target] : targets) {
        m_values.SetVariable("$MSGLIST[" + name + "]", target.texts);
        m_values.SetVariableInt("$MSGCOUNT[" + name + "]", target.count);
    }
}

ViewListContent PagerViewLists::BuildLogList(int previousSelected, int previousCount) {
    ViewListContent content;
    std::string logList;
    const int count = m_done.GetCount();
    for (int index = 0; index < count; ++index) {
        CCountedObjectPtr<CPageCall> call = m_done.GetAt(index);
        const bool live = call && IsValidPageCall(call.Get());
        const std::string line = live ? call->FormatLogListLine() : std::string();
        if (index + 1 < kVariableLimit) {
            if (index > 0) {
                logList += "\r\n";
            }
            logList += line;
        }
        ViewRow row;
        if (live && SplitRow(line, 4, row.fields)) {
            row.call = std::move(call);
            content.rows.push_back(std::move(row));
        }
    }
    const int rows = static_cast<int>(content.rows.size());
    int selected = previousSelected;
    if (selected >= 0 && rows > previousCount) {
        selected += rows - previousCount;
    }
    content.selected = selected < rows ? selected : -1;
    m_values.SetVariable("$LOGLIST", logList);
    return content;
}

std::vector<ViewRow> PagerViewLists::BuildLinesList(const std::vector<std::string>& lines) {
    std::vector<ViewRow> rows;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        ViewRow row;
        if (SplitRow(lines[index], 2, row.fields)) {
            row.lineIndex = static_cast<int>(index);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}
