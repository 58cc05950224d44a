#include "server/model/remote_query.h"

#include "base/text.h"
#include "server/model/engine_services.h"
#include "server/config/phone_number.h"

bool IsAllowedSender(const RemoteSender& sender) {
    if (sender.reportedNumber.empty()) {
        return true;
    }
    return !sender.calledNumber.empty() &&
           CanonicalizeNumber(sender.reportedNumber) == CanonicalizeNumber(sender.calledNumber);
}

std::string CQuery::GetListText() const {
    return m_sCode + "\t" + m_sText;
}

bool CQuery::Matches(const std::string& received, std::string& answer) const {
    std::string pattern = m_sCode;
    if (!pattern.empty() && pattern.back() == '&') {
        pattern.pop_back();
        if (received.compare(0, pattern.size(), pattern) != 0) {
            return false;
        }
    } else {
        std::string first = GetToken(received, 1, ' ');
        TrimText(first);
        if (pattern.empty() || first != pattern) {
            // An empty pattern is no query: the loader ends the list there.
            return false;
        }
    }
    // In the exact form the word may stand behind white space of its own.
    std::string rest = received;
    if (!m_sCode.empty() && m_sCode.back() != '&') {
        TrimLeftText(rest);
    }
    std::string parameter = rest.substr(pattern.size());
    TrimLeftText(parameter);
    GetEngineServices().GetValueStorage().SetValue("$PARAMETER", parameter);
    answer = m_sText;
    return true;
}

bool CQueryList::Answer(const std::string& received, std::string& answer) const {
    for (const CQuery& query : m_queries) {
        if (query.Matches(received, answer)) {
            return true;
        }
    }
    return false;
}

bool CQueryList::Answer(const std::string& received, const RemoteSender& sender,
                        std::string& answer) const {
    return IsAllowedSender(sender) && Answer(received, answer);
}
