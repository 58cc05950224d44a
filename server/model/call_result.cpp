#include "server/model/call_result.h"

#include <array>
#include <atomic>
#include <vector>

#include "base/profile.h"
#include "base/text.h"
#include "platform/archive.h"
#include "server/model/engine_services.h"

namespace {

struct TableEntry {
    std::int32_t code;
    std::int32_t resultClass;
    std::atomic<bool> retry;
};

// clang-format off
constinit TableEntry g_table[kResultTableSize] = {
    {0, 1, false}, {1, 1, false}, {2, 1, false}, {3, 3, false}, {4, 6, false}, {5, 7, false},
    {6, 5, true}, {7, 5, true}, {8, 5, false}, {9, 3, true}, {10, 3, true}, {11, 3, true},
    {12, 3, false}, {13, 5, true}, {14, 2, false}, {15, 2, false}, {16, 2, false}, {17, 5, true},
    {18, 5, true}, {19, 3, true}, {20, 5, true}, {21, 5, false}, {22, 5, false}, {23, 5, false},
    {24, 5, false}, {25, 5, true}, {26, 5, true}, {27, 5, true}, {28, 3, true}, {29, 5, false},
    {30, 5, false}, {31, 1, false}, {32, 3, false}, {33, 5, true}, {34, 3, true}, {35, 3, true},
    {36, 5, false}, {37, 3, true}, {38, 5, false}, {39, 5, false}, {40, 2, false}, {41, 4, false},
    {42, 5, false}, {43, 5, false}, {44, 2, false}, {45, 5, false}, {46, 5, false}, {47, 5, true},
    {48, 4, false}, {49, 2, false}, {50, 1, false}, {51, 5, false}, {52, 2, false}, {53, 4, false},
    {54, 2, false}, {55, 2, false}, {56, 1, false}, {57, 5, false}, {58, 2, false}, {59, 1, false},
    {60, 1, false}, {61, 2, false}, {62, 5, false}, {63, 3, false}, {64, 5, false}, {65, 3, false},
    {66, 5, false}, {67, 5, false}, {68, 5, false}, {69, 5, false}, {70, 5, false}, {99, 1, false},
    {100, 1, false}, {101, 1, false}, {102, 1, false}, {103, 2, false}, {104, 2, false}, {128, 1, false},
    {129, 3, true}, {130, 3, true}, {131, 5, false}, {132, 3, true}, {133, 5, true}, {134, 4, false},
    {135, 4, false}, {136, 5, false}, {137, 5, false}, {138, 5, false}, {139, 5, false}, {140, 5, false},
    {141, 5, false}, {142, 5, false}, {143, 5, false}, {144, 5, false}, {145, 5, false}, {146, 5, false},
    {147, 4, false}, {148, 4, false}, {149, 4, false}, {150, 4, false}, {151, 4, false}, {152, 5, false},
    {153, 5, false}, {154, 5, false}, {155, 5, false}, {156, 5, false}, {157, 5, false}, {158, 5, false},
};
// clang-format on

TableEntry* FindEntry(std::int32_t code) {
    for (auto& entry : g_table) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

constexpr std::array<std::int32_t, 21> kAutomatResults = {
    0, 4, 2, 10, 11, 33, 34, 20, 20, 35, 8, 7, 9, 19, 28, 6, 6, 35, 11, 134, 47,
};

} // namespace

CCallResult::CCallResult(std::int32_t code, const char* infoText) {
    Set(code, infoText);
}

void CCallResult::Set(std::int32_t code, const char* infoText) {
    m_code = code;
    if (infoText != nullptr) {
        m_infoText = infoText;
    }
    m_class = 1;
    m_retry = true;
    if (const TableEntry* entry = FindEntry(code)) {
        m_class = entry->resultClass;
        m_retry = entry->retry.load(std::memory_order_relaxed);
    }
}

std::string CCallResult::GetText() const {
    return GetEngineServices().GetCodeText(6, m_code, std::string());
}

bool CCallResult::IsEnabled() const {
    return GetEngineServices().IsResultCodeEnabled(FormatText("%d", m_code));
}

CArchive& StoreCallResult(CArchive& archive, const CCallResult& result) {
    archive.WriteInt32(result.GetCode());
    archive.WriteString(result.GetInfoText());
    archive.WriteInt32(result.GetClass());
    archive.WriteUInt8(result.GetRetry() ? 1 : 0);
    return archive;
}

CArchive& LoadCallResult(CArchive& archive, CCallResult& result) {
    result.m_code = archive.ReadInt32();
    result.m_infoText = archive.ReadString();
    result.m_class = archive.ReadInt32();
    result.m_retry = archive.ReadUInt8() != 0;
    return archive;
}

void SetResultRetryFlag(std::int32_t code, bool retry) {
    if (TableEntry* entry = FindEntry(code)) {
        entry->retry.store(retry, std::memory_order_relaxed);
    }
}

ResultTableEntry GetResultTableEntry(int index) {
    if (index < 0 || index >= kResultTableSize) {
        return {0, 0, false};
    }
    const TableEntry& entry = g_table[index];
    return {entry.code, entry.resultClass, entry.retry.load(std::memory_order_relaxed)};
}

std::int32_t MapAutomatResult(std::int32_t outcome) {
    if (outcome < 0 || outcome >= static_cast<std::int32_t>(kAutomatResults.size())) {
        return 4;
    }
    return kAutomatResults[static_cast<std::size_t>(outcome)];
}

std::string GetBuiltInCodeText(int group, int code) {
    return group == 6 && code == 1000 ? "Text-to-Speech" : std::string();
}

bool IsResultCodeEnabled(const CProfile& settings, const std::string& key) {
    return settings.GetInt("Results", key.c_str(), 1) != 0;
}

void ApplyRetryOverrides(const CProfile& settings) {
    std::vector<std::string> keys;
    settings.GetKeyNames("Retry", keys);
    for (const auto& key : keys) {
        // C rules: "0x1F" is code 31.
        const std::int32_t code = TextToLong(key, 0);
        const TableEntry* entry = FindEntry(code);
        const bool current = entry != nullptr && entry->retry.load(std::memory_order_relaxed);
        SetResultRetryFlag(code, settings.GetInt("Retry", key.c_str(), current ? 1 : 0) != 0);
    }
}
