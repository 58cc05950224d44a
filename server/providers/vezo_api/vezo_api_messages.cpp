// Written by generate_vezo_api.py from vezo_api_messages.txt; do not edit.
// clang-format off
#include "server/providers/vezo_api/vezo_api_messages.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "server/providers/vezo_api/vezo_api_layout.h"

namespace {

constexpr VezoApiField kFixedInfosEntryFields[] = {
    {2, 2, VezoApiFieldKind::U16},
    {4, 2, VezoApiFieldKind::U16},
    {6, 2, VezoApiFieldKind::U16},
    {18, 8, VezoApiFieldKind::U64},
};
constexpr VezoApiField kVariableInfosEntryFields[] = {
    {2, 2, VezoApiFieldKind::U16},
    {4, 2, VezoApiFieldKind::U16},
    {6, 2, VezoApiFieldKind::U16},
    {8, 2, VezoApiFieldKind::U16},
    {10, 2, VezoApiFieldKind::U16},
    {12, 2, VezoApiFieldKind::U16},
    {14, 2, VezoApiFieldKind::U16},
    {16, 2, VezoApiFieldKind::U16},
    {18, 2, VezoApiFieldKind::U16},
    {20, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kBChannelResourcesEntryFields[] = {
    {2, 2, VezoApiFieldKind::U16},
    {4, 2, VezoApiFieldKind::U16},
    {6, 2, VezoApiFieldKind::U16},
    {8, 2, VezoApiFieldKind::U16},
    {10, 2, VezoApiFieldKind::U16},
    {12, 2, VezoApiFieldKind::U16},
    {14, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kAnnouncementEntryFields[] = {
    {0, 2, VezoApiFieldKind::U16},
    {2, 2, VezoApiFieldKind::U16},
    {4, 33, VezoApiFieldKind::TextEndsZero},
    {37, 13, VezoApiFieldKind::TextEndsZero},
    {50, 4, VezoApiFieldKind::U32},
    {54, 13, VezoApiFieldKind::TextEndsZero},
};
constexpr std::span<const VezoApiField> kFixedInfosRequestFields{};
constexpr std::span<const VezoApiField> kVariableInfosRequestFields{};
constexpr std::span<const VezoApiField> kHostAliveRequestFields{};
constexpr VezoApiField kFixedInfosResponseFields[] = {
    {60, 2, VezoApiFieldKind::U16},
    {64, 2, VezoApiFieldKind::U16},
    {66, 2, VezoApiFieldKind::U16},
    {68, 2, VezoApiFieldKind::U16},
    {70, 2, VezoApiFieldKind::U16},
    {72, 2, VezoApiFieldKind::U16},
    {74, 2, VezoApiFieldKind::U16},
    {76, 520, VezoApiFieldKind::TextEndsZero},
    {596, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kVariableInfosResponseFields[] = {
    {36, 2, VezoApiFieldKind::U16},
    {38, 2, VezoApiFieldKind::U16},
    {40, 2, VezoApiFieldKind::U16},
    {42, 2, VezoApiFieldKind::U16},
    {44, 2, VezoApiFieldKind::U16},
    {46, 2, VezoApiFieldKind::U16},
    {48, 2, VezoApiFieldKind::U16},
    {50, 2, VezoApiFieldKind::U16},
    {52, 2, VezoApiFieldKind::U16},
    {54, 2, VezoApiFieldKind::U16},
    {56, 2, VezoApiFieldKind::U16},
    {58, 2, VezoApiFieldKind::U16},
    {60, 2, VezoApiFieldKind::U16},
    {62, 2, VezoApiFieldKind::U16},
    {64, 2, VezoApiFieldKind::U16},
    {66, 2, VezoApiFieldKind::U16},
    {68, 2, VezoApiFieldKind::U16},
    {70, 2, VezoApiFieldKind::U16},
    {72, 2, VezoApiFieldKind::U16},
    {134, 4, VezoApiFieldKind::U32},
    {138, 18, VezoApiFieldKind::TextEndsZero},
    {158, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kHostAliveResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 4, VezoApiFieldKind::U32},
    {30, 18, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kLoginRequestFields[] = {
    {42, 33, VezoApiFieldKind::TextEndsZero},
    {76, 16, VezoApiFieldKind::TextEndsZero},
    {92, 4, VezoApiFieldKind::U32},
};
constexpr VezoApiField kLoginResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr std::span<const VezoApiField> kLogoutRequestFields{};
constexpr std::span<const VezoApiField> kLogoutResponseFields{};
constexpr std::span<const VezoApiField> kKeepAliveIndicationFields{};
constexpr VezoApiField kIdentifierNotValidIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kBChannelResourcesIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
    {32, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
    {36, 2, VezoApiFieldKind::U16},
    {38, 2, VezoApiFieldKind::U16},
    {40, 2, VezoApiFieldKind::U16},
    {42, 4, VezoApiFieldKind::U32},
    {46, 18, VezoApiFieldKind::TextEndsZero},
    {66, 2, VezoApiFieldKind::U16},
};
constexpr std::span<const VezoApiField> kErrorToVezoIndicationFields{};
constexpr std::span<const VezoApiField> kErrorToApplicationIndicationFields{};
constexpr std::span<const VezoApiField> kAnnouncementStatusRequestFields{};
constexpr VezoApiField kAnnouncementStatusResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kAddAnnouncementRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 33, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kAddAnnouncementResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kRemoveAnnouncementRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kRemoveAnnouncementResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kDeleteAnnouncementCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kAnnouncementStatusChangeIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 33, VezoApiFieldKind::TextEndsZero},
    {61, 13, VezoApiFieldKind::TextEndsZero},
    {74, 13, VezoApiFieldKind::TextEndsZero},
    {88, 4, VezoApiFieldKind::U32},
};
constexpr VezoApiField kActivateCGroupRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {32, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kAllocCGroupResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
    {36, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kModifyCGroupRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
    {36, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kModifyCGroupResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
    {36, 2, VezoApiFieldKind::U16},
    {38, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kChangeCGroupRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kChangeCGroupResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {32, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kDeleteCGroupCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kDeletedCGroupIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kResourcesChangedIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kOutgoingCallRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {29, 23, VezoApiFieldKind::TextEndsZero},
    {52, 2, VezoApiFieldKind::U16},
    {56, 2, VezoApiFieldKind::U16},
    {114, 2, VezoApiFieldKind::U16},
    {116, 23, VezoApiFieldKind::TextEndsZero},
    {139, 33, VezoApiFieldKind::TextEndsZero},
    {174, 2, VezoApiFieldKind::U16},
    {182, 2, VezoApiFieldKind::U16},
    {184, 2, VezoApiFieldKind::U16},
    {186, 2, VezoApiFieldKind::U16},
    {188, 2, VezoApiFieldKind::U16},
    {190, 2, VezoApiFieldKind::U16},
    {192, 2, VezoApiFieldKind::U16},
    {194, 2, VezoApiFieldKind::U16},
    {196, 2, VezoApiFieldKind::U16},
    {198, 2, VezoApiFieldKind::U16},
    {200, 2, VezoApiFieldKind::U16},
    {202, 2, VezoApiFieldKind::U16},
    {204, 2, VezoApiFieldKind::U16},
    {206, 2, VezoApiFieldKind::U16},
    {208, 2, VezoApiFieldKind::U16},
    {210, 2, VezoApiFieldKind::U16},
    {212, 2, VezoApiFieldKind::U16},
    {214, 2, VezoApiFieldKind::U16},
    {216, 2, VezoApiFieldKind::U16},
    {218, 2, VezoApiFieldKind::U16},
    {220, 2, VezoApiFieldKind::U16},
    {222, 2, VezoApiFieldKind::U16},
    {224, 2, VezoApiFieldKind::U16},
    {226, 2, VezoApiFieldKind::U16},
    {228, 2, VezoApiFieldKind::U16},
    {230, 2, VezoApiFieldKind::U16},
    {232, 2, VezoApiFieldKind::U16},
    {234, 2, VezoApiFieldKind::U16},
    {236, 2, VezoApiFieldKind::U16},
    {238, 2, VezoApiFieldKind::U16},
    {240, 2, VezoApiFieldKind::U16},
    {242, 2, VezoApiFieldKind::U16},
    {244, 2, VezoApiFieldKind::U16},
    {246, 2, VezoApiFieldKind::U16},
    {248, 2, VezoApiFieldKind::U16},
    {254, 2, VezoApiFieldKind::U16},
    {256, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kOutgoingCallResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {32, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kExpandCalledNumberCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 23, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kPickUpCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
    {36, 23, VezoApiFieldKind::TextEndsZero},
    {59, 33, VezoApiFieldKind::TextEndsZero},
    {92, 2, VezoApiFieldKind::U16},
    {94, 2, VezoApiFieldKind::U16},
    {96, 2, VezoApiFieldKind::U16},
    {98, 2, VezoApiFieldKind::U16},
    {100, 2, VezoApiFieldKind::U16},
    {102, 2, VezoApiFieldKind::U16},
    {104, 2, VezoApiFieldKind::U16},
    {106, 2, VezoApiFieldKind::U16},
    {108, 2, VezoApiFieldKind::U16},
    {110, 2, VezoApiFieldKind::U16},
    {112, 2, VezoApiFieldKind::U16},
    {114, 2, VezoApiFieldKind::U16},
    {116, 2, VezoApiFieldKind::U16},
    {118, 2, VezoApiFieldKind::U16},
    {120, 2, VezoApiFieldKind::U16},
    {122, 2, VezoApiFieldKind::U16},
    {124, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kDisconnectCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
    {32, 23, VezoApiFieldKind::TextEndsZero},
    {55, 33, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kCallTransferCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 23, VezoApiFieldKind::TextEndsZero},
    {53, 33, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kRouteOptimizationCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kNotificationCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
    {32, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
    {36, 2, VezoApiFieldKind::U16},
    {38, 2, VezoApiFieldKind::U16},
    {40, 2, VezoApiFieldKind::U16},
    {42, 2, VezoApiFieldKind::U16},
    {44, 2, VezoApiFieldKind::U16},
    {46, 2, VezoApiFieldKind::U16},
    {48, 2, VezoApiFieldKind::U16},
    {50, 2, VezoApiFieldKind::U16},
    {52, 2, VezoApiFieldKind::U16},
    {54, 2, VezoApiFieldKind::U16},
    {56, 2, VezoApiFieldKind::U16},
    {58, 2, VezoApiFieldKind::U16},
    {60, 2, VezoApiFieldKind::U16},
    {62, 2, VezoApiFieldKind::U16},
    {66, 2, VezoApiFieldKind::U16},
    {70, 2, VezoApiFieldKind::U16},
    {74, 2, VezoApiFieldKind::U16},
    {85, 257, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kConnectionEventIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {31, 23, VezoApiFieldKind::TextEndsZero},
    {56, 2, VezoApiFieldKind::U16},
    {66, 2, VezoApiFieldKind::U16},
    {68, 23, VezoApiFieldKind::TextEndsZero},
    {91, 33, VezoApiFieldKind::TextEndsZero},
    {124, 2, VezoApiFieldKind::U16},
    {126, 23, VezoApiFieldKind::TextEndsZero},
    {149, 33, VezoApiFieldKind::TextEndsZero},
    {182, 2, VezoApiFieldKind::U16},
    {184, 23, VezoApiFieldKind::TextEndsZero},
    {207, 33, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kConnectionDisconnectedIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kChargingInfoIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 10, VezoApiFieldKind::TextEndsZero},
};
constexpr VezoApiField kInputIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kPlayReadyIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kSwitchBChannelsCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kDisconnectBChannelSwitchCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kAddSubscriberCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kRemoveSubscriberCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kModifySubscriberCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kPlayToConferenceCommandFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {28, 2, VezoApiFieldKind::U16},
    {30, 2, VezoApiFieldKind::U16},
    {32, 2, VezoApiFieldKind::U16},
    {34, 2, VezoApiFieldKind::U16},
    {36, 2, VezoApiFieldKind::U16},
    {38, 2, VezoApiFieldKind::U16},
    {40, 2, VezoApiFieldKind::U16},
    {42, 2, VezoApiFieldKind::U16},
    {44, 2, VezoApiFieldKind::U16},
    {46, 2, VezoApiFieldKind::U16},
    {48, 2, VezoApiFieldKind::U16},
    {50, 2, VezoApiFieldKind::U16},
    {52, 2, VezoApiFieldKind::U16},
    {54, 2, VezoApiFieldKind::U16},
    {56, 2, VezoApiFieldKind::U16},
    {58, 2, VezoApiFieldKind::U16},
    {62, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kConferenceEventIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr std::span<const VezoApiField> kGetRecorderRequestFields{};
constexpr VezoApiField kGetRecorderResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kStartRecordRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kStartRecordResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kStartRecordConferenceRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kStartRecordConferenceResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kStopRecordCommandFields[] = {
    {26, 2, VezoApiFieldKind::U16},
};
constexpr std::span<const VezoApiField> kReleaseRecorderCommandFields{};
constexpr std::span<const VezoApiField> kUpDownloadRequestFields{};
constexpr VezoApiField kUpDownloadResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kWaveFileDownloadRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {72, 4, VezoApiFieldKind::U32},
};
constexpr VezoApiField kWaveFileDownloadResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kWaveFileUploadRequestFields[] = {
    {24, 2, VezoApiFieldKind::U16},
};
constexpr VezoApiField kWaveFileUploadResponseFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {26, 2, VezoApiFieldKind::U16},
    {74, 4, VezoApiFieldKind::U32},
};
constexpr VezoApiField kWaveFileDataFields[] = {
    {24, 4, VezoApiFieldKind::U32},
};
constexpr std::span<const VezoApiField> kAbortDownloadCommandFields{};
constexpr VezoApiField kWaveChunkIndicationFields[] = {
    {24, 2, VezoApiFieldKind::U16},
    {28, 4, VezoApiFieldKind::U32},
};

void InitialiseFixedInfosRequest(void* message) {
    VezoApiInitFixedInfosRequest(*static_cast<VezoApiFixedInfosRequest*>(message), 0);
}
void InitialiseVariableInfosRequest(void* message) {
    VezoApiInitVariableInfosRequest(*static_cast<VezoApiVariableInfosRequest*>(message), 0);
}
void InitialiseHostAliveRequest(void* message) {
    VezoApiInitHostAliveRequest(*static_cast<VezoApiHostAliveRequest*>(message));
}
void InitialiseFixedInfosResponse(void* message) {
    VezoApiInitFixedInfosResponse(*static_cast<VezoApiFixedInfosResponse*>(message));
}
void InitialiseVariableInfosResponse(void* message) {
    VezoApiInitVariableInfosResponse(*static_cast<VezoApiVariableInfosResponse*>(message));
}
void InitialiseHostAliveResponse(void* message) {
    VezoApiInitHostAliveResponse(*static_cast<VezoApiHostAliveResponse*>(message));
}
void InitialiseLoginRequest(void* message) {
    VezoApiInitLoginRequest(*static_cast<VezoApiLoginRequest*>(message));
}
void InitialiseLoginResponse(void* message) {
    VezoApiInitLoginResponse(*static_cast<VezoApiLoginResponse*>(message));
}
void InitialiseLogoutRequest(void* message) {
    VezoApiInitLogoutRequest(*static_cast<VezoApiLogoutRequest*>(message));
}
void InitialiseLogoutResponse(void* message) {
    VezoApiInitLogoutResponse(*static_cast<VezoApiLogoutResponse*>(message));
}
void InitialiseKeepAliveIndication(void* message) {
    VezoApiInitKeepAliveIndication(*static_cast<VezoApiKeepAliveIndication*>(message));
}
void InitialiseIdentifierNotValidIndication(void* message) {
    VezoApiInitIdentifierNotValidIndication(*static_cast<VezoApiIdentifierNotValidIndication*>(message));
}
void InitialiseBChannelResourcesIndication(void* message) {
    VezoApiInitBChannelResourcesIndication(*static_cast<VezoApiBChannelResourcesIndication*>(message));
}
void InitialiseErrorToVezoIndication(void* message) {
    VezoApiInitErrorToVezoIndication(*static_cast<VezoApiErrorToVezoIndication*>(message));
}
void InitialiseErrorToApplicationIndication(void* message) {
    VezoApiInitErrorToApplicationIndication(*static_cast<VezoApiErrorToApplicationIndication*>(message));
}
void InitialiseAnnouncementStatusRequest(void* message) {
    VezoApiInitAnnouncementStatusRequest(*static_cast<VezoApiAnnouncementStatusRequest*>(message));
}
void InitialiseAnnouncementStatusResponse(void* message) {
    VezoApiInitAnnouncementStatusResponse(*static_cast<VezoApiAnnouncementStatusResponse*>(message));
}
void InitialiseAddAnnouncementRequest(void* message) {
    VezoApiInitAddAnnouncementRequest(*static_cast<VezoApiAddAnnouncementRequest*>(message));
}
void InitialiseAddAnnouncementResponse(void* message) {
    VezoApiInitAddAnnouncementResponse(*static_cast<VezoApiAddAnnouncementResponse*>(message));
}
void InitialiseRemoveAnnouncementRequest(void* message) {
    VezoApiInitRemoveAnnouncementRequest(*static_cast<VezoApiRemoveAnnouncementRequest*>(message));
}
void InitialiseRemoveAnnouncementResponse(void* message) {
    VezoApiInitRemoveAnnouncementResponse(*static_cast<VezoApiRemoveAnnouncementResponse*>(message));
}
void InitialiseDeleteAnnouncementCommand(void* message) {
    VezoApiInitDeleteAnnouncementCommand(*static_cast<VezoApiDeleteAnnouncementCommand*>(message));
}
void InitialiseAnnouncementStatusChangeIndication(void* message) {
    VezoApiInitAnnouncementStatusChangeIndication(*static_cast<VezoApiAnnouncementStatusChangeIndication*>(message));
}
void InitialiseActivateCGroupRequest(void* message) {
    VezoApiInitActivateCGroupRequest(*static_cast<VezoApiActivateCGroupRequest*>(message));
}
void InitialiseAllocCGroupResponse(void* message) {
    VezoApiInitAllocCGroupResponse(*static_cast<VezoApiAllocCGroupResponse*>(message));
}
void InitialiseModifyCGroupRequest(void* message) {
    VezoApiInitModifyCGroupRequest(*static_cast<VezoApiModifyCGroupRequest*>(message));
}
void InitialiseModifyCGroupResponse(void* message) {
    VezoApiInitModifyCGroupResponse(*static_cast<VezoApiModifyCGroupResponse*>(message));
}
void InitialiseChangeCGroupRequest(void* message) {
    VezoApiInitChangeCGroupRequest(*static_cast<VezoApiChangeCGroupRequest*>(message));
}
void InitialiseChangeCGroupResponse(void* message) {
    VezoApiInitChangeCGroupResponse(*static_cast<VezoApiChangeCGroupResponse*>(message));
}
void InitialiseDeleteCGroupCommand(void* message) {
    VezoApiInitDeleteCGroupCommand(*static_cast<VezoApiDeleteCGroupCommand*>(message));
}
void InitialiseDeletedCGroupIndication(void* message) {
    VezoApiInitDeletedCGroupIndication(*static_cast<VezoApiDeletedCGroupIndication*>(message));
}
void InitialiseResourcesChangedIndication(void* message) {
    VezoApiInitResourcesChangedIndication(*static_cast<VezoApiResourcesChangedIndication*>(message));
}
void InitialiseOutgoingCallRequest(void* message) {
    VezoApiInitOutgoingCallRequest(*static_cast<VezoApiOutgoingCallRequest*>(message));
}
void InitialiseOutgoingCallResponse(void* message) {
    VezoApiInitOutgoingCallResponse(*static_cast<VezoApiOutgoingCallResponse*>(message));
}
void InitialiseExpandCalledNumberCommand(void* message) {
    VezoApiInitExpandCalledNumberCommand(*static_cast<VezoApiExpandCalledNumberCommand*>(message));
}
void InitialisePickUpCommand(void* message) {
    VezoApiInitPickUpCommand(*static_cast<VezoApiPickUpCommand*>(message));
}
void InitialiseDisconnectCommand(void* message) {
    VezoApiInitDisconnectCommand(*static_cast<VezoApiDisconnectCommand*>(message));
}
void InitialiseCallTransferCommand(void* message) {
    VezoApiInitCallTransferCommand(*static_cast<VezoApiCallTransferCommand*>(message));
}
void InitialiseRouteOptimizationCommand(void* message) {
    VezoApiInitRouteOptimizationCommand(*static_cast<VezoApiRouteOptimizationCommand*>(message));
}
void InitialiseNotificationCommand(void* message) {
    VezoApiInitNotificationCommand(*static_cast<VezoApiNotificationCommand*>(message));
}
void InitialiseConnectionEventIndication(void* message) {
    VezoApiInitConnectionEventIndication(*static_cast<VezoApiConnectionEventIndication*>(message));
}
void InitialiseConnectionDisconnectedIndication(void* message) {
    VezoApiInitConnectionDisconnectedIndication(*static_cast<VezoApiConnectionDisconnectedIndication*>(message));
}
void InitialiseChargingInfoIndication(void* message) {
    VezoApiInitChargingInfoIndication(*static_cast<VezoApiChargingInfoIndication*>(message));
}
void InitialiseInputIndication(void* message) {
    VezoApiInitInputIndication(*static_cast<VezoApiInputIndication*>(message));
}
void InitialisePlayReadyIndication(void* message) {
    VezoApiInitPlayReadyIndication(*static_cast<VezoApiPlayReadyIndication*>(message));
}
void InitialiseSwitchBChannelsCommand(void* message) {
    VezoApiInitSwitchBChannelsCommand(*static_cast<VezoApiSwitchBChannelsCommand*>(message));
}
void InitialiseDisconnectBChannelSwitchCommand(void* message) {
    VezoApiInitDisconnectBChannelSwitchCommand(*static_cast<VezoApiDisconnectBChannelSwitchCommand*>(message));
}
void InitialiseAddSubscriberCommand(void* message) {
    VezoApiInitAddSubscriberCommand(*static_cast<VezoApiAddSubscriberCommand*>(message));
}
void InitialiseRemoveSubscriberCommand(void* message) {
    VezoApiInitRemoveSubscriberCommand(*static_cast<VezoApiRemoveSubscriberCommand*>(message));
}
void InitialiseModifySubscriberCommand(void* message) {
    VezoApiInitModifySubscriberCommand(*static_cast<VezoApiModifySubscriberCommand*>(message));
}
void InitialisePlayToConferenceCommand(void* message) {
    VezoApiInitPlayToConferenceCommand(*static_cast<VezoApiPlayToConferenceCommand*>(message));
}
void InitialiseConferenceEventIndication(void* message) {
    VezoApiInitConferenceEventIndication(*static_cast<VezoApiConferenceEventIndication*>(message));
}
void InitialiseGetRecorderRequest(void* message) {
    VezoApiInitGetRecorderRequest(*static_cast<VezoApiGetRecorderRequest*>(message));
}
void InitialiseGetRecorderResponse(void* message) {
    VezoApiInitGetRecorderResponse(*static_cast<VezoApiGetRecorderResponse*>(message));
}
void InitialiseStartRecordRequest(void* message) {
    VezoApiInitStartRecordRequest(*static_cast<VezoApiStartRecordRequest*>(message));
}
void InitialiseStartRecordResponse(void* message) {
    VezoApiInitStartRecordResponse(*static_cast<VezoApiStartRecordResponse*>(message));
}
void InitialiseStartRecordConferenceRequest(void* message) {
    VezoApiInitStartRecordConferenceRequest(*static_cast<VezoApiStartRecordConferenceRequest*>(message));
}
void InitialiseStartRecordConferenceResponse(void* message) {
    VezoApiInitStartRecordConferenceResponse(*static_cast<VezoApiStartRecordConferenceResponse*>(message));
}
void InitialiseStopRecordCommand(void* message) {
    VezoApiInitStopRecordCommand(*static_cast<VezoApiStopRecordCommand*>(message));
}
void InitialiseReleaseRecorderCommand(void* message) {
    VezoApiInitReleaseRecorderCommand(*static_cast<VezoApiReleaseRecorderCommand*>(message));
}
void InitialiseUpDownloadRequest(void* message) {
    VezoApiInitUpDownloadRequest(*static_cast<VezoApiUpDownloadRequest*>(message));
}
void InitialiseUpDownloadResponse(void* message) {
    VezoApiInitUpDownloadResponse(*static_cast<VezoApiUpDownloadResponse*>(message));
}
void InitialiseWaveFileDownloadRequest(void* message) {
    VezoApiInitWaveFileDownloadRequest(*static_cast<VezoApiWaveFileDownloadRequest*>(message));
}
void InitialiseWaveFileDownloadResponse(void* message) {
    VezoApiInitWaveFileDownloadResponse(*static_cast<VezoApiWaveFileDownloadResponse*>(message));
}
void InitialiseWaveFileUploadRequest(void* message) {
    VezoApiInitWaveFileUploadRequest(*static_cast<VezoApiWaveFileUploadRequest*>(message));
}
void InitialiseWaveFileUploadResponse(void* message) {
    VezoApiInitWaveFileUploadResponse(*static_cast<VezoApiWaveFileUploadResponse*>(message));
}
void InitialiseWaveFileData(void* message) {
    VezoApiInitWaveFileData(*static_cast<VezoApiWaveFileData*>(message));
}
void InitialiseAbortDownloadCommand(void* message) {
    VezoApiInitAbortDownloadCommand(*static_cast<VezoApiAbortDownloadCommand*>(message));
}
void InitialiseWaveChunkIndication(void* message) {
    VezoApiInitWaveChunkIndication(*static_cast<VezoApiWaveChunkIndication*>(message));
}

// Sorted by code, for the binary search of VezoApiFindType.
constexpr VezoApiMessageType kTypes[] = {
    {0x00000100, "Request: Fixed Infos", 26, VezoApiShape::Fixed, 0, 0,
     kFixedInfosRequestFields, std::span<const VezoApiField>{}, InitialiseFixedInfosRequest},
    {0x00000101, "Request: Variable Infos", 26, VezoApiShape::Fixed, 0, 0,
     kVariableInfosRequestFields, std::span<const VezoApiField>{}, InitialiseVariableInfosRequest},
    {0x00000104, "Request: Host alive", 24, VezoApiShape::Fixed, 0, 0,
     kHostAliveRequestFields, std::span<const VezoApiField>{}, InitialiseHostAliveRequest},
    {0x00000200, "Request: Login", 96, VezoApiShape::Fixed, 0, 0,
     kLoginRequestFields, std::span<const VezoApiField>{}, InitialiseLoginRequest},
    {0x00000201, "Request: Logout", 24, VezoApiShape::Fixed, 0, 0,
     kLogoutRequestFields, std::span<const VezoApiField>{}, InitialiseLogoutRequest},
    {0x00000300, "Request: Anouncement Status", 26, VezoApiShape::Fixed, 0, 0,
     kAnnouncementStatusRequestFields, std::span<const VezoApiField>{}, InitialiseAnnouncementStatusRequest},
    {0x00000302, "Request: Add Anouncement", 60, VezoApiShape::Fixed, 0, 0,
     kAddAnnouncementRequestFields, std::span<const VezoApiField>{}, InitialiseAddAnnouncementRequest},
    {0x00000303, "Request: Remove Anouncement", 26, VezoApiShape::Fixed, 0, 0,
     kRemoveAnnouncementRequestFields, std::span<const VezoApiField>{}, InitialiseRemoveAnnouncementRequest},
    {0x00000400, "Request: Activate C-Group", 40, VezoApiShape::Fixed, 0, 0,
     kActivateCGroupRequestFields, std::span<const VezoApiField>{}, InitialiseActivateCGroupRequest},
    {0x00000401, "Request: Modify C-Group", 42, VezoApiShape::Fixed, 0, 0,
     kModifyCGroupRequestFields, std::span<const VezoApiField>{}, InitialiseModifyCGroupRequest},
    {0x00000500, "Request: Outgoing call", 258, VezoApiShape::Fixed, 0, 0,
     kOutgoingCallRequestFields, std::span<const VezoApiField>{}, InitialiseOutgoingCallRequest},
    {0x0000050C, "Request: Change C-Group", 32, VezoApiShape::Fixed, 0, 0,
     kChangeCGroupRequestFields, std::span<const VezoApiField>{}, InitialiseChangeCGroupRequest},
    {0x00000800, "Request: Get Recorder", 24, VezoApiShape::Fixed, 0, 0,
     kGetRecorderRequestFields, std::span<const VezoApiField>{}, InitialiseGetRecorderRequest},
    {0x00000801, "Request: Start Record", 28, VezoApiShape::Fixed, 0, 0,
     kStartRecordRequestFields, std::span<const VezoApiField>{}, InitialiseStartRecordRequest},
    {0x00000802, "Request: Start Record Conference", 28, VezoApiShape::Fixed, 0, 0,
     kStartRecordConferenceRequestFields, std::span<const VezoApiField>{}, InitialiseStartRecordConferenceRequest},
    {0x00000900, "Request: Up-/download", 24, VezoApiShape::Fixed, 0, 0,
     kUpDownloadRequestFields, std::span<const VezoApiField>{}, InitialiseUpDownloadRequest},
    {0x00000901, "Request: Wave File download", 76, VezoApiShape::Fixed, 0, 0,
     kWaveFileDownloadRequestFields, std::span<const VezoApiField>{}, InitialiseWaveFileDownloadRequest},
    {0x00000902, "Request: Wave File upload", 26, VezoApiShape::Fixed, 0, 0,
     kWaveFileUploadRequestFields, std::span<const VezoApiField>{}, InitialiseWaveFileUploadRequest},
    {0x02000304, "Command: Delete Anouncement", 26, VezoApiShape::Fixed, 0, 0,
     kDeleteAnnouncementCommandFields, std::span<const VezoApiField>{}, InitialiseDeleteAnnouncementCommand},
    {0x02000402, "Command: Delete C-Group", 28, VezoApiShape::Fixed, 0, 0,
     kDeleteCGroupCommandFields, std::span<const VezoApiField>{}, InitialiseDeleteCGroupCommand},
    {0x02000501, "Command: Expand Called Number", 52, VezoApiShape::Fixed, 0, 0,
     kExpandCalledNumberCommandFields, std::span<const VezoApiField>{}, InitialiseExpandCalledNumberCommand},
    {0x02000503, "Command: Pick Up", 128, VezoApiShape::Fixed, 0, 0,
     kPickUpCommandFields, std::span<const VezoApiField>{}, InitialisePickUpCommand},
    {0x02000504, "Command: Disconnect", 88, VezoApiShape::Fixed, 0, 0,
     kDisconnectCommandFields, std::span<const VezoApiField>{}, InitialiseDisconnectCommand},
    {0x02000506, "Command: Call Transfer", 86, VezoApiShape::Fixed, 0, 0,
     kCallTransferCommandFields, std::span<const VezoApiField>{}, InitialiseCallTransferCommand},
    {0x02000508, "Command: Route Optimization", 30, VezoApiShape::Fixed, 0, 0,
     kRouteOptimizationCommandFields, std::span<const VezoApiField>{}, InitialiseRouteOptimizationCommand},
    {0x02000509, "Command: Notification", 342, VezoApiShape::Fixed, 0, 0,
     kNotificationCommandFields, std::span<const VezoApiField>{}, InitialiseNotificationCommand},
    {0x02000600, "Command: Switch B-Channels", 36, VezoApiShape::Fixed, 0, 0,
     kSwitchBChannelsCommandFields, std::span<const VezoApiField>{}, InitialiseSwitchBChannelsCommand},
    {0x02000601, "Command: Disconnect B-Channel Switch", 30, VezoApiShape::Fixed, 0, 0,
     kDisconnectBChannelSwitchCommandFields, std::span<const VezoApiField>{}, InitialiseDisconnectBChannelSwitchCommand},
    {0x02000700, "Command: Add Subscriber to Conference", 36, VezoApiShape::Fixed, 0, 0,
     kAddSubscriberCommandFields, std::span<const VezoApiField>{}, InitialiseAddSubscriberCommand},
    {0x02000701, "Command: Remove Subscriber from Conference", 28, VezoApiShape::Fixed, 0, 0,
     kRemoveSubscriberCommandFields, std::span<const VezoApiField>{}, InitialiseRemoveSubscriberCommand},
    {0x02000702, "Command: Modify Subscriber Conferencemode", 34, VezoApiShape::Fixed, 0, 0,
     kModifySubscriberCommandFields, std::span<const VezoApiField>{}, InitialiseModifySubscriberCommand},
    {0x02000704, "Command: Play to Conference", 66, VezoApiShape::Fixed, 0, 0,
     kPlayToConferenceCommandFields, std::span<const VezoApiField>{}, InitialisePlayToConferenceCommand},
    {0x02000802, "Command: Stop Record", 28, VezoApiShape::Fixed, 0, 0,
     kStopRecordCommandFields, std::span<const VezoApiField>{}, InitialiseStopRecordCommand},
    {0x02000803, "Command: Release Recorder", 26, VezoApiShape::Fixed, 0, 0,
     kReleaseRecorderCommandFields, std::span<const VezoApiField>{}, InitialiseReleaseRecorderCommand},
    {0x02000901, "Download: WaveFile", 28, VezoApiShape::Data, 24, 1,
     kWaveFileDataFields, std::span<const VezoApiField>{}, InitialiseWaveFileData},
    {0x02000902, "Command: Abort Download", 24, VezoApiShape::Fixed, 0, 0,
     kAbortDownloadCommandFields, std::span<const VezoApiField>{}, InitialiseAbortDownloadCommand},
    {0x03000000, "Indication: ERROR to Vezo", 24, VezoApiShape::Error, 0, 0,
     kErrorToVezoIndicationFields, std::span<const VezoApiField>{}, InitialiseErrorToVezoIndication},
    {0x03000103, "Indication: Keep Alive", 24, VezoApiShape::Fixed, 0, 0,
     kKeepAliveIndicationFields, std::span<const VezoApiField>{}, InitialiseKeepAliveIndication},
    {0x81000100, "Response: Fixed Infos", 598, VezoApiShape::Counted, 596, 34,
     kFixedInfosResponseFields, kFixedInfosEntryFields, InitialiseFixedInfosResponse},
    {0x81000101, "Response: Variable Infos", 160, VezoApiShape::Counted, 158, 72,
     kVariableInfosResponseFields, kVariableInfosEntryFields, InitialiseVariableInfosResponse},
    {0x81000104, "Response: Host alive", 50, VezoApiShape::Fixed, 0, 0,
     kHostAliveResponseFields, std::span<const VezoApiField>{}, InitialiseHostAliveResponse},
    {0x81000200, "Response: Login", 26, VezoApiShape::Fixed, 0, 0,
     kLoginResponseFields, std::span<const VezoApiField>{}, InitialiseLoginResponse},
    {0x81000201, "Response: Logout", 24, VezoApiShape::Fixed, 0, 0,
     kLogoutResponseFields, std::span<const VezoApiField>{}, InitialiseLogoutResponse},
    {0x81000300, "Response: Anouncement Status", 26, VezoApiShape::Counted, 24, 68,
     kAnnouncementStatusResponseFields, kAnnouncementEntryFields, InitialiseAnnouncementStatusResponse},
    {0x81000302, "Response: Add Anouncement", 28, VezoApiShape::Fixed, 0, 0,
     kAddAnnouncementResponseFields, std::span<const VezoApiField>{}, InitialiseAddAnnouncementResponse},
    {0x81000303, "Response: Remove Anouncement", 28, VezoApiShape::Fixed, 0, 0,
     kRemoveAnnouncementResponseFields, std::span<const VezoApiField>{}, InitialiseRemoveAnnouncementResponse},
    {0x81000400, "Response: Alloc C-Group", 40, VezoApiShape::Fixed, 0, 0,
     kAllocCGroupResponseFields, std::span<const VezoApiField>{}, InitialiseAllocCGroupResponse},
    {0x81000401, "Response: Modify C-Group", 40, VezoApiShape::Fixed, 0, 0,
     kModifyCGroupResponseFields, std::span<const VezoApiField>{}, InitialiseModifyCGroupResponse},
    {0x81000500, "Response: Outgoing Call", 34, VezoApiShape::Fixed, 0, 0,
     kOutgoingCallResponseFields, std::span<const VezoApiField>{}, InitialiseOutgoingCallResponse},
    {0x8100050C, "Response: Change C-Group assignment", 34, VezoApiShape::Fixed, 0, 0,
     kChangeCGroupResponseFields, std::span<const VezoApiField>{}, InitialiseChangeCGroupResponse},
    {0x81000800, "Response: Get Recorder", 26, VezoApiShape::Fixed, 0, 0,
     kGetRecorderResponseFields, std::span<const VezoApiField>{}, InitialiseGetRecorderResponse},
    {0x81000801, "Response: Start Record", 26, VezoApiShape::Fixed, 0, 0,
     kStartRecordResponseFields, std::span<const VezoApiField>{}, InitialiseStartRecordResponse},
    {0x81000802, "Response: Start Record Conference", 26, VezoApiShape::Fixed, 0, 0,
     kStartRecordConferenceResponseFields, std::span<const VezoApiField>{}, InitialiseStartRecordConferenceResponse},
    {0x81000900, "Response: Up-/download request", 28, VezoApiShape::Fixed, 0, 0,
     kUpDownloadResponseFields, std::span<const VezoApiField>{}, InitialiseUpDownloadResponse},
    {0x81000901, "Response: Wave File download", 26, VezoApiShape::Fixed, 0, 0,
     kWaveFileDownloadResponseFields, std::span<const VezoApiField>{}, InitialiseWaveFileDownloadResponse},
    {0x81000902, "Response: Wave File upload", 78, VezoApiShape::Fixed, 0, 0,
     kWaveFileUploadResponseFields, std::span<const VezoApiField>{}, InitialiseWaveFileUploadResponse},
    {0x83000000, "Indication: ERROR to Application", 24, VezoApiShape::Error, 0, 0,
     kErrorToApplicationIndicationFields, std::span<const VezoApiField>{}, InitialiseErrorToApplicationIndication},
    {0x83000001, "Indication: Identifier not valid", 32, VezoApiShape::Fixed, 0, 0,
     kIdentifierNotValidIndicationFields, std::span<const VezoApiField>{}, InitialiseIdentifierNotValidIndication},
    {0x83000102, "Indication: B-Channel Resources changed", 68, VezoApiShape::Counted, 66, 16,
     kBChannelResourcesIndicationFields, kBChannelResourcesEntryFields, InitialiseBChannelResourcesIndication},
    {0x83000301, "Indication: Anouncement Statuschange", 92, VezoApiShape::Fixed, 0, 0,
     kAnnouncementStatusChangeIndicationFields, std::span<const VezoApiField>{}, InitialiseAnnouncementStatusChangeIndication},
    {0x83000402, "Indication: Deleted C-Group", 26, VezoApiShape::Fixed, 0, 0,
     kDeletedCGroupIndicationFields, std::span<const VezoApiField>{}, InitialiseDeletedCGroupIndication},
    {0x83000403, "Indication: Resources Changed", 30, VezoApiShape::Fixed, 0, 0,
     kResourcesChangedIndicationFields, std::span<const VezoApiField>{}, InitialiseResourcesChangedIndication},
    {0x83000502, "Indication: Connection Event", 240, VezoApiShape::Fixed, 0, 0,
     kConnectionEventIndicationFields, std::span<const VezoApiField>{}, InitialiseConnectionEventIndication},
    {0x83000505, "Indication: Connection Disconnected", 32, VezoApiShape::Fixed, 0, 0,
     kConnectionDisconnectedIndicationFields, std::span<const VezoApiField>{}, InitialiseConnectionDisconnectedIndication},
    {0x83000507, "Indication: Charging Info", 38, VezoApiShape::Fixed, 0, 0,
     kChargingInfoIndicationFields, std::span<const VezoApiField>{}, InitialiseChargingInfoIndication},
    {0x8300050A, "Indication: Input or end of phase", 64, VezoApiShape::Fixed, 0, 0,
     kInputIndicationFields, std::span<const VezoApiField>{}, InitialiseInputIndication},
    {0x8300050B, "Indication: Play Ready", 32, VezoApiShape::Fixed, 0, 0,
     kPlayReadyIndicationFields, std::span<const VezoApiField>{}, InitialisePlayReadyIndication},
    {0x83000703, "Indication: Conference Event", 30, VezoApiShape::Fixed, 0, 0,
     kConferenceEventIndicationFields, std::span<const VezoApiField>{}, InitialiseConferenceEventIndication},
    {0x83000902, "Indication: Wave Chunk", 32, VezoApiShape::Data, 28, 1,
     kWaveChunkIndicationFields, std::span<const VezoApiField>{}, InitialiseWaveChunkIndication},
};
static_assert(std::size(kTypes) == 69);

} // namespace

std::span<const VezoApiMessageType> VezoApiMessageTypes() {
    return kTypes;
}

void VezoApiInitAnnouncementEntry(VezoApiAnnouncementEntry& entry) {
    std::memset(&entry, 0, sizeof entry);
}

void VezoApiInitFixedInfosRequest(VezoApiFixedInfosRequest& message, std::uint8_t kind) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiFixedInfosRequest::kCode;
    message.header.length = VezoApiFixedInfosRequest::kFixedSize;
    message.kind = kind;
}

bool VezoApiConvertFixedInfosRequest(VezoApiFixedInfosRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiFixedInfosRequest::kCode), &message, held, direction);
}

void VezoApiInitVariableInfosRequest(VezoApiVariableInfosRequest& message, std::uint8_t kind) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiVariableInfosRequest::kCode;
    message.header.length = VezoApiVariableInfosRequest::kFixedSize;
    message.kind = kind;
}

bool VezoApiConvertVariableInfosRequest(VezoApiVariableInfosRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiVariableInfosRequest::kCode), &message, held, direction);
}

void VezoApiInitHostAliveRequest(VezoApiHostAliveRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiHostAliveRequest::kCode;
    message.header.length = VezoApiHostAliveRequest::kFixedSize;
}

bool VezoApiConvertHostAliveRequest(VezoApiHostAliveRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiHostAliveRequest::kCode), &message, held, direction);
}

void VezoApiInitFixedInfosResponse(VezoApiFixedInfosResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiFixedInfosResponse::kCode;
    message.header.length = VezoApiFixedInfosResponse::kFixedSize;
    std::memcpy(message.protocolVersion, "VEZO-API-12", 12);
}

bool VezoApiConvertFixedInfosResponse(VezoApiFixedInfosResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiFixedInfosResponse::kCode), &message, held, direction);
}

void VezoApiInitVariableInfosResponse(VezoApiVariableInfosResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiVariableInfosResponse::kCode;
    message.header.length = VezoApiVariableInfosResponse::kFixedSize;
    std::memcpy(message.protocolVersion, "VEZO-API-12", 12);
}

bool VezoApiConvertVariableInfosResponse(VezoApiVariableInfosResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiVariableInfosResponse::kCode), &message, held, direction);
}

void VezoApiInitHostAliveResponse(VezoApiHostAliveResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiHostAliveResponse::kCode;
    message.header.length = VezoApiHostAliveResponse::kFixedSize;
}

bool VezoApiConvertHostAliveResponse(VezoApiHostAliveResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiHostAliveResponse::kCode), &message, held, direction);
}

void VezoApiInitLoginRequest(VezoApiLoginRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiLoginRequest::kCode;
    message.header.length = VezoApiLoginRequest::kFixedSize;
    std::memcpy(message.protocolVersion, "VEZO-API-12", 12);
}

bool VezoApiConvertLoginRequest(VezoApiLoginRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiLoginRequest::kCode), &message, held, direction);
}

