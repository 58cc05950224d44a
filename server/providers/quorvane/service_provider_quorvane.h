// `CServiceProviderQuorvane`: calls to receivers of the Quorvane smartphone
// client. The message goes out as the engine's signalling XML text,
// carried by an ordinary provider of the type the call chooses (the
// receiver's secondary type, else the setting "Provider", by default the
// GSM SMS provider 44). The meta-provider owns that inner provider, lets
// the line automaton drive it through itself by forwarding the automaton
// and provider operations, and adds the choice of the type, the text limit
// and a trace line. Everything runs on the engine's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/providers/base/service_provider_automat.h"

class CServiceProviderQuorvane : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CServiceProviderQuorvane)

public:
    static constexpr std::uint16_t kTypeId = 99;
    static constexpr std::int32_t kDefaultInnerType = 44;
    static constexpr std::int32_t kTextLimit = 1000;
    static constexpr std::int32_t kSmsTextLimit = 160;

    CServiceProviderQuorvane() = default;
    ~CServiceProviderQuorvane() override;

    // --- CAutomat, forwarded to the inner provider while there is one ------
    bool TakeStateChanged() override;
    bool IsActive() override;
    bool IsAbortRequested() override;
    bool Run() override;
    bool CanRun() override;
    std::int32_t GetResult() override;
    // The inner provider's error text when it has one, else the own.
    std::string GetErrorText() override;
    std::string GetStateName(int index) override;
    int FindStateIndex(std::int32_t id) override;
    int GetStateIndex() override;
    std::string GetCurrentStateName() override;
    bool IsInState(std::int32_t id) override;
    void StartSequence(const char* sequenceName, const AutomatStateRecord* stateTable) override;
    void Reset() override;
    void GoState(std::int32_t id) override;
    // The inner provider first, then the own abort.
    void Abort() override;
    void Stop() override;
    void OnStep() override;
    void Finish(std::int32_t result) override;
    bool Step() override;

    // --- the type's constants ------------------------------------------------
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Quorvane"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Quorvane /GSM/"; }
    [[nodiscard]] std::uint32_t GetCapabilities() const override {
        return kCapabilityGroupResultNotices | kCapabilityInformationNotices | kCapabilityLogInOut;
    }
    // The inner provider's mask; without one 0 for "Provider" 0, else the
    // mask of a provider of that type made for the moment (0 when none can
    // be made).
    [[nodiscard]] std::uint32_t GetLineKindMask() const override;

    // --- the provider operations -------------------------------------------------
    void ConnectToService() override;
    void DisconnectFromService() override;
    void AfterCall(CPageCall& call) override;
    void QueryDeliveryState(CPageCall& call) override;
    void CompleteCall(CPageCall& call) override;
    [[nodiscard]] bool IsConnected() const override;
    [[nodiscard]] bool IsDisconnected() const override;
    [[nodiscard]] std::string GetServiceCallId() const override;
    void SetLine(int lineIndex) override;
    // Chooses and makes the inner provider, sets the text limit and the
    // call's signalling limit, then answers with the inner CheckCall.
    bool CheckCall(CPageCall& call) override;
    // The signalling text traced, the call's signalling limit, then the
    // inner SendCall; 5 "No Provider" without an inner provider.
    void SendCall(CPageCall& call) override;

    [[nodiscard]] ServiceProvider* GetInner() const { return m_pInner.get(); }
    [[nodiscard]] std::int32_t GetInnerType() const { return m_nInnerType; }
    [[nodiscard]] std::int32_t GetTextLimit() const { return m_nTextLimit; }

private:
    [[nodiscard]] std::int32_t ReadInnerType() const;

    std::unique_ptr<ServiceProvider> m_pInner;
    std::int32_t m_nInnerType = kDefaultInnerType;
    std::int32_t m_nTextLimit = kTextLimit;
};
