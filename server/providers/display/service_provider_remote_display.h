// The large displays at a remote site, reached by dialling their modem over
// an analogue modem line: once the base has connected (always at 9600
// baud), the page goes through the modem as the local serial displays
// write it. The receiver's number is the display modem's number, followed
// by the layout in brackets ("555[2#2@16]"); without them the layout is
// "1".
//
//   "SendMessage"  54 Sending: 1000 ms after the connect on the test clock
//                  (the steps go on, nothing is pumped), the port's input
//                  dropped, then the family's send: Siebert at once,
//                  VISUAL and WIBOND stepped until their page is done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_automat.h"
#include "server/providers/display/service_provider_display_visual.h"
#include "server/providers/display/service_provider_display_wibond.h"

class CServiceProviderRemoteDisplay : public CServiceProviderAutomat {
    DECLARE_RUNTIME_CLASS(CServiceProviderRemoteDisplay)

public:
    static constexpr std::int32_t kStateSending = 54;
    static constexpr std::uint32_t kConnectPauseMs = 1000;
    static constexpr std::uint32_t kBaudRate = 9600;

    CServiceProviderRemoteDisplay() = default;
    ~CServiceProviderRemoteDisplay() override;

    // No service number: every call dials its receiver's display.
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_displayNumber; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 10; }
    // The base connect at 9600 baud whatever the line's rate.
    void ConnectToService() override;
    // The base check, then the number to dial without its brackets.
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;
    void Stop() override;

    // What the last SendCall took from the call.
    [[nodiscard]] const std::string& GetLayout() const { return m_sLayout; }
    [[nodiscard]] const std::string& GetAttributeList() const { return m_sAttributes; }

    // The layout of a subscriber number: its bracketed part, else "1"; and
    // the number without it.
    [[nodiscard]] static std::string LayoutOf(const std::string& subscriber);
    [[nodiscard]] static std::string DialPartOf(const std::string& subscriber);

protected:
    // The call attributes read, in order; a later one found replaces.
    [[nodiscard]] virtual std::vector<const char*> AttributeNames() const = 0;
    // Starts the family's send on the port; a result when it is done at once.
    virtual std::optional<std::int32_t> StartSend(int port, const std::string& layout,
                                                  const std::string& attributes,
                                                  const std::string& text) = 0;
    // One step of a send under way; a result when it is done.
    virtual std::optional<std::int32_t> StepSend() { return kResultOk; }
    virtual void StopSend() {}

private:
    friend struct RemoteDisplayStates;
    void StateSending();

    CPhoneNumber m_displayNumber;
    std::string m_sLayout;
    std::string m_sAttributes;
    std::string m_sText;
    CTimeout m_pause;
    bool m_bSending = false;
};

class CServiceProviderRemoteDisplaySiebert : public CServiceProviderRemoteDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderRemoteDisplaySiebert)

public:
    static constexpr std::uint16_t kTypeId = 89;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "RemoteDisplay SIEBERT"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Remote Display SIEBERT"; }

protected:
    [[nodiscard]] std::vector<const char*> AttributeNames() const override { return {"SIEBERT"}; }
    std::optional<std::int32_t> StartSend(int port, const std::string& layout,
                                          const std::string& attributes,
                                          const std::string& text) override;
};

class CServiceProviderRemoteDisplayVISUAL : public CServiceProviderRemoteDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderRemoteDisplayVISUAL)

public:
    static constexpr std::uint16_t kTypeId = 52;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "RemoteDisplay VISUAL"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Remote Display VISUAL"; }

protected:
    [[nodiscard]] std::vector<const char*> AttributeNames() const override {
        return {"ATTRIB", "VISUAL"};
    }
    std::optional<std::int32_t> StartSend(int port, const std::string& layout,
                                          const std::string& attributes,
                                          const std::string& text) override;
    std::optional<std::int32_t> StepSend() override { return m_send.Step(); }

private:
    CVisualPageSend m_send;
};

class CServiceProviderRemoteDisplayWIBOND : public CServiceProviderRemoteDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderRemoteDisplayWIBOND)

public:
    static constexpr std::uint16_t kTypeId = 80;
    ~CServiceProviderRemoteDisplayWIBOND() override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "RemoteDisplay WIBOND"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Remote Display WIBOND"; }

protected:
    [[nodiscard]] std::vector<const char*> AttributeNames() const override {
        return {"ATTRIB", "WIBOND"};
    }
    std::optional<std::int32_t> StartSend(int port, const std::string& layout,
                                          const std::string& attributes,
                                          const std::string& text) override;
    std::optional<std::int32_t> StepSend() override;
    void StopSend() override;

private:
    // Writes on this provider's port while a send runs.
    CServiceProviderLocalDisplayWIBOND m_display;
};
