// What the main view's four lists show, and the script variables made from
// them, built from the engine's call lists without any window, so the view
// and the tests share one rule. A row holds a counted reference of its
// call: a call that leaves the engine while its row is shown stays a valid
// object until the next rebuild; a lines-list row names its line by index.
//
// Everything here runs on the engine's thread.
#pragma once

#include <string>
#include <vector>

#include "base/counted_object.h"
#include "server/model/page_call.h"

class CDataValueStorage;
class CPageCallArray;

struct ViewRow {
    std::vector<std::string> fields;
    CCountedObjectPtr<CPageCall> call;
    int lineIndex = -1;
};

struct ViewListContent {
    std::vector<ViewRow> rows;
    // The row to select, -1 for none.
    int selected = -1;
};

class PagerViewLists {
public:
    // Lines of "$JOBLIST", "$MSGLIST" and "$LOGLIST": entries counted below 20.
    static constexpr int kVariableLimit = 20;
    // Message texts kept per target in "$MSGLIST[name]".
    static constexpr int kTextsPerTarget = 20;

    PagerViewLists(CPageCallArray& active, CPageCallArray& done, CDataValueStorage& values)
        : m_active(active), m_done(done), m_values(values) {}

    // Sorted order, 4 fields a row; sets "$JOBLIST". The row of `keep`
    // becomes the selection.
    [[nodiscard]] ViewListContent BuildSendList(const CPageCall* keep);
    // List order, 3 fields a row; sets no variable.
    [[nodiscard]] ViewListContent BuildMessageList(const CPageCall* keep);
    // "$MSGLIST", "$MSGLIST[name]" and "$MSGCOUNT[name]".
    void UpdateMessageVariables();
    // List order, 4 fields a row; sets "$LOGLIST". The selection moves down
    // by the rows added since the last build.
    [[nodiscard]] ViewListContent BuildLogList(int previousSelected, int previousCount);
    // One text per line of the setup (the list text, a tab, the state);
    // a row for each that gives 2 fields.
    [[nodiscard]] static std::vector<ViewRow> BuildLinesList(const std::vector<std::string>& lines);

private:
    CPageCallArray& m_active;
    CPageCallArray& m_done;
    CDataValueStorage& m_values;
};