void VezoApiInitLoginResponse(VezoApiLoginResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiLoginResponse::kCode;
    message.header.length = VezoApiLoginResponse::kFixedSize;
}

bool VezoApiConvertLoginResponse(VezoApiLoginResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiLoginResponse::kCode), &message, held, direction);
}

void VezoApiInitLogoutRequest(VezoApiLogoutRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiLogoutRequest::kCode;
    message.header.length = VezoApiLogoutRequest::kFixedSize;
}

bool VezoApiConvertLogoutRequest(VezoApiLogoutRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiLogoutRequest::kCode), &message, held, direction);
}

void VezoApiInitLogoutResponse(VezoApiLogoutResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiLogoutResponse::kCode;
    message.header.length = VezoApiLogoutResponse::kFixedSize;
}

bool VezoApiConvertLogoutResponse(VezoApiLogoutResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiLogoutResponse::kCode), &message, held, direction);
}

void VezoApiInitKeepAliveIndication(VezoApiKeepAliveIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiKeepAliveIndication::kCode;
    message.header.length = VezoApiKeepAliveIndication::kFixedSize;
}

bool VezoApiConvertKeepAliveIndication(VezoApiKeepAliveIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiKeepAliveIndication::kCode), &message, held, direction);
}

void VezoApiInitIdentifierNotValidIndication(VezoApiIdentifierNotValidIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiIdentifierNotValidIndication::kCode;
    message.header.length = VezoApiIdentifierNotValidIndication::kFixedSize;
    message.word24 = 0xFFFF;
    message.word26 = 0xFFFF;
    message.word28 = 0xFFFF;
    message.word30 = 0xFFFF;
}

