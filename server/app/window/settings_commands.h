// The window program's commands of the general operating settings: the
// message limits (setup code "%"), the message handling, remote control,
// the scripts' database connections and network operation. Each OK hands
// its keys to the setup frame's settings writer, one batch per settings
// file; the stamp, the notification and what reads the keys back follow
// once the batch is on disk.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/app/setup_writer.h"
#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CProfile;
class CSetup;
class CSetupFrame;
class CConnectionStringEditor;
class CPropPgLimit;
class QWidget;

// What the message-limit sheet edits, as its pages hold it.
struct MsgLimitTexts {
    struct Limit {
        bool active = false;
        std::string interval;
        std::string priority;
    };
    Limit general;
    Limit message;
    Limit target;
    std::string filter;
};
[[nodiscard]] MsgLimitTexts ReadMsgLimitTexts(const CSetup& setup);
// Into the setup object, and the ten keys (a default removes its key).
[[nodiscard]] SettingChanges StoreMsgLimitTexts(const MsgLimitTexts& texts, CSetup& setup);

// The four message-handling values; a kind of -1 (neither chosen) keeps
// the stored kind.
struct MsgHandlingValues {
    std::int32_t kind = 0;
    std::string expression;
    std::string discard;
    bool useValidity = false;
};
[[nodiscard]] SettingChanges StoreMsgHandling(const MsgHandlingValues& values, CSetup& setup);

// The "DbConnection%d" keys of section "ExtData"; a string holding a
// password is written scrambled.
[[nodiscard]] std::vector<std::string> ReadDbConnections(CProfile& settings);
[[nodiscard]] SettingChanges MakeDbConnectionChanges(CProfile& settings,
                                                     const std::vector<std::string>& connections);

class CWindowSettingsCommands {
public:
    static constexpr int kMsgLimitsCommand = 32796;
    static constexpr int kMsgHandlingCommand = 32804;
    static constexpr int kRemoteControlCommand = 32800;
    static constexpr int kDbConnectionsCommand = 32809;
    static constexpr int kNetworkCommand = 32818;
    static constexpr int kMsgLimitsRight = 24;
    static constexpr int kRemoteControlRight = 25;
    static constexpr int kMsgHandlingRight = 26;
    // A right of the settings group.
    static constexpr int kSettingsGroupRight = 23;
    static constexpr const char* kMsgLimitsNotification = "[ConfigChanged(%)]";

    CWindowSettingsCommands(CMoltraneApp& app, CSetupFrame& frame, CSetupSettingsWriter& writer,
                            std::function<QWidget*()> parent, SetupDialogServices services);
    ~CWindowSettingsCommands();
    CWindowSettingsCommands(const CWindowSettingsCommands&) = delete;
    CWindowSettingsCommands& operator=(const CWindowSettingsCommands&) = delete;

    void EditMsgLimitSettings();
    void EditMsgHandlingSettings();
    void EditRemoteControlSettings();
    // "Fernwirken..." only while the engine offers remote control.
    [[nodiscard]] bool IsRemoteControlEnabled() const;
    void OnSetupDbConnections();
    void OnSetupNetwork();

    // Why a configuration folder is refused (no readable settings file of
    // the program there), or empty.
    [[nodiscard]] std::string CheckConfigFolder(const std::string& folder) const;

private:
    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    CSetupSettingsWriter& m_writer;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    std::unique_ptr<CConnectionStringEditor> m_pEditor;
};
