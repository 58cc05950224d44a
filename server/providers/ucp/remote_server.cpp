// The remote-server providers: the receiver as the number dialled, the
// text in parts, the ISDN set-up.
#include "server/providers/ucp/remote_server.h"

#include <span>

#include "server/model/page_call.h"
#include "server/providers/ucp/ucp_calling_number.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderRemoteServer, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderRemoteServerIsdn, CServiceProviderUCPIsdn)

namespace {

constexpr std::size_t kFirstCutIndex = 800;
constexpr std::u32string_view kCutMark = U"//";

constexpr std::span<const std::string_view> kNoPrefixes;

const UcpVariantRow kRowModem{
    {100, "RemoteServer", "RemoteServer", "", "", "", "", "", "G", kNoPrefixes}, true, 50};
const UcpVariantRow kRowIsdn{
    {101, "RemoteServer ISDN", "RemoteServer /ISDN/", "", "", "", "", "", "", kNoPrefixes},
    true,
    50};

} // namespace

std::vector<std::u32string> SplitRemoteServerText(std::u32string_view text) {
    std::vector<std::u32string> parts;
    if (text.empty()) {
        parts.emplace_back();
        return parts;
    }
    while (!text.empty()) {
        const std::size_t cut = text.find(kCutMark, kFirstCutIndex);
        if (cut == text.npos) {
            parts.emplace_back(text);
            break;
        }
        parts.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut + kCutMark.size());
    }
    return parts;
}

template <typename Base> bool RemoteServerOf<Base>::CheckCall(CPageCall& call) {
    if (!Base::CheckCall(call)) {
        return false;
    }
    m_receiverNumber = call.GetReceiverNumber();
    return true;
}

template <typename Base> void RemoteServerOf<Base>::SendCall(CPageCall& call) {
    this->m_nResponseTimeout = kResponseTimeoutSeconds;
    this->m_pendingParts.clear();
    Base::SendCall(call);
    std::vector<std::u32string> parts = SplitRemoteServerText(this->GetConvertedMessage());
    this->SetConvertedMessage(std::move(parts.front()));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        this->m_pendingParts.push_back(std::move(parts[i]));
    }
}

template class RemoteServerOf<CUcpModemVariant>;
template class RemoteServerOf<CUcpIsdnVariant>;

const UcpVariantRow& CServiceProviderRemoteServer::Row() const {
    return kRowModem;
}

const UcpVariantRow& CServiceProviderRemoteServerIsdn::Row() const {
    return kRowIsdn;
}

bool CServiceProviderRemoteServerIsdn::CheckCall(CPageCall& call) {
    SetCallingNumber(std::string());
    if (!RemoteServerOf<CUcpIsdnVariant>::CheckCall(call)) {
        return false;
    }
    SetCallingNumber(AllowedCallingNumber(call, GetLine(), GetName()));
    return true;
}

void CServiceProviderRemoteServerIsdn::ConnectToService() {
    if (m_pConnection) {
        (void)m_pConnection->SetBProtocol("V.110");
    }
    ConnectIsdn(0, std::string(), kConnectTimeoutSeconds);
}
