// The watch over the six companion applications and the name of a call's
// speech file. A companion is installed when its program is an executable
// file in the server's program folder; once it has checked in it must do so
// again within the check-in period, else failure 8 + its index is set with
// value 69 until it checks in again. Deadlines are Tambrel deadlines, so the
// tests move Tambrel's clock. Check-ins come from the command threads too:
// the masks and deadlines are single atomic words.
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"

namespace {

struct Companion {
    const char* key;
    const char* displayName;
    // Without ".exe": the name of the executable in the program folder.
    const char* program;
};

// The position in this table is the companion's bit in the masks, its deadline slot and its offset
// from the first failure number, so reordering the rows changes what clients see. A row with a
// null program never counts as installed.
constexpr Companion kCompanions[CPageEngine::kCompanionCount] = {
    {"Time", "Chronvale", "Chronvale"}, {"Message", "Pellwick", "Pellwick"},
    {"Lan", "Ostergan", "Ostergan"},    {"DdeOpc", "Fennimar", "Fennimar"},
    {"Display", "Tessavin", nullptr},   {"Tracking", "Drumhale", nullptr},
};

bool IsValidIndex(int index) {
    return index >= 0 && index < CPageEngine::kCompanionCount;
}

// Directories usually carry the execute permission too, hence the test for a regular file.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool EndsWith(const std::string& text, const char* suffix) {
    const std::string end = suffix;
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Deadline 0 means none is running, so a companion that has not checked in yet is not overdue.
bool HasPassed(std::uint32_t deadline) {
    return deadline != 0 && TimerTimeout(deadline) != 0;
}

} // namespace

std::string CPageEngine::GetCompanionDisplayName(int index) {
    return IsValidIndex(index) ? kCompanions[index].displayName : std::string();
}

std::string CPageEngine::GetCompanionProgramFile(int index) {
    return IsValidIndex(index) && kCompanions[index].program != nullptr ? kCompanions[index].program
                                                                        : std::string();
}

// Clears the check-ins, then builds the installed mask: rows 0 and 2 installed give 1 + 4 = 5. The
// published mask is set to the same value before the update, so a start with no deadline running
// reports no failure change.
void CPageEngine::InitCompanions() {
    std::uint32_t installed = 0;
    m_nCompanionsCheckedIn.store(0);
    for (int i = 0; i < kCompanionCount; ++i) {
        const std::string program = GetCompanionProgramFile(i);
        if (!program.empty() && !m_strProgramFolder.empty() &&
            IsExecutableFile(AppendPath(m_strProgramFolder, program))) {
            installed |= 1U << i;
            m_companionDeadlines[static_cast<std::size_t>(i)].store(0);
        }
    }
    m_nCompanionsInstalled.store(installed);
    GetValueStorage().SetVariableInt("$EXTAPPINSTALLED", static_cast<std::int32_t>(installed));
    SetDdeItem("System", "ExtAppInstalled", std::to_string(installed));
    SetSystemState(kExtAppInstalled, static_cast<long>(installed));
    m_nCompanionsPublished.store(installed);
    UpdateCompanionStates();
}

// A set bit means installed and not overdue; a companion that is installed but has not checked in
// yet counts as set.
std::uint32_t CPageEngine::GetCompanionStateMask() {
    const std::uint32_t installed = m_nCompanionsInstalled.load();
    std::uint32_t mask = 0;
    for (int i = 0; i < kCompanionCount; ++i) {
        if ((installed & (1U << i)) != 0 &&
            !HasPassed(m_companionDeadlines[static_cast<std::size_t>(i)].load())) {
            mask |= 1U << i;
        }
    }
    return mask;
}

// Returns 0 for not installed or a bad index, 1 for installed without a check-in, 2 for overdue
// and 3 for checked in in time. Overdue is tested before the check-in bit, because that bit stays
// set when the deadline passes.
int CPageEngine::GetCompanionState(int index) {
    if (!IsValidIndex(index) || (m_nCompanionsInstalled.load() & (1U << index)) == 0) {
        return 0;
    }
    if (HasPassed(m_companionDeadlines[static_cast<std::size_t>(index)].load())) {
        return 2;
    }
    return (m_nCompanionsCheckedIn.load() & (1U << index)) != 0 ? 3 : 1;
}

