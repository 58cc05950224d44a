// The result of a call or job: a result code with an info text, and the
// code's result class (1 to 7, which ranks results) and retry flag (may a
// call ending so be tried again). Class and flag come from one fixed table
// of 108 codes; the retry flags can be changed at run time from the
// settings section "Retry".
#pragma once

#include <cstdint>
#include <string>

class CArchive;
class CProfile;

class CCallResult {
public:
    // Code 0, no info text, class 0, no retry.
    CCallResult() = default;
    // As Set on an empty result.
    CCallResult(std::int32_t code, const char* infoText);
    CCallResult(std::int32_t code, const std::string& infoText)
        : CCallResult(code, infoText.c_str()) {}

    // Stores the code and, when given, the info text (null keeps the one
    // there was); class and retry flag from the table, class 1 and retry
    // for a code outside it.
    void Set(std::int32_t code, const char* infoText);
    void Set(std::int32_t code, const std::string& infoText) { Set(code, infoText.c_str()); }

    [[nodiscard]] std::int32_t GetCode() const { return m_code; }
    [[nodiscard]] const std::string& GetInfoText() const { return m_infoText; }
    void SetInfoText(const std::string& infoText) { m_infoText = infoText; }
    [[nodiscard]] std::int32_t GetClass() const { return m_class; }
    [[nodiscard]] bool GetRetry() const { return m_retry; }

    // The display text of the code (code-text group 6).
    [[nodiscard]] std::string GetText() const;
    // The code's switch in the settings section "Results" (missing: on).
    [[nodiscard]] bool IsEnabled() const;

    bool operator==(const CCallResult&) const = default;

private:
    friend CArchive& LoadCallResult(CArchive& archive, CCallResult& result);

    std::int32_t m_code = 0;
    std::string m_infoText;
    std::int32_t m_class = 0;
    bool m_retry = false;
};

// Status-file record: code (32-bit), info text, class (32-bit), retry byte.
CArchive& StoreCallResult(CArchive& archive, const CCallResult& result);
CArchive& LoadCallResult(CArchive& archive, CCallResult& result);

// Changes the table's retry flag of a code; a code outside the table
// changes nothing. Results built before keep theirs.
void SetResultRetryFlag(std::int32_t code, bool retry);

// The number of codes of the table, and its entry i (in ascending code order).
inline constexpr int kResultTableSize = 108;
struct ResultTableEntry {
    std::int32_t code;
    std::int32_t resultClass;
    bool retry;
};
[[nodiscard]] ResultTableEntry GetResultTableEntry(int index);

// Result codes of the line and modem automata's outcomes; 4 for any other.
[[nodiscard]] std::int32_t MapAutomatResult(std::int32_t outcome);

// The built-in text of a code the catalogue lacks: "Text-to-Speech" for
// group 6, code 1000; empty otherwise.
[[nodiscard]] std::string GetBuiltInCodeText(int group, int code);

// The settings side of results, read by the configuration loader:
// TRUE when the key's integer in the section "Results" is not 0; a missing
// key or file counts as on.
[[nodiscard]] bool IsResultCodeEnabled(const CProfile& settings, const std::string& key);
// Every key of the section "Retry" is a result code by C rules ("0x"
// hexadecimal; a key that is no number reads as code 0); its integer value, read with the table's
// present flag as default, sets the code's retry flag (not 0: retry).
void ApplyRetryOverrides(const CProfile& settings);
