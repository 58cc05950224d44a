// The gateway network's documents: "ack", "done" and "nak" of a call, and
// "login" and "logout" of a user and of every receiver of the same device
// address. A document that arrives as a received code (a short message, a
// provider's answer) is taken only as far as its sender vouches for it: an
// answer only for a call whose receiver has the sender's number, a log-in
// or log-out only for the sender's own address. Documents from the
// gateway's own connection are the gateway's word.
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/trace.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/xml/xml_document.h"

namespace {

constexpr std::uint32_t kGatewayTraceCategory = 0x4000000;
// Targets of the type log in and out.
constexpr std::uint32_t kLogsInAndOut = 8;

// XML text cannot hold U+0001, so it marks an attribute that is absent.
constexpr const char* kAbsent = "\x01";

bool ReadText(const CXmlDocument& document, const char* name, std::string& value) {
    std::string text = document.GetAttribute("", name, kAbsent);
    if (text == kAbsent) {
        return false;
    }
    value = std::move(text);
    return true;
}

bool ReadInt(const CXmlDocument& document, const char* name, std::int32_t& value) {
    std::string text;
    if (!ReadText(document, name, text)) {
        return false;
    }
    value = TextToLong(text, 0);
    return true;
}

} // namespace

void CPageEngine::TraceGatewayRefusal(const char* what, const std::string& sender) {
    TraceCategoryPrintf(kGatewayTraceCategory, "%s: gateway document refused (%s) from \"%s\"\n",
                        m_strEngineName.c_str(), what, MaskTraceSecrets(sender).c_str());
}

void CPageEngine::ExecuteQuorvaneCommand(const std::string& clientName, const std::string& sender,
                                         const std::string& xml, GatewayOrigin origin) {
    if ((TraceGetMask() & kTraceCategory) != 0) {
        TraceCategoryPrintf(kTraceCategory, "%s: ExecuteQuorvaneCommand(%s)\n",
                            m_strEngineName.c_str(), xml.c_str());
    }
    CXmlDocument document;
    if (!document.LoadXml(xml)) {
        return;
    }
    const bool bySender = origin == GatewayOrigin::ReceivedCode;
    const std::string command = document.GetName();
    std::string id;
    (void)ReadText(document, "id", id);

    if (command == "login" || command == "logout") {
        const bool login = command == "login";
        std::string user;
        std::string address;
        (void)ReadText(document, "usr", user);
        (void)ReadText(document, "addr", address);
        if (address.empty()) {
            address = sender;
        }
        std::int32_t reason = 0;
        (void)ReadInt(document, "reason", reason);
        if (bySender && (sender.empty() || address != sender)) {
            TraceGatewayRefusal("another address", sender);
            return;
        }
        std::vector<CCountedObjectPtr<CCallTarget>> chosen;
        const auto capable = [this](const CCallTarget* target) {
            return IsValidCallTarget(target) && !target->IsGroup() &&
                   m_providers.HasCapability(static_cast<const CReceiver*>(target)->m_providerType,
                                             kLogsInAndOut);
        };
        if (!user.empty()) {
            CCountedObjectPtr<CCallTarget> named(
                m_targets.FindByName(user, CTargetList::kByFullName));
            if (capable(named.Get())) {
                // By sender, the named user must be a receiver of that number.
                if (!bySender ||
                    IsSendersNumber(static_cast<CReceiver*>(named.Get())->m_phoneNumber, sender)) {
                    chosen.push_back(named);
                } else {
                    TraceGatewayRefusal("a user of another number", sender);
                }
            }
        }
        // The device's receivers: the number as their providers format it,
        // or in full international form, as a caller id comes.
        std::set<const CReceiver*> formatted;
        for (CReceiver* receiver = m_targets.FindByNumber(address); receiver != nullptr;
             receiver = m_targets.FindByNumberFrom(receiver, address)) {
            formatted.insert(receiver);
        }
        for (const CCountedObjectPtr<CCallTarget>& target : m_targets.GetSnapshot()) {
            if (!capable(target.Get())) {
                continue;
            }
            const auto* receiver = static_cast<const CReceiver*>(target.Get());
            if (receiver->GetFullName() != user &&
                (formatted.count(receiver) != 0 ||
                 IsSendersNumber(receiver->m_phoneNumber, address))) {
                chosen.push_back(target);
            }
        }
        for (const CCountedObjectPtr<CCallTarget>& target : chosen) {
            (void)ActivateTarget(target.Get(), login, clientName, reason);
        }
        return;
    }

    int result = -1;
    if (command == "ack") {
        result = 1;
    } else if (command == "nak") {
        result = 0;
    } else if (command == "done") {
        result = 3;
    } else {
        return;
    }
    CCountedObjectPtr<CPageCall> call = FindCall(id, 5, 0, true);
    if (!IsValidPageCall(call.Get())) {
        call = FindCall(id, 0, 0, true);
    }
    if (!IsValidPageCall(call.Get())) {
        return;
    }
    if (bySender && !IsSendersNumber(call->GetReceiverNumber(), sender)) {
        TraceGatewayRefusal("a call of another receiver", sender);
        return;
    }
    if (command != "nak") {
        std::int32_t option = 0;
        (void)ReadInt(document, "o", option);
        std::int32_t optionResult = 0;
        const bool hasResult = ReadInt(document, "result", optionResult);
        if (!hasResult || option != 0) {
            if ((!hasResult && option == 0) || (hasResult && optionResult == 0)) {
                call->m_optionMask = 0;
            } else {
                call->m_optionValue = static_cast<std::uint32_t>(option);
            }
        }
    }
    (void)call->SignWithCode(clientName, result, std::string());
}
