// The engine side of the model's tests: the standalone services with what
// the model asks of the engine written down, code texts the test gives, and
// a settings file of the test's own.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/profile.h"
#include "server/model/call_result.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

class RecordingEngine : public StandaloneEngineServices {
public:
    struct LogInOut {
        std::string who;
        std::string target;
        bool loggedIn;
    };
    struct EndedCalls {
        bool includeFinished;
        std::string targetId;
        std::string reason;
    };
    struct SystemCall {
        SpecialSource kind;
        std::string receiver;
        std::string text;
    };
    struct SignLogEntry {
        std::int32_t code;
        std::string logText;
        std::string source;
        std::string answer;
        std::string text;
    };

    RecordingEngine() : m_installed(*this) {}

    std::string GetCodeText(int group, int code, const std::string& defaultText) override {
        const auto found = codeTexts.find({group, code});
        return found != codeTexts.end() ? found->second : defaultText;
    }
    bool IsResultCodeEnabled(const std::string& key) override {
        return settingsFile == nullptr || ::IsResultCodeEnabled(*settingsFile, key);
    }
    void WriteLogInOutLog(const std::string& who, const std::string& target,
                          bool loggedIn) override {
        logInOut.push_back({who, target, loggedIn});
    }
    void EndCallsOfTarget(bool includeFinished, const std::string& targetId,
                          const std::string& reason, std::vector<std::string>*) override {
        endedCalls.push_back({includeFinished, targetId, reason});
    }
    void SendSystemCall(SpecialSource kind, const CReceiver& receiver,
                        const std::string& text) override {
        systemCalls.push_back({kind, receiver.GetFullName(), text});
    }

    platform::Result<std::string> SubmitSignalMessage(const SignalMessage& message) override {
        signalMessages.push_back(message);
        return std::string("job");
    }
    bool SignByCode(const std::string& code, const std::string& text) override {
        signCodes.emplace_back(code, text);
        return true;
    }
    bool IsLineFailureSet(int line, int id) override { return lineFailures.count({line, id}) != 0; }

    // Logged copies as they were handed over.
    void LogCall(CPageCall& call, bool /*moveDoneCalls*/) override { logged.emplace_back(&call); }
    void InsertCallLogState(CPageCall& call) override { stateRows.push_back(call.m_state); }
    // A bare form the call fills in.
    std::string BuildXmlNotification(const std::string& /*text*/) override {
        return "<PageEvent/>";
    }
    void NotifyScript(CPageCall& call) override { notified.push_back(call.GetPreviousSignStep()); }
    void WriteSignLog(const CCallResult& result, const std::string& source,
                      const std::string& answer, const std::string& text) override {
        signLog.push_back({result.GetCode(), result.GetInfoText(), source, answer, text});
    }
    void HandleTimeCmdResponse(CPageCall& call) override {
        timeCmdResponses.push_back(call.GetCallId());
    }

    std::map<std::pair<int, int>, std::string> codeTexts;
    std::vector<CCountedObjectPtr<CPageCall>> logged;
    std::vector<std::uint16_t> stateRows;
    std::vector<std::string> notified;
    std::vector<SignLogEntry> signLog;
    std::vector<std::string> timeCmdResponses;
    std::vector<SignalMessage> signalMessages;
    std::vector<std::pair<std::string, std::string>> signCodes;
    std::set<std::pair<int, int>> lineFailures;
    const CProfile* settingsFile = nullptr;
    std::vector<LogInOut> logInOut;
    std::vector<EndedCalls> endedCalls;
    std::vector<SystemCall> systemCalls;

private:
    ScopedEngineServices m_installed;
};