bool VezoApiConvertIdentifierNotValidIndication(VezoApiIdentifierNotValidIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiIdentifierNotValidIndication::kCode), &message, held, direction);
}

void VezoApiInitBChannelResourcesIndication(VezoApiBChannelResourcesIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiBChannelResourcesIndication::kCode;
    message.header.length = VezoApiBChannelResourcesIndication::kFixedSize;
}

bool VezoApiConvertBChannelResourcesIndication(VezoApiBChannelResourcesIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiBChannelResourcesIndication::kCode), &message, held, direction);
}

void VezoApiInitErrorToVezoIndication(VezoApiErrorToVezoIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiErrorToVezoIndication::kCode;
    message.header.length = VezoApiErrorToVezoIndication::kFixedSize;
    message.header.reference = ~std::uint64_t{0};
    message.header.secondReference = ~std::uint64_t{0};
}

bool VezoApiConvertErrorToVezoIndication(VezoApiErrorToVezoIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiErrorToVezoIndication::kCode), &message, held, direction);
}

void VezoApiInitErrorToApplicationIndication(VezoApiErrorToApplicationIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiErrorToApplicationIndication::kCode;
    message.header.length = VezoApiErrorToApplicationIndication::kFixedSize;
    message.header.reference = ~std::uint64_t{0};
    message.header.secondReference = ~std::uint64_t{0};
}

