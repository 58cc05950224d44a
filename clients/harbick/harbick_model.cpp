/*
 * Turns the server's target list into receivers and groups linked by index, and a group's members
 * back into the text the server takes. RefreshFromServer reads the list, asks for each group's
 * member text and each receiver's state, and calls ResolveMembers once the records are complete.
 * Members and last group are positions in the two arrays, so records must not be reordered or
 * erased while those indices are in use.
 */
#include "clients/harbick/harbick_model.h"

#include "base/text.h"
#include "clients/harbick/moltrane_client.h"

namespace harbick {

namespace {

// Trailing tabs go too, so an empty last field vanishes from the line and from its field count.
std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// The list's lines: the server writes its line breaks as "(*nl*)".
std::vector<std::string> ListLines(const std::string& reply) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The nearer of the two breaks ends a line; npos, the largest value, loses to a real find. For
    // "a(*nl*)b" the first turn takes "a" and goes on at 7, the second takes "b" and steps past
    // the size, 8. An empty reply still gives one empty line.
    while (start <= reply.size()) {
        std::size_t mark = reply.find("(*nl*)", start);
        std::size_t feed = reply.find('\n', start);
        std::size_t end = std::min(mark, feed);
        const std::size_t skip = end == mark && mark != std::string::npos ? 6 : 1;
        if (end == std::string::npos) {
            end = reply.size();
        }
        lines.push_back(TrimRight(reply.substr(start, end - start)));
        start = end + skip;
    }
    return lines;
}

bool IsNumber(const std::string& text) {
    // The caller has ruled out empty text. The sign is stepped over before the prefix is looked
    // for, so "-0x1F" passes, while "-" and "0x" fail for want of a digit.
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        i += 2;
        return i < text.size() &&
               text.find_first_not_of("0123456789abcdefABCDEF", i) == std::string::npos;
    }
    return i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
}

} // namespace

int CReceiverArray::FindReceiver(const std::string& name) const {
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CReceiverArray::FindGroup(const std::string& name) const {
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CReceiverArray::GroupContainsReceiver(const std::string& receiver,
                                           const std::string& group) const {
    const int g = FindGroup(group);
    const int r = FindReceiver(receiver);
    if (g < 0 || r < 0) {
        return false;
    }
    // Direct members decide; the group's last group isn't followed.
    for (const int member : m_groups[static_cast<std::size_t>(g)].members) {
        if (member == r) {
            return true;
        }
    }
    return false;
}

std::string CReceiverArray::GetMemberNames(const std::string& group) const {
    const int g = FindGroup(group);
    if (g < 0) {
        return {};
    }
    const CGroup& entry = m_groups[static_cast<std::size_t>(g)];
    std::string text;
    // The indices are used unchecked and must fit the receivers as they stand now.
    for (const int member : entry.members) {
        if (!text.empty()) {
            text += '\t';
        }
        text += (*this)[static_cast<std::size_t>(member)].name;
    }
    if (entry.lastGroup >= 0) {
        if (!text.empty()) {
            text += '\t';
        }
        text += m_groups[static_cast<std::size_t>(entry.lastGroup)].name;
    }
    return text;
}

// Needs the receivers and groups complete, since a member's record may stand later in the list
// than its group. It starts over from memberText, so changes made to members alone are lost.
void CReceiverArray::ResolveMembers() {
    for (CGroup& group : m_groups) {
        group.members.clear();
        group.lastGroup = -1;
        std::vector<std::string> names;
        (void)SplitText(group.memberText, names, '\t');
        for (const std::string& name : names) {
            // A receiver wins over a group of the same name. A name that is no receiver sets
            // lastGroup, the last such name counting; one that is no group either gives -1.
            const int receiver = FindReceiver(name);
            if (receiver >= 0) {
                group.members.push_back(receiver);
            } else {
                group.lastGroup = FindGroup(name);
            }
        }
    }
}

std::string CReceiverArray::RefreshFromServer(CMoltraneClient& client) {
    const std::string list = client.GetTargets();
    if (client.GetFailure() != CMoltraneClient::Failure::None) {
        if (client.GetFailure() == CMoltraneClient::Failure::Unreachable) {
            // Nothing to show from an unreachable server.
            clear();
            m_groups.clear();
        }
        return client.GetFailureText();
    }
    // Built aside and moved in at the end, so a return from within the loop leaves the old records
    // whole.
    CReceiverArray fresh;
    for (const std::string& line : ListLines(list)) {
        // The first empty line ends the list. An empty reply therefore gives an empty model and no
        // error.
        if (line.empty()) {
            break;
        }
        const int fields = CountTokens(line, '\t', Quotes::On);
        const std::string name = GetToken(line, 1, '\t', Quotes::On);
        const std::string typeText = GetToken(line, 2, '\t', Quotes::On);
        if (fields < 2 || name.empty() || typeText.empty() || !IsNumber(typeText)) {
            return "Die Zielliste des Servers ist fehlerhaft: " + line.substr(0, 80);
        }
        const std::int32_t type = TextToLong(typeText, 0);
        // The sign of the type tells the kinds apart: "Night", tab, "-2" is a group and needs a
        // request for its members, while a line with type 5 is a receiver and must have a third
        // field, the number.
        if (type <= 0) {
            CGroup group;
            group.type = type;
            group.name = name;
            group.memberText = TrimRight(client.GetGroupMembers(name));
            fresh.m_groups.push_back(std::move(group));
        } else {
            if (fields < 3) {
                return "Die Zielliste des Servers ist fehlerhaft: " + line.substr(0, 80);
            }
            CReceiver receiver;
            receiver.type = type;
            receiver.name = name;
            receiver.number = GetToken(line, 3, '\t', Quotes::On);
            receiver.active = client.IsTargetActive(name) ? 1 : 0;
            fresh.push_back(std::move(receiver));
        }
        // A name that can't be sent costs just its own answer; another failure ends the load.
        if (client.GetFailure() != CMoltraneClient::Failure::None &&
            client.GetFailure() != CMoltraneClient::Failure::Unsendable) {
            return client.GetFailureText();
        }
    }
    fresh.ResolveMembers();
    *this = std::move(fresh);
    return {};
}

} // namespace harbick
