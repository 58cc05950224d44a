// `CServiceProviderDIALOGS` (type 94, "DIALOGS SMS DC"): SMS through an
// outside gateway that exchanges files in folders. To send, the provider
// writes a command data file and then an empty semaphore file into a TO
// folder and waits for the status pair with the same number in the STATE
// folder; with file protocol 3 a resident instance also takes the received
// pairs out of the FROM folders and hands sender and text to the engine.
//
//   "ConnectToService"  1 CheckShares: the folders checked once per object
//   "SendFile"          95 WriteCommand (again on a name collision),
//                       96 WaitState (the status, at most 60 s)
//
// Folders are mounted shares: every folder operation runs on the provider's
// folder thread (`CFolderWorker`) and the states and Poll only ask for its
// outcome, each under a deadline on Tambrel's clock, so a hung mount ends a
// call instead of holding an engine turn. A share that cannot be reached
// raises system failure 17; only a poll that reached every folder clears it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/sms_files/dialogs_files.h"
#include "server/providers/sms_files/folder_worker.h"

class CServiceProviderDIALOGS : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderDIALOGS)

public:
    static constexpr std::uint16_t kTypeId = 94;
    static constexpr std::int32_t kStateCheckShares = 1;
    static constexpr std::int32_t kStateWriteCommand = 95;
    static constexpr std::int32_t kStateWaitState = 96;
    static constexpr int kShareFailure = 17;
    static constexpr std::int32_t kResultAccessDenied = 46;
    static constexpr std::int32_t kResultGatewayBusy = 50;
    static constexpr std::int32_t kResultNotTaken = 51;
    static constexpr std::int32_t kNameRetries = 10;
    static constexpr std::uint32_t kStatusWaitMs = 60000;
    // One folder operation (a write, a look for the status, the loading).
    static constexpr std::uint32_t kFolderStepMs = 10000;
    // A whole poll of the FROM folders.
    static constexpr std::uint32_t kPollWaitMs = 30000;
    // How often WaitState looks for the status.
    static constexpr std::uint32_t kStatusLookMs = 250;
    // How long Stop waits for a running folder operation.
    static constexpr std::uint32_t kStopBoundMs = 200;

    CServiceProviderDIALOGS();
    ~CServiceProviderDIALOGS() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "DIALOGS SMS DC"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "DIALOGS SMS DC"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // 4 with protocol 3 and FROM folders, else 0; reads the settings first.
    [[nodiscard]] std::uint32_t GetCapabilities() const override;

    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    // Ends the folder thread within a bound too.
    void Stop() override;

    // The resident instance.
    void Activate() override;
    void Poll() override;
    void Deactivate() override;

    // Whether a folder operation runs or waits (for the owners' drive loops).
    [[nodiscard]] bool IsFolderWorkPending() const { return m_worker.IsBusy(); }
    [[nodiscard]] const std::string& GetCommandDataFile() const { return m_sCommandDataFile; }
    [[nodiscard]] std::int32_t GetProtocol() const { return m_nProtocol; }
    [[nodiscard]] std::size_t GetPathSetCount() const { return m_toPaths.size(); }

    // The process-wide command file counter (the next command takes the
    // value after it).
    static void SetCommandCounter(std::int32_t value);
    [[nodiscard]] static std::int32_t GetCommandCounter();

private:
    friend struct DialogsStates;
    struct LoadResult;
    struct PollResult;

    void ReadSettings() const;
    // Posts the folder checks of loading; false when they already run.
    void StartLoad();
    void ApplyLoad(const LoadResult& result);
    // Failure 17 with the message, once while it is set; traced.
    void RaiseShareFailure(const std::string& message);
    void HandlePoll(const PollResult& result);
    void DropPending(const char* what);

    void StateCheckShares();
    void StateWriteCommand();
    void StateWaitState();

    // Settings (mutable: GetCapabilities reads them first).
    mutable bool m_bSettingsRead = false;
    mutable std::int32_t m_nProtocol = 3;
    mutable std::vector<std::string> m_toPaths;
    mutable std::vector<std::string> m_fromPaths;
    mutable std::vector<std::string> m_statePaths;
    mutable std::string m_sUser;
    mutable std::string m_sAppChars = "SD";
    mutable std::int32_t m_nPollInterval = 30;
    mutable dialogs::Prefixes m_prefixes;
    // Every STATE and FROM folder was reached once.
    bool m_bLoaded = false;

    // The call being sent.
    std::string m_sValidity;
    std::string m_sRecipientNumber;
    std::string m_sMessageText;
    bool m_bFlash = false;
    bool m_bUrgent = false;
    std::string m_sToPath;
    std::string m_sFromPath;
    std::string m_sStatePath;
    std::string m_sCommandDataFile;
    std::string m_sCommandSemaphoreFile;
    std::string m_sStatusDataFile;
    std::string m_sStatusSemaphoreFile;
    std::string m_sCommandBytes;
    CTimeout m_pollTimeout;
    std::int32_t m_nNameRetries = kNameRetries;
    CTimeout m_statusTimeout;
    CTimeout m_lookTimeout;
    bool m_bCommandPresent = true;

    // The one folder operation in flight: its ticket, its deadline and
    // where it leaves its outcome.
    CFolderWorker m_worker{"CServiceProviderDIALOGS"};
    std::uint64_t m_nTicket = 0;
    CTimeout m_stepTimeout;
    std::shared_ptr<LoadResult> m_load;
    std::shared_ptr<dialogs::WriteOutcome> m_write;
    std::shared_ptr<dialogs::StatusProbe> m_probe;
    std::shared_ptr<PollResult> m_poll;
};