bool VezoApiConvertErrorToApplicationIndication(VezoApiErrorToApplicationIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiErrorToApplicationIndication::kCode), &message, held, direction);
}

void VezoApiInitAnnouncementStatusRequest(VezoApiAnnouncementStatusRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAnnouncementStatusRequest::kCode;
    message.header.length = VezoApiAnnouncementStatusRequest::kFixedSize;
}

bool VezoApiConvertAnnouncementStatusRequest(VezoApiAnnouncementStatusRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAnnouncementStatusRequest::kCode), &message, held, direction);
}

void VezoApiInitAnnouncementStatusResponse(VezoApiAnnouncementStatusResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAnnouncementStatusResponse::kCode;
    message.header.length = VezoApiAnnouncementStatusResponse::kFixedSize;
}

bool VezoApiConvertAnnouncementStatusResponse(VezoApiAnnouncementStatusResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAnnouncementStatusResponse::kCode), &message, held, direction);
}

void VezoApiInitAddAnnouncementRequest(VezoApiAddAnnouncementRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAddAnnouncementRequest::kCode;
    message.header.length = VezoApiAddAnnouncementRequest::kFixedSize;
}

bool VezoApiConvertAddAnnouncementRequest(VezoApiAddAnnouncementRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAddAnnouncementRequest::kCode), &message, held, direction);
}