std::string CPageEngine::GetCompanionStatesText() {
    std::string text;
    for (int i = 0; i < kCompanionCount; ++i) {
        if (i > 0) {
            text += ';';
        }
        text += std::to_string(GetCompanionState(i));
    }
    return text;
}

// Writes the mask to the variable, the DDE item and the system state on each call, but touches
// failures only for bits that differ from the last published mask. With 5 before and 1 now, the
// difference is 4, so index 2 sets failure 10; when its bit comes back, the same failure gets
// value 0.
void CPageEngine::UpdateCompanionStates() {
    const std::uint32_t mask = GetCompanionStateMask();
    GetValueStorage().SetVariableInt("$EXTAPPSTATE", static_cast<std::int32_t>(mask));
    SetDdeItem("System", "ExtAppState", std::to_string(mask));
    SetSystemState(kExtAppState, static_cast<long>(mask));
    const std::uint32_t before = m_nCompanionsPublished.load();
    if (mask == before) {
        return;
    }
    for (int i = 0; i < kCompanionCount; ++i) {
        const std::uint32_t bit = 1U << i;
        if (((mask ^ before) & bit) == 0) {
            continue;
        }
        const std::int32_t value = (mask & bit) != 0 ? 0 : kCompanionOverdueValue;
        (void)SetFailure(-1, kFirstCompanionFailure + i, value, nullptr, true);
    }
    // Stored after the loop, since it is the base the next call compares with.
    m_nCompanionsPublished.store(mask);
}

// The text must start with "Control" and end with a companion's key, case included: "ControlLan"
// sets bit 2. The first matching row wins, and a text that matches none is ignored. Whether the
// companion is installed is not tested here; the state methods check that first.
void CPageEngine::CompanionCheckIn(const std::string& text) {
    if (text.compare(0, 7, "Control") != 0) {
        return;
    }
    for (int i = 0; i < kCompanionCount; ++i) {
        if (!EndsWith(text, kCompanions[i].key)) {
            continue;
        }
        m_nCompanionsCheckedIn.fetch_or(1U << i);
        std::uint32_t deadline = TimerStart(kCompanionCheckInPeriodS * 1000U);
        // A timer value of 0 would read as no deadline and the companion could never become
        // overdue, so it is stored as 1.
        m_companionDeadlines[static_cast<std::size_t>(i)].store(deadline != 0 ? deadline : 1);
        return;
    }
}

// Without a rights object the interface's own static rule decides.
bool CPageEngine::MayOperateServer(const CommandCaller& caller) {
    ICommandRights* rights = m_pRights;
    return rights != nullptr ? rights->MayOperateServer(caller)
                             : ICommandRights::MayOperateServer(caller);
}

// Number 0 has to stop here, because GetSpeechFileName would take it as a request for a new file
// name. The local copy is needed for its reference parameter.
std::string CPageEngine::GetSignFileName(std::int32_t number) {
    if (number == 0) {
        return {};
    }
    std::uint32_t fileNumber = static_cast<std::uint32_t>(number);
    return GetSpeechFileName(fileNumber, false);
}

// The folder is the configured one, else "Speech" beside the settings file, else "Speech" in the
// program folder.
std::string CPageEngine::GetSpeechFileName(std::uint32_t& number, bool aLaw) {
    std::string folder = m_strSpeechFolder;
    if (folder.empty() && m_pSettings != nullptr) {
        folder = AppendPath(GetDirectoryPart(m_pSettings->GetFileName()), "Speech");
    }
    if (folder.empty()) {
        folder = AppendPath(m_strProgramFolder, "Speech");
    }
    const char* extension = aLaw ? "alw" : "spc";
    // With 0 a unique name is made and its number is handed back through the caller's variable.
    // Any other number is formatted as eight hex digits: 255 without aLaw gives 000000FF.spc in
    // the folder.
    if (number == 0) {
        std::string name;
        number = MakeUniqueHexFileName(folder, extension, name);
        return name;
    }
    return FormatText("%s/%08X.%s", folder.c_str(), number, extension);
}
