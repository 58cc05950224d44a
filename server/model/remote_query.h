// Remote queries: a person keys a code, typically by telephone, and the
// server answers with the text of the first query whose pattern matches;
// expressions in the answer may use the rest of the keyed text through the
// script variable "$PARAMETER". The configuration load fills the list from
// the sections "Query%d" in their order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/model/remote_sender.h"

class CQuery {
public:
    CQuery() = default;
    CQuery(std::string code, std::string text)
        : m_sCode(std::move(code)), m_sText(std::move(text)) {}

    // The setup dialog's line: pattern, tab, answer.
    [[nodiscard]] std::string GetListText() const;
    // TRUE when the received text matches; then "$PARAMETER" holds the rest
    // of it and `answer` the query's answer. A pattern ending in "&" is a
    // prefix; any other must equal the text's first blank-separated word.
    bool Matches(const std::string& received, std::string& answer) const;

    std::string m_sCode; // "Code"
    std::string m_sText; // "Text", line breaks CR LF
    bool operator==(const CQuery& other) const {
        return m_sCode == other.m_sCode && m_sText == other.m_sText;
    }
};

class CQueryList {
public:
    CQueryList() = default;
    CQueryList(const CQueryList&) = delete;
    CQueryList& operator=(const CQueryList&) = delete;
    CQueryList(CQueryList&&) = default;
    CQueryList& operator=(CQueryList&&) = default;

    void Append(CQuery query) { m_queries.push_back(std::move(query)); }
    void RemoveAll() { m_queries.clear(); }
    [[nodiscard]] const std::vector<CQuery>& GetAll() const { return m_queries; }
    [[nodiscard]] std::size_t GetCount() const { return m_queries.size(); }

    // The first matching query's answer; FALSE, `answer` unchanged, when
    // none matches.
    bool Answer(const std::string& received, std::string& answer) const;
    // The same for a code keyed on a channel: nothing is answered when the
    // channel names a sender that is not the called receiver.
    bool Answer(const std::string& received, const RemoteSender& sender, std::string& answer) const;

private:
    std::vector<CQuery> m_queries;
};