void VezoApiInitAddAnnouncementResponse(VezoApiAddAnnouncementResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAddAnnouncementResponse::kCode;
    message.header.length = VezoApiAddAnnouncementResponse::kFixedSize;
}

bool VezoApiConvertAddAnnouncementResponse(VezoApiAddAnnouncementResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAddAnnouncementResponse::kCode), &message, held, direction);
}

void VezoApiInitRemoveAnnouncementRequest(VezoApiRemoveAnnouncementRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiRemoveAnnouncementRequest::kCode;
    message.header.length = VezoApiRemoveAnnouncementRequest::kFixedSize;
}

bool VezoApiConvertRemoveAnnouncementRequest(VezoApiRemoveAnnouncementRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiRemoveAnnouncementRequest::kCode), &message, held, direction);
}

void VezoApiInitRemoveAnnouncementResponse(VezoApiRemoveAnnouncementResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiRemoveAnnouncementResponse::kCode;
    message.header.length = VezoApiRemoveAnnouncementResponse::kFixedSize;
}

bool VezoApiConvertRemoveAnnouncementResponse(VezoApiRemoveAnnouncementResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiRemoveAnnouncementResponse::kCode), &message, held, direction);
}

void VezoApiInitDeleteAnnouncementCommand(VezoApiDeleteAnnouncementCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiDeleteAnnouncementCommand::kCode;
    message.header.length = VezoApiDeleteAnnouncementCommand::kFixedSize;
}

