// CCommandHandler: the one object in which every command interface ends. It
// takes a command text (bracket commands, or an XML document for the XML
// interpreter), checks the command password prefix, splits several bracket
// commands at "][", parses each ("[word(arguments)]" or "item=value"),
// dispatches the word through a fixed table of command words, asks the
// rights object for every command, and joins the replies with CR LF.
//
// Replies are plain text; the empty text is the general negative reply.
// What only the application can do (reload, ending, language, the setup
// dialogs) goes through its hook (IEngineApplication).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/password.h"
#include "platform/ole_date.h"

#include "server/engine/engine_services.h"

// The password prefix of a command text: the text before the first "@"
// when that "@" comes before the first "[" and the first "<".
struct CommandPassword {
    bool hasPrefix = false;
    std::string prefix;
    // The text behind the prefix (the whole text without one).
    std::string body;
};
[[nodiscard]] CommandPassword SplitCommandPassword(std::string_view text);
// The text as traces and logs may show it: without its password prefix,
// and a command document without its "Password" attribute.
[[nodiscard]] std::string WithoutCommandPassword(std::string_view text);

// A value as a one-line reply carries it: every line break (CR LF, LF, CR)
// written "(*nl*)", the settings file's form.
[[nodiscard]] std::string OneLineValue(std::string_view text);

// The operations a bracket command and its XML twin share.
// A message limit until `endTime` (ParseDateTime, relative forms from
// `now`): none when the time does not parse, else whether it was added
// (kinds 2 and 3 only; a duration beyond the 32-bit timer's reach is
// refused, a past end time passes on as a negative duration).
[[nodiscard]] std::optional<bool> AddMessageLimitUntil(IEngineCommandServices& engine, int kind,
                                                       int priority, const std::string& value,
                                                       const std::string& filter,
                                                       const std::string& endTime,
                                                       const COleDateTime& now);
// The ending flag from a command's mode: 1 and 0 as given, any other as 0,
// so the flag is the mode + 1. False when no application takes it.
bool RequestEndingByCommand(IEngineCommandServices& engine, std::int32_t mode);
// What the registry tells of one provider type id (any number: ids outside
// the registry are not enabled and have no name).
struct ProviderTypeInfo {
    bool enabled = false;
    std::string displayName;
    int image = 0;
};
[[nodiscard]] ProviderTypeInfo GetProviderTypeInfo(IEngineCommandServices& engine,
                                                   std::int32_t typeId);

// Grants what the user-rights password grants: every right without a
// password, an unprotected right always, a protected right when the command
// carried the password. The command password is that same password, so a
// command that reached the dispatcher carried it.
class CPasswordCommandRights : public ICommandRights {
public:
    explicit CPasswordCommandRights(CPassword rights) : m_rights(std::move(rights)) {}
    [[nodiscard]] bool MayRun(const CommandCaller& caller, const std::string& command,
                              CommandRight right) override;

private:
    CPassword m_rights;
};

class CCommandHandler {
public:
    static constexpr std::uint32_t kTraceCategory = 0x20000;
    // The command-log text of an empty reply.
    static constexpr const char* kEmptyResultText =
        "CCommandHandler::ExecuteCommand: Result empty.";

    // `rights` must not be null and outlives the handler, as does `engine`.
    CCommandHandler(IEngineCommandServices& engine, ICommandRights& rights);

    // Empty: every prefix is accepted and dropped. False, and the old
    // password kept, for one the stored form cannot hold.
    [[nodiscard]] bool SetPassword(const std::string& password);
    void SetLogCommands(bool on) { m_bLogCommands = on; }
    void SetProviderNumberDefaults(IProviderNumberDefaults* defaults) { m_pDefaults = defaults; }
    // The clock of "now" for send times.
    void SetClock(std::function<COleDateTime()> now) { m_now = std::move(now); }

    [[nodiscard]] std::string ExecuteCommand(std::uint32_t clientId, const std::string& clientName,
                                             const std::string& text);
    // A text that is no command but must pass the command password (a value
    // poked into a DDE item): the caller as ExecuteCommand makes it and the
    // text without its prefix; none while a configured password is missing
    // or wrong in front of it.
    [[nodiscard]] std::optional<CommandCaller> AuthenticateText(std::uint32_t clientId,
                                                                const std::string& clientName,
                                                                std::string& text) const;
    [[nodiscard]] std::string ParseCommand(const CommandCaller& caller, const std::string& text);
    [[nodiscard]] std::string DispatchCommand(const CommandCaller& caller, const std::string& name,
                                              const std::string& arguments);

