/*
 * Turns the engine's active and done calls into the rows of the view's lists and into script
 * variables. The builders that walk calls first take counted references to them, then format each
 * call as a tab-separated line and split that line again; a row results only if the number of
 * fields fits. The job and log variables are filled in the same walk from the same lines, but take
 * fewer entries than the lists. The message variables have a walk of their own, so the message
 * list can be rebuilt without touching them.
 */
#include "server/app/window/view_lists.h"

#include <algorithm>
#include <map>
#include <utility>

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
    // On a wrong number the fields stay in the output all the same, so callers use a new row for
    // each line and drop it when this returns false.
    return out.size() == fields;
}

// The list's live calls, each held, in list order or sorted. The walks
// hand nothing out, so the list files none of them anew afterwards; the
// view only reads the calls it holds.
std::vector<CCountedObjectPtr<CPageCall>> CallsInOrder(CPageCallArray& calls) {
    std::vector<CCountedObjectPtr<CPageCall>> held;
    held.reserve(static_cast<std::size_t>(calls.GetCount()));
    // The walk hands out const references, but a counted pointer has to change the count in the
    // object, hence the cast.
    calls.VisitInOrder(
        [&held](const CPageCall& call) { held.emplace_back(const_cast<CPageCall*>(&call)); });
    return held;
}

// Collects each call together with its sorted place and sorts the pairs outside the list, whose
// own order is left alone. Only the places are compared; calls with equal places may end up in
// either order.
std::vector<CCountedObjectPtr<CPageCall>> SortedCalls(CPageCallArray& calls) {
    std::vector<std::pair<CPageCallArray::SortedPlace, CCountedObjectPtr<CPageCall>>> placed;
    placed.reserve(static_cast<std::size_t>(calls.GetCount()));
    calls.VisitWithSortedPlaces(
        [&placed](const CPageCall& call, const CPageCallArray::SortedPlace& place) {
            placed.emplace_back(place, const_cast<CPageCall*>(&call));
        });
    std::sort(placed.begin(), placed.end(),
              [](const auto& first, const auto& second) { return first.first < second.first; });
    std::vector<CCountedObjectPtr<CPageCall>> held;
    held.reserve(placed.size());
    for (auto& [place, call] : placed) {
        held.push_back(std::move(call));
    }
    return held;
}

} // namespace

ViewListContent PagerViewLists::BuildSendList(const CPageCall* keep) {
    ViewListContent content;
    std::string jobList;
    std::vector<CCountedObjectPtr<CPageCall>> calls = SortedCalls(m_active);
    // Entries the walk passed over (dead calls) stand last in the sorted
    // order, as empty lines.
    const int count = std::max(m_active.GetCount(), static_cast<int>(calls.size()));
    content.rows.reserve(calls.size());
    // With 5 entries of which 1 is dead, calls holds 4: index 4 then has no call, adds an empty
    // line to the variable and makes no row.
    for (int index = 0; index < count; ++index) {
        CCountedObjectPtr<CPageCall> call;
        if (index < static_cast<int>(calls.size())) {
            call = std::move(calls[static_cast<std::size_t>(index)]);
        }
        const std::string line = call ? call->FormatSendListLine() : std::string();
        // Lets indexes 0 to 18 through, so 25 calls give 19 lines in the variable, while the rows
        // are not limited.
        if (index + 1 < kVariableLimit) {
            if (index > 0) {
                jobList += "\r\n";
            }
            jobList += line;
        }
        ViewRow row;
        if (call && SplitRow(line, 4, row.fields)) {
            // Must come before the call is moved into the row, since the moved-from pointer no
            // longer names it. The current row count is the index this row is about to get. If the
            // kept call is null or makes no row, the selection stays -1.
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
    for (CCountedObjectPtr<CPageCall>& call : CallsInOrder(m_active)) {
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

// One walk gathers the overall text and, in a map keyed by the receiver's full name, the count and
// texts of each target. Calls without a valid receiver go into the overall text only.
void PagerViewLists::UpdateMessageVariables() {
    struct PerTarget {
        int count = 0;
        std::string texts;
    };
    std::map<std::string, PerTarget> targets;
    std::string messages;
    const std::vector<CCountedObjectPtr<CPageCall>> calls = CallsInOrder(m_active);
    const int count = static_cast<int>(calls.size());
    for (int index = 0; index < count; ++index) {
        const CCountedObjectPtr<CPageCall>& call = calls[static_cast<std::size_t>(index)];
        const bool live = static_cast<bool>(call);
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
        // The count goes on beyond the limit while the texts stop: 25 calls to one target give a
        // count of 25 and 20 texts.
        if (++target.count <= kTextsPerTarget) {
            if (target.count > 1) {
                target.texts += "\r\n";
            }
            target.texts += messageText();
        }
    }
    m_values.SetVariable("$MSGLIST", messages);
    // The per-target entries are removed before the new ones are set; otherwise a target whose
    // last call has gone would keep its old count and texts.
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
    std::vector<CCountedObjectPtr<CPageCall>> calls = CallsInOrder(m_done);
    const int count = static_cast<int>(calls.size());
    content.rows.reserve(calls.size());
    for (int index = 0; index < count; ++index) {
        CCountedObjectPtr<CPageCall> call = std::move(calls[static_cast<std::size_t>(index)]);
        const bool live = static_cast<bool>(call);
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
    // Keeps the selection on the same call when rows were added in front of it: row 2 of 5 becomes
    // row 4 when there are now 7. With no added rows the index stays, and if it lies beyond the
    // end, such as 5 with 4 rows left, nothing is selected. A previous -1 is not shifted.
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
            // The position in the input, not in the result: if the second of three lines does not
            // split, the two rows carry 0 and 2.
            row.lineIndex = static_cast<int>(index);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}