bool VezoApiConvertDeleteAnnouncementCommand(VezoApiDeleteAnnouncementCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiDeleteAnnouncementCommand::kCode), &message, held, direction);
}

void VezoApiInitAnnouncementStatusChangeIndication(VezoApiAnnouncementStatusChangeIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAnnouncementStatusChangeIndication::kCode;
    message.header.length = VezoApiAnnouncementStatusChangeIndication::kFixedSize;
}

bool VezoApiConvertAnnouncementStatusChangeIndication(VezoApiAnnouncementStatusChangeIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAnnouncementStatusChangeIndication::kCode), &message, held, direction);
}

void VezoApiInitActivateCGroupRequest(VezoApiActivateCGroupRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiActivateCGroupRequest::kCode;
    message.header.length = VezoApiActivateCGroupRequest::kFixedSize;
}

bool VezoApiConvertActivateCGroupRequest(VezoApiActivateCGroupRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiActivateCGroupRequest::kCode), &message, held, direction);
}

void VezoApiInitAllocCGroupResponse(VezoApiAllocCGroupResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAllocCGroupResponse::kCode;
    message.header.length = VezoApiAllocCGroupResponse::kFixedSize;
}

bool VezoApiConvertAllocCGroupResponse(VezoApiAllocCGroupResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAllocCGroupResponse::kCode), &message, held, direction);
}