    // The command texts of one text, split at "][" outside send fields.
    [[nodiscard]] static std::vector<std::string> SplitCommands(std::string_view text);

private:
    struct CommandWord;
    static const CommandWord kCommandWords[];

    std::string Check(const CommandCaller& caller, const std::string& arguments);
    std::string Send(const CommandCaller& caller, const std::string& arguments);
    std::string Send2(const CommandCaller& caller, const std::string& arguments);
    std::string WriteDump(const CommandCaller& caller, const std::string& arguments);
    // The acknowledge, abort, delete, shift, language, reload, exit, setup,
    // type and limit commands (operation_commands.cpp).
    std::string Setup(const CommandCaller& caller, const std::string& arguments);
    std::string SetupTarget(const CommandCaller& caller, const std::string& arguments);
    std::string SignId(const CommandCaller& caller, const std::string& arguments);
    std::string SignClientId(const CommandCaller& caller, const std::string& arguments);
    std::string SetShift(const CommandCaller& caller, const std::string& arguments);
    std::string DeleteOldestLog(const CommandCaller& caller, const std::string& arguments);
    std::string DeleteAllLogs(const CommandCaller& caller, const std::string& arguments);
    std::string AbortFirst(const CommandCaller& caller, const std::string& arguments);
    std::string AbortAll(const CommandCaller& caller, const std::string& arguments);
    std::string AbortId(const CommandCaller& caller, const std::string& arguments);
    std::string AbortClientId(const CommandCaller& caller, const std::string& arguments);
    std::string GoneId(const CommandCaller& caller, const std::string& arguments);
    std::string GoneClientId(const CommandCaller& caller, const std::string& arguments);
    std::string SetLanguage(const CommandCaller& caller, const std::string& arguments);
    std::string ReloadSettings(const CommandCaller& caller, const std::string& arguments);
    std::string Exit(const CommandCaller& caller, const std::string& arguments);
    std::string GetTypeName(const CommandCaller& caller, const std::string& arguments);
    std::string GetTypeImage(const CommandCaller& caller, const std::string& arguments);
    std::string GetTypeEnabled(const CommandCaller& caller, const std::string& arguments);
    std::string GetTypeInfos(const CommandCaller& caller, const std::string& arguments);
    std::string SetMessageLimit(const CommandCaller& caller, const std::string& arguments);
    // The target, value and call-information commands (target_commands.cpp).
    std::string GetValue(const CommandCaller& caller, const std::string& arguments);
    std::string SetValue(const CommandCaller& caller, const std::string& arguments);
    std::string ActivateTarget(const CommandCaller& caller, const std::string& arguments);
    std::string CallInfoById(const CommandCaller& caller, const std::string& arguments);
    std::string CallInfoByClientId(const CommandCaller& caller, const std::string& arguments);
    std::string GetGroupMembers(const CommandCaller& caller, const std::string& arguments);
    std::string HarbickMembers(const CommandCaller& caller, const std::string& arguments);
    std::string GetTarget1(const CommandCaller& caller, const std::string& arguments);
    std::string GetTarget2(const CommandCaller& caller, const std::string& arguments);
    std::string GetTarget3(const CommandCaller& caller, const std::string& arguments);
    std::string SetTarget1(const CommandCaller& caller, const std::string& arguments);
    std::string SetTarget2(const CommandCaller& caller, const std::string& arguments);
    std::string SetTarget3(const CommandCaller& caller, const std::string& arguments);
    std::string RenameTarget(const CommandCaller& caller, const std::string& arguments);
    [[nodiscard]] std::string GetTarget(const std::string& name, int variant);
    [[nodiscard]] std::string SetTarget(const CommandCaller& caller, const std::string& record,
                                        int variant);
    [[nodiscard]] std::string GetCallInfo(const std::string& arguments, int kind);
    std::string Sign(const CommandCaller& caller, const std::string& arguments);
    std::string Submit(MessageSubmission message);
    // A "PageCmd" document: while a password is set, only with the root's
    // "Password" attribute equal to it.
    std::string ExecuteXmlText(std::uint32_t clientId, const std::string& clientName,
                               const std::string& text);
    [[nodiscard]] bool PasswordAccepted(const CommandPassword& split) const;
    void Trace(const char* before, const std::string& text, const char* after);

    IEngineCommandServices& m_engine;
    ICommandRights& m_rights;
    CPassword m_password;
    bool m_bLogCommands = false;
    IProviderNumberDefaults* m_pDefaults = nullptr;
    std::function<COleDateTime()> m_now;
    // True while a setup dialog the setup command opened is open; shared
    // with the dialog's close, which may come after the handler went.
    std::shared_ptr<std::atomic<bool>> m_setupRunning = std::make_shared<std::atomic<bool>>(false);
};
