// `CServiceProviderMessageQueue` (type 105, "MessageQueue"): a call's text
// as one message into a POSIX message queue of this machine. The
// receiver's number is the queue's path: its last part after "\" names
// the queue "/name" ("alarms", ".\private$\alarms" and "host\alarms" with
// this machine's name all reach "/alarms"); a path that names another
// machine cannot be served, as these queues are local. The queue must
// exist: it is opened write-only and without blocking, never created.
//
// The message: one kind byte, then the body in the provider's "CodePage".
//
//   kind 1  an array of bytes: Windows-1252 (CodePage 0 and 1004), UTF-7
//           (65000) or UTF-8 (65001)
//   kind 2  a string: UTF-16LE without byte-order mark (1200)
//
// A message is never cut: one longer than the queue's message size, or a
// full queue, fails the call with 18 and a text that says which.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix_queue.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderMessageQueue : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderMessageQueue)

public:
    static constexpr std::uint16_t kTypeId = 105;
    static constexpr std::uint8_t kKindBytes = 1;
    static constexpr std::uint8_t kKindUtf16 = 2;

    // Reads "CodePage" (default 0).
    CServiceProviderMessageQueue();
    ~CServiceProviderMessageQueue() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "MessageQueue"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "MessageQueue"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    // Takes the receiver's number as the queue path; every call goes.
    bool CheckCall(CPageCall& call) override;
    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;

    // The queue name of a path, or none with the reason in `error`.
    [[nodiscard]] static std::optional<std::string> QueueNameOf(const std::string& path,
                                                                std::string& error);
    // The message for a text (UTF-8) in a code page; none for a code page
    // not served.
    [[nodiscard]] static std::optional<std::string> EncodeMessage(const std::string& text,
                                                                  std::int32_t codePage);

    [[nodiscard]] std::int32_t GetCodePage() const { return m_nCodePage; }
    [[nodiscard]] const std::string& GetQueuePath() const { return m_sQueuePath; }

private:
    std::int32_t m_nCodePage = 0;
    std::string m_sQueuePath;
    platform::PosixQueueSender m_queue;
};