void VezoApiInitModifyCGroupRequest(VezoApiModifyCGroupRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiModifyCGroupRequest::kCode;
    message.header.length = VezoApiModifyCGroupRequest::kFixedSize;
}

bool VezoApiConvertModifyCGroupRequest(VezoApiModifyCGroupRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiModifyCGroupRequest::kCode), &message, held, direction);
}

void VezoApiInitModifyCGroupResponse(VezoApiModifyCGroupResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiModifyCGroupResponse::kCode;
    message.header.length = VezoApiModifyCGroupResponse::kFixedSize;
}

bool VezoApiConvertModifyCGroupResponse(VezoApiModifyCGroupResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiModifyCGroupResponse::kCode), &message, held, direction);
}

void VezoApiInitChangeCGroupRequest(VezoApiChangeCGroupRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiChangeCGroupRequest::kCode;
    message.header.length = VezoApiChangeCGroupRequest::kFixedSize;
}

bool VezoApiConvertChangeCGroupRequest(VezoApiChangeCGroupRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiChangeCGroupRequest::kCode), &message, held, direction);
}

void VezoApiInitChangeCGroupResponse(VezoApiChangeCGroupResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiChangeCGroupResponse::kCode;
    message.header.length = VezoApiChangeCGroupResponse::kFixedSize;
}

bool VezoApiConvertChangeCGroupResponse(VezoApiChangeCGroupResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiChangeCGroupResponse::kCode), &message, held, direction);
}

void VezoApiInitDeleteCGroupCommand(VezoApiDeleteCGroupCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiDeleteCGroupCommand::kCode;
    message.header.length = VezoApiDeleteCGroupCommand::kFixedSize;
}

bool VezoApiConvertDeleteCGroupCommand(VezoApiDeleteCGroupCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiDeleteCGroupCommand::kCode), &message, held, direction);
}

void VezoApiInitDeletedCGroupIndication(VezoApiDeletedCGroupIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiDeletedCGroupIndication::kCode;
    message.header.length = VezoApiDeletedCGroupIndication::kFixedSize;
}

bool VezoApiConvertDeletedCGroupIndication(VezoApiDeletedCGroupIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiDeletedCGroupIndication::kCode), &message, held, direction);
}

void VezoApiInitResourcesChangedIndication(VezoApiResourcesChangedIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiResourcesChangedIndication::kCode;
    message.header.length = VezoApiResourcesChangedIndication::kFixedSize;
}

bool VezoApiConvertResourcesChangedIndication(VezoApiResourcesChangedIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiResourcesChangedIndication::kCode), &message, held, direction);
}

void VezoApiInitOutgoingCallRequest(VezoApiOutgoingCallRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiOutgoingCallRequest::kCode;
    message.header.length = VezoApiOutgoingCallRequest::kFixedSize;
    for (std::size_t i = 0; i < 16; ++i) {
        message.word184[i] = 0xFFFF;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        message.word216[i] = 0xFFFF;
    }
}

bool VezoApiConvertOutgoingCallRequest(VezoApiOutgoingCallRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiOutgoingCallRequest::kCode), &message, held, direction);
}

void VezoApiInitOutgoingCallResponse(VezoApiOutgoingCallResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiOutgoingCallResponse::kCode;
    message.header.length = VezoApiOutgoingCallResponse::kFixedSize;
}

bool VezoApiConvertOutgoingCallResponse(VezoApiOutgoingCallResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiOutgoingCallResponse::kCode), &message, held, direction);
}

void VezoApiInitExpandCalledNumberCommand(VezoApiExpandCalledNumberCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiExpandCalledNumberCommand::kCode;
    message.header.length = VezoApiExpandCalledNumberCommand::kFixedSize;
}

bool VezoApiConvertExpandCalledNumberCommand(VezoApiExpandCalledNumberCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiExpandCalledNumberCommand::kCode), &message, held, direction);
}

void VezoApiInitPickUpCommand(VezoApiPickUpCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiPickUpCommand::kCode;
    message.header.length = VezoApiPickUpCommand::kFixedSize;
    for (std::size_t i = 0; i < 16; ++i) {
        message.word92[i] = 0xFFFF;
    }
}

bool VezoApiConvertPickUpCommand(VezoApiPickUpCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiPickUpCommand::kCode), &message, held, direction);
}

void VezoApiInitDisconnectCommand(VezoApiDisconnectCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiDisconnectCommand::kCode;
    message.header.length = VezoApiDisconnectCommand::kFixedSize;
}

bool VezoApiConvertDisconnectCommand(VezoApiDisconnectCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiDisconnectCommand::kCode), &message, held, direction);
}

void VezoApiInitCallTransferCommand(VezoApiCallTransferCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiCallTransferCommand::kCode;
    message.header.length = VezoApiCallTransferCommand::kFixedSize;
}

bool VezoApiConvertCallTransferCommand(VezoApiCallTransferCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiCallTransferCommand::kCode), &message, held, direction);
}

void VezoApiInitRouteOptimizationCommand(VezoApiRouteOptimizationCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiRouteOptimizationCommand::kCode;
    message.header.length = VezoApiRouteOptimizationCommand::kFixedSize;
}

bool VezoApiConvertRouteOptimizationCommand(VezoApiRouteOptimizationCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiRouteOptimizationCommand::kCode), &message, held, direction);
}

void VezoApiInitNotificationCommand(VezoApiNotificationCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiNotificationCommand::kCode;
    message.header.length = VezoApiNotificationCommand::kFixedSize;
    message.word30 = 0xFFFF;
    for (std::size_t i = 0; i < 16; ++i) {
        message.list[i] = 0xFFFF;
    }
}

bool VezoApiConvertNotificationCommand(VezoApiNotificationCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiNotificationCommand::kCode), &message, held, direction);
}

void VezoApiInitConnectionEventIndication(VezoApiConnectionEventIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiConnectionEventIndication::kCode;
    message.header.length = VezoApiConnectionEventIndication::kFixedSize;
}

bool VezoApiConvertConnectionEventIndication(VezoApiConnectionEventIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiConnectionEventIndication::kCode), &message, held, direction);
}

void VezoApiInitConnectionDisconnectedIndication(VezoApiConnectionDisconnectedIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiConnectionDisconnectedIndication::kCode;
    message.header.length = VezoApiConnectionDisconnectedIndication::kFixedSize;
}

bool VezoApiConvertConnectionDisconnectedIndication(VezoApiConnectionDisconnectedIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiConnectionDisconnectedIndication::kCode), &message, held, direction);
}

void VezoApiInitChargingInfoIndication(VezoApiChargingInfoIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiChargingInfoIndication::kCode;
    message.header.length = VezoApiChargingInfoIndication::kFixedSize;
}

bool VezoApiConvertChargingInfoIndication(VezoApiChargingInfoIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiChargingInfoIndication::kCode), &message, held, direction);
}

void VezoApiInitInputIndication(VezoApiInputIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiInputIndication::kCode;
    message.header.length = VezoApiInputIndication::kFixedSize;
}

bool VezoApiConvertInputIndication(VezoApiInputIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiInputIndication::kCode), &message, held, direction);
}

void VezoApiInitPlayReadyIndication(VezoApiPlayReadyIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiPlayReadyIndication::kCode;
    message.header.length = VezoApiPlayReadyIndication::kFixedSize;
}

bool VezoApiConvertPlayReadyIndication(VezoApiPlayReadyIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiPlayReadyIndication::kCode), &message, held, direction);
}

void VezoApiInitSwitchBChannelsCommand(VezoApiSwitchBChannelsCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiSwitchBChannelsCommand::kCode;
    message.header.length = VezoApiSwitchBChannelsCommand::kFixedSize;
    message.byte33 = 1;
    message.byte34 = 1;
}

bool VezoApiConvertSwitchBChannelsCommand(VezoApiSwitchBChannelsCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiSwitchBChannelsCommand::kCode), &message, held, direction);
}

void VezoApiInitDisconnectBChannelSwitchCommand(VezoApiDisconnectBChannelSwitchCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiDisconnectBChannelSwitchCommand::kCode;
    message.header.length = VezoApiDisconnectBChannelSwitchCommand::kFixedSize;
}

