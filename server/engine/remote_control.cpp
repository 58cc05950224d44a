// Remote control: the codes a called person keys in on a voice line or a
// short message carries. "*code*" acknowledges by sign code; "CNNSS"
// switches digital output NN (counted from 1) by command C when the check
// number SS is the digit sum of C N N. Output commands act on the plant, so
// they run only for a configured receiver (or, in a call from a caller
// nobody knows, after the remote-control password), and a caller who keeps
// guessing check numbers is cut off. Remote queries answer keyed codes.
#include "base/profile.h"
#include "base/text.h"
#include "iomanager/pivdex.h"
#include "platform/tick_count.h"
#include "server/engine/page_engine.h"
#include "server/model/remote_query.h"

namespace {

constexpr std::int32_t kIoManagerNotReady = 36;
constexpr std::int32_t kMalformedCode = 42;
constexpr std::int32_t kNoSuchOutput = 43;
constexpr std::int32_t kWrongCheckNumber = 129;
constexpr int kRemoteControlHeadingGroup = 3;
constexpr int kResultTextGroup = 6;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool CPageEngine::ExecuteRemoteControl(const std::string& source, const std::string& code,
                                       const std::string& receiverId, CPageCall* call,
                                       bool passwordKeyed) {
    if (code.empty()) {
        return false;
    }
    if (m_pSignals != nullptr && !m_pSignals->IsEmpty() && m_pSignals->ProcessInput(2, code)) {
        return true;
    }
    const char command = code.front();
    if (command == '*') {
        const std::size_t end = code.find('*', 1);
        if (end == std::string::npos) {
            return false;
        }
        return SignByCode(source, code.substr(1, end - 1), std::string());
    }
    const auto refuse = [this, &code](std::int32_t result) {
        ReportRemoteControlError(result, "CMD=" + code);
        return false;
    };
    if (command < '0' || command > '3') {
        return refuse(kMalformedCode);
    }
    // Who may switch: a configured receiver, or a caller nobody knows who
    // keyed the password in this call; either not cut off for guessing.
    if (receiverId.empty()
            ? !passwordKeyed
            : !IsValidCallTarget(m_targets.FindByName(receiverId, CTargetList::kByFullNameOrId))) {
        return refuse(kMalformedCode);
    }
    const std::string caller = receiverId.empty() ? source : receiverId;
    bool blocked = false;
    {
        std::lock_guard lock(m_remoteControlLock);
        auto found = m_wrongChecks.find(caller);
        if (found != m_wrongChecks.end() && found->second.blocked) {
            blocked = platform::GetTickCount() - found->second.blockedSince < kWrongCheckBlockMs;
            if (!blocked) {
                m_wrongChecks.erase(found);
            }
        }
    }
    // Refused outside the lock: the refusal is logged.
    if (blocked) {
        return refuse(kWrongCheckNumber);
    }
    if (m_pIoManager->GetState() != 0) {
        return refuse(kIoManagerNotReady);
    }
    if (code.size() < 5 || !IsDigit(code[1]) || !IsDigit(code[2]) || !IsDigit(code[3]) ||
        !IsDigit(code[4])) {
        return refuse(kMalformedCode);
    }
    const int output = (code[1] - '0') * 10 + (code[2] - '0');
    // The same zero-based number for the test as for the switching.
    if (output < 1 || !m_pIoManager->IsOutputAvailable(output - 1)) {
        return refuse(kNoSuchOutput);
    }
    const int check = (code[3] - '0') * 10 + (code[4] - '0');
    if (check != (command - '0') + (code[1] - '0') + (code[2] - '0')) {
        bool cutOff = false;
        {
            std::lock_guard lock(m_remoteControlLock);
            WrongChecks& wrong = m_wrongChecks[caller];
            if (++wrong.count >= kMaxWrongChecks) {
                cutOff = true;
                if (call != nullptr) {
                    m_wrongChecks.erase(caller);
                } else {
                    wrong.blocked = true;
                    wrong.blockedSince = platform::GetTickCount();
                }
            }
        }
        refuse(kWrongCheckNumber);
        if (cutOff && call != nullptr) {
            (void)AbortCall(call);
        }
        return false;
    }
    {
        std::lock_guard lock(m_remoteControlLock);
        m_wrongChecks.erase(caller);
    }
    const std::int32_t target = output - 1;
    switch (command) {
    case '0':
        m_pIoManager->SetOutput(target, 0);
        break;
    case '1':
        m_pIoManager->SetOutput(target, 1);
        break;
    case '2':
        m_pIoManager->SetOutput(target, m_pIoManager->GetOutput(target) == 0 ? 1 : 0);
        break;
    default: {
        const int seconds = ReadSetting("RemoteControlDigImpulse", 5);
        m_pIoManager->SetOutputImpulse(target, 1,
                                       static_cast<std::uint32_t>(std::max(seconds, 0)) * 1000U);
        break;
    }
    }
    return true;
}

bool CPageEngine::SignByCodeFrom(const std::string& source, const std::string& code,
                                 const std::string& remark) {
    return SignByCode(source, code, remark);
}

bool CPageEngine::ExecuteKeyedRemoteControl(const std::string& source, const std::string& code,
                                            const std::string& receiverId, CPageCall* call,
                                            bool passwordKeyed) {
    return ExecuteRemoteControl(source, code, receiverId, call, passwordKeyed);
}

// The queries as the settings file holds them now ("Query%d", line breaks
// as "(*nl*)"), so that a reload is seen at once.
bool CPageEngine::AnswerRemoteQuery(const std::string& code, const RemoteSender& sender,
                                    std::string& answer) {
    if (m_pSettings == nullptr) {
        return false;
    }
    CQueryList queries;
    for (int number = 1;; ++number) {
        const CSection section(*m_pSettings, "Query", number);
        const std::string pattern = section.GetString("Code", "");
        if (pattern.empty()) {
            break;
        }
        std::string text = section.GetString("Text", "");
        for (std::size_t at = text.find("(*nl*)"); at != std::string::npos;
             at = text.find("(*nl*)", at + 2)) {
            text.replace(at, 6, "\r\n");
        }
        queries.Append(CQuery(pattern, text));
    }
    return queries.Answer(code, sender, answer);
}

void CPageEngine::ReportRemoteControlError(std::int32_t code, const std::string& info) {
    const CCallResult result(code, info);
    const std::string heading = GetCodeText(kRemoteControlHeadingGroup, -1, std::string());
    WriteLog(result, heading);
    const std::string target = ReadSettingText("RemoteControlTarget");
    if (target.empty()) {
        return;
    }
    MessageSubmission message;
    message.automatic = true;
    message.source = GetSpecialSourceText(static_cast<int>(SpecialSource::System));
    message.target = target;
    message.priority = 0;
    message.text = heading + ": " + GetCodeText(kResultTextGroup, code, result.GetText());
    message.sendTime = COleDateTime::GetCurrentTime();
    (void)SubmitMessage(message);
}