bool VezoApiConvertDisconnectBChannelSwitchCommand(VezoApiDisconnectBChannelSwitchCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiDisconnectBChannelSwitchCommand::kCode), &message, held, direction);
}

void VezoApiInitAddSubscriberCommand(VezoApiAddSubscriberCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAddSubscriberCommand::kCode;
    message.header.length = VezoApiAddSubscriberCommand::kFixedSize;
    message.byte35 = 1;
}

bool VezoApiConvertAddSubscriberCommand(VezoApiAddSubscriberCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAddSubscriberCommand::kCode), &message, held, direction);
}

void VezoApiInitRemoveSubscriberCommand(VezoApiRemoveSubscriberCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiRemoveSubscriberCommand::kCode;
    message.header.length = VezoApiRemoveSubscriberCommand::kFixedSize;
}

bool VezoApiConvertRemoveSubscriberCommand(VezoApiRemoveSubscriberCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiRemoveSubscriberCommand::kCode), &message, held, direction);
}

void VezoApiInitModifySubscriberCommand(VezoApiModifySubscriberCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiModifySubscriberCommand::kCode;
    message.header.length = VezoApiModifySubscriberCommand::kFixedSize;
}

bool VezoApiConvertModifySubscriberCommand(VezoApiModifySubscriberCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiModifySubscriberCommand::kCode), &message, held, direction);
}

void VezoApiInitPlayToConferenceCommand(VezoApiPlayToConferenceCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiPlayToConferenceCommand::kCode;
    message.header.length = VezoApiPlayToConferenceCommand::kFixedSize;
    for (std::size_t i = 0; i < 16; ++i) {
        message.word28[i] = 0xFFFF;
    }
}

bool VezoApiConvertPlayToConferenceCommand(VezoApiPlayToConferenceCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiPlayToConferenceCommand::kCode), &message, held, direction);
}

void VezoApiInitConferenceEventIndication(VezoApiConferenceEventIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiConferenceEventIndication::kCode;
    message.header.length = VezoApiConferenceEventIndication::kFixedSize;
}

bool VezoApiConvertConferenceEventIndication(VezoApiConferenceEventIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiConferenceEventIndication::kCode), &message, held, direction);
}

void VezoApiInitGetRecorderRequest(VezoApiGetRecorderRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiGetRecorderRequest::kCode;
    message.header.length = VezoApiGetRecorderRequest::kFixedSize;
}

bool VezoApiConvertGetRecorderRequest(VezoApiGetRecorderRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiGetRecorderRequest::kCode), &message, held, direction);
}

void VezoApiInitGetRecorderResponse(VezoApiGetRecorderResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiGetRecorderResponse::kCode;
    message.header.length = VezoApiGetRecorderResponse::kFixedSize;
}

bool VezoApiConvertGetRecorderResponse(VezoApiGetRecorderResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiGetRecorderResponse::kCode), &message, held, direction);
}

void VezoApiInitStartRecordRequest(VezoApiStartRecordRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiStartRecordRequest::kCode;
    message.header.length = VezoApiStartRecordRequest::kFixedSize;
}

bool VezoApiConvertStartRecordRequest(VezoApiStartRecordRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiStartRecordRequest::kCode), &message, held, direction);
}

void VezoApiInitStartRecordResponse(VezoApiStartRecordResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiStartRecordResponse::kCode;
    message.header.length = VezoApiStartRecordResponse::kFixedSize;
}

bool VezoApiConvertStartRecordResponse(VezoApiStartRecordResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiStartRecordResponse::kCode), &message, held, direction);
}

void VezoApiInitStartRecordConferenceRequest(VezoApiStartRecordConferenceRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiStartRecordConferenceRequest::kCode;
    message.header.length = VezoApiStartRecordConferenceRequest::kFixedSize;
}

bool VezoApiConvertStartRecordConferenceRequest(VezoApiStartRecordConferenceRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiStartRecordConferenceRequest::kCode), &message, held, direction);
}

void VezoApiInitStartRecordConferenceResponse(VezoApiStartRecordConferenceResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiStartRecordConferenceResponse::kCode;
    message.header.length = VezoApiStartRecordConferenceResponse::kFixedSize;
}

bool VezoApiConvertStartRecordConferenceResponse(VezoApiStartRecordConferenceResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiStartRecordConferenceResponse::kCode), &message, held, direction);
}

void VezoApiInitStopRecordCommand(VezoApiStopRecordCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiStopRecordCommand::kCode;
    message.header.length = VezoApiStopRecordCommand::kFixedSize;
}

bool VezoApiConvertStopRecordCommand(VezoApiStopRecordCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiStopRecordCommand::kCode), &message, held, direction);
}

void VezoApiInitReleaseRecorderCommand(VezoApiReleaseRecorderCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiReleaseRecorderCommand::kCode;
    message.header.length = VezoApiReleaseRecorderCommand::kFixedSize;
}

bool VezoApiConvertReleaseRecorderCommand(VezoApiReleaseRecorderCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiReleaseRecorderCommand::kCode), &message, held, direction);
}

void VezoApiInitUpDownloadRequest(VezoApiUpDownloadRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiUpDownloadRequest::kCode;
    message.header.length = VezoApiUpDownloadRequest::kFixedSize;
}

bool VezoApiConvertUpDownloadRequest(VezoApiUpDownloadRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiUpDownloadRequest::kCode), &message, held, direction);
}

void VezoApiInitUpDownloadResponse(VezoApiUpDownloadResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiUpDownloadResponse::kCode;
    message.header.length = VezoApiUpDownloadResponse::kFixedSize;
}

bool VezoApiConvertUpDownloadResponse(VezoApiUpDownloadResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiUpDownloadResponse::kCode), &message, held, direction);
}

void VezoApiInitWaveFileDownloadRequest(VezoApiWaveFileDownloadRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiWaveFileDownloadRequest::kCode;
    message.header.length = VezoApiWaveFileDownloadRequest::kFixedSize;
}

bool VezoApiConvertWaveFileDownloadRequest(VezoApiWaveFileDownloadRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiWaveFileDownloadRequest::kCode), &message, held, direction);
}

void VezoApiInitWaveFileDownloadResponse(VezoApiWaveFileDownloadResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiWaveFileDownloadResponse::kCode;
    message.header.length = VezoApiWaveFileDownloadResponse::kFixedSize;
}

bool VezoApiConvertWaveFileDownloadResponse(VezoApiWaveFileDownloadResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiWaveFileDownloadResponse::kCode), &message, held, direction);
}

void VezoApiInitWaveFileUploadRequest(VezoApiWaveFileUploadRequest& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiWaveFileUploadRequest::kCode;
    message.header.length = VezoApiWaveFileUploadRequest::kFixedSize;
}

bool VezoApiConvertWaveFileUploadRequest(VezoApiWaveFileUploadRequest& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiWaveFileUploadRequest::kCode), &message, held, direction);
}

void VezoApiInitWaveFileUploadResponse(VezoApiWaveFileUploadResponse& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiWaveFileUploadResponse::kCode;
    message.header.length = VezoApiWaveFileUploadResponse::kFixedSize;
}

bool VezoApiConvertWaveFileUploadResponse(VezoApiWaveFileUploadResponse& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiWaveFileUploadResponse::kCode), &message, held, direction);
}

void VezoApiInitWaveFileData(VezoApiWaveFileData& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiWaveFileData::kCode;
    message.header.length = VezoApiWaveFileData::kFixedSize;
}

bool VezoApiConvertWaveFileData(VezoApiWaveFileData& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiWaveFileData::kCode), &message, held, direction);
}

void VezoApiInitAbortDownloadCommand(VezoApiAbortDownloadCommand& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiAbortDownloadCommand::kCode;
    message.header.length = VezoApiAbortDownloadCommand::kFixedSize;
}

bool VezoApiConvertAbortDownloadCommand(VezoApiAbortDownloadCommand& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiAbortDownloadCommand::kCode), &message, held, direction);
}

void VezoApiInitWaveChunkIndication(VezoApiWaveChunkIndication& message) {
    std::memset(&message, 0, sizeof message);
    message.header.code = VezoApiWaveChunkIndication::kCode;
    message.header.length = VezoApiWaveChunkIndication::kFixedSize;
}

bool VezoApiConvertWaveChunkIndication(VezoApiWaveChunkIndication& message, std::size_t held,
    VezoApiDirection direction) {
    return VezoApiConvertType(*VezoApiFindType(VezoApiWaveChunkIndication::kCode), &message, held, direction);
}

