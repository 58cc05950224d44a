// Written by generate_vezo_api.py from vezo_api_messages.txt; do not edit.
// clang-format off
// The VEZO-API-12 messages as packed structures in host order, one a type,
// with their initialisers and converters (see vezo_api.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/providers/vezo_api/vezo_api_header.h"

struct __attribute__((packed)) VezoApiFixedInfosEntry {
    std::uint8_t reserved0[2];
    std::uint16_t word2;
    std::uint16_t word4;
    std::uint16_t word6;
    std::uint8_t reserved8[10];
    std::uint64_t qword18;
    std::uint8_t reserved26[8];
};
static_assert(sizeof(VezoApiFixedInfosEntry) == 34);

struct __attribute__((packed)) VezoApiVariableInfosEntry {
    std::uint8_t reserved0[2];
    std::uint16_t word2[10];
    std::uint8_t reserved22[50];
};
static_assert(sizeof(VezoApiVariableInfosEntry) == 72);

struct __attribute__((packed)) VezoApiBChannelResourcesEntry {
    std::uint8_t reserved0[2];
    std::uint16_t word2[7];
};
static_assert(sizeof(VezoApiBChannelResourcesEntry) == 16);

struct __attribute__((packed)) VezoApiAnnouncementEntry {
    std::uint16_t word0;
    std::uint16_t word2;
    char text4[33];
    char text37[13];
    std::uint32_t dword50;
    char text54[13];
    std::uint8_t byte67;
};
static_assert(sizeof(VezoApiAnnouncementEntry) == 68);
void VezoApiInitAnnouncementEntry(VezoApiAnnouncementEntry& entry);

// Request: Fixed Infos
struct __attribute__((packed)) VezoApiFixedInfosRequest {
    static constexpr std::uint32_t kCode = 0x00000100;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint8_t kind;
    std::uint8_t byte25;
};
static_assert(sizeof(VezoApiFixedInfosRequest) == 26);
void VezoApiInitFixedInfosRequest(VezoApiFixedInfosRequest& message, std::uint8_t kind);
[[nodiscard]] bool VezoApiConvertFixedInfosRequest(VezoApiFixedInfosRequest& message, std::size_t held,
    VezoApiDirection direction);

// Request: Variable Infos
struct __attribute__((packed)) VezoApiVariableInfosRequest {
    static constexpr std::uint32_t kCode = 0x00000101;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint8_t kind;
    std::uint8_t byte25;
};
static_assert(sizeof(VezoApiVariableInfosRequest) == 26);
void VezoApiInitVariableInfosRequest(VezoApiVariableInfosRequest& message, std::uint8_t kind);
[[nodiscard]] bool VezoApiConvertVariableInfosRequest(VezoApiVariableInfosRequest& message, std::size_t held,
    VezoApiDirection direction);

// Request: Host alive
struct __attribute__((packed)) VezoApiHostAliveRequest {
    static constexpr std::uint32_t kCode = 0x00000104;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiHostAliveRequest) == 24);
void VezoApiInitHostAliveRequest(VezoApiHostAliveRequest& message);
[[nodiscard]] bool VezoApiConvertHostAliveRequest(VezoApiHostAliveRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Fixed Infos
struct __attribute__((packed)) VezoApiFixedInfosResponse {
    static constexpr std::uint32_t kCode = 0x81000100;
    static constexpr std::size_t kFixedSize = 598;
    static constexpr std::size_t kEntrySize = 34;
    using Entry = VezoApiFixedInfosEntry;
    VezoApiHeader header;
    char protocolVersion[12];
    std::uint8_t reserved36[24];
    std::uint16_t maxBChannels;
    std::uint8_t reserved62[2];
    std::uint16_t word64;
    std::uint16_t word66;
    std::uint16_t word68;
    std::uint16_t word70;
    std::uint16_t sessionBChannels;
    std::uint16_t publicBChannels;
    char text76[520];
    std::uint16_t entryCount;
};
static_assert(sizeof(VezoApiFixedInfosResponse) == 598);
static_assert(offsetof(VezoApiFixedInfosResponse, entryCount) == 596);
static_assert(offsetof(VezoApiFixedInfosResponse, entryCount) + 2 == sizeof(VezoApiFixedInfosResponse));
static_assert(sizeof(VezoApiFixedInfosEntry) == VezoApiFixedInfosResponse::kEntrySize);
void VezoApiInitFixedInfosResponse(VezoApiFixedInfosResponse& message);
[[nodiscard]] bool VezoApiConvertFixedInfosResponse(VezoApiFixedInfosResponse& message, std::size_t held,
    VezoApiDirection direction);

// Response: Variable Infos
struct __attribute__((packed)) VezoApiVariableInfosResponse {
    static constexpr std::uint32_t kCode = 0x81000101;
    static constexpr std::size_t kFixedSize = 160;
    static constexpr std::size_t kEntrySize = 72;
    using Entry = VezoApiVariableInfosEntry;
    VezoApiHeader header;
    char protocolVersion[12];
    std::uint16_t word36[19];
    std::uint8_t reserved74[60];
    std::uint32_t dword134;
    char text138[18];
    std::uint8_t reserved156[2];
    std::uint16_t entryCount;
};
static_assert(sizeof(VezoApiVariableInfosResponse) == 160);
static_assert(offsetof(VezoApiVariableInfosResponse, entryCount) == 158);
static_assert(offsetof(VezoApiVariableInfosResponse, entryCount) + 2 == sizeof(VezoApiVariableInfosResponse));
static_assert(sizeof(VezoApiVariableInfosEntry) == VezoApiVariableInfosResponse::kEntrySize);
void VezoApiInitVariableInfosResponse(VezoApiVariableInfosResponse& message);
[[nodiscard]] bool VezoApiConvertVariableInfosResponse(VezoApiVariableInfosResponse& message, std::size_t held,
    VezoApiDirection direction);

// Response: Host alive
struct __attribute__((packed)) VezoApiHostAliveResponse {
    static constexpr std::uint32_t kCode = 0x81000104;
    static constexpr std::size_t kFixedSize = 50;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint32_t dword26;
    char text30[18];
    std::uint8_t reserved48[2];
};
static_assert(sizeof(VezoApiHostAliveResponse) == 50);
void VezoApiInitHostAliveResponse(VezoApiHostAliveResponse& message);
[[nodiscard]] bool VezoApiConvertHostAliveResponse(VezoApiHostAliveResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Login
struct __attribute__((packed)) VezoApiLoginRequest {
    static constexpr std::uint32_t kCode = 0x00000200;
    static constexpr std::size_t kFixedSize = 96;
    VezoApiHeader header;
    char protocolVersion[12];
    std::uint8_t serialNumber[6];
    char hostName[33];
    std::uint8_t sessionNumber;
    char sessionName[16];
    std::uint32_t dword92;
};
static_assert(sizeof(VezoApiLoginRequest) == 96);
void VezoApiInitLoginRequest(VezoApiLoginRequest& message);
[[nodiscard]] bool VezoApiConvertLoginRequest(VezoApiLoginRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Login
struct __attribute__((packed)) VezoApiLoginResponse {
    static constexpr std::uint32_t kCode = 0x81000200;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t cause;
};
static_assert(sizeof(VezoApiLoginResponse) == 26);
void VezoApiInitLoginResponse(VezoApiLoginResponse& message);
[[nodiscard]] bool VezoApiConvertLoginResponse(VezoApiLoginResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Logout
struct __attribute__((packed)) VezoApiLogoutRequest {
    static constexpr std::uint32_t kCode = 0x00000201;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiLogoutRequest) == 24);
void VezoApiInitLogoutRequest(VezoApiLogoutRequest& message);
[[nodiscard]] bool VezoApiConvertLogoutRequest(VezoApiLogoutRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Logout
struct __attribute__((packed)) VezoApiLogoutResponse {
    static constexpr std::uint32_t kCode = 0x81000201;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiLogoutResponse) == 24);
void VezoApiInitLogoutResponse(VezoApiLogoutResponse& message);
[[nodiscard]] bool VezoApiConvertLogoutResponse(VezoApiLogoutResponse& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Keep Alive
struct __attribute__((packed)) VezoApiKeepAliveIndication {
    static constexpr std::uint32_t kCode = 0x03000103;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiKeepAliveIndication) == 24);
void VezoApiInitKeepAliveIndication(VezoApiKeepAliveIndication& message);
[[nodiscard]] bool VezoApiConvertKeepAliveIndication(VezoApiKeepAliveIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Identifier not valid
struct __attribute__((packed)) VezoApiIdentifierNotValidIndication {
    static constexpr std::uint32_t kCode = 0x83000001;
    static constexpr std::size_t kFixedSize = 32;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint16_t word30;
};
static_assert(sizeof(VezoApiIdentifierNotValidIndication) == 32);
void VezoApiInitIdentifierNotValidIndication(VezoApiIdentifierNotValidIndication& message);
[[nodiscard]] bool VezoApiConvertIdentifierNotValidIndication(VezoApiIdentifierNotValidIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: B-Channel Resources changed
struct __attribute__((packed)) VezoApiBChannelResourcesIndication {
    static constexpr std::uint32_t kCode = 0x83000102;
    static constexpr std::size_t kFixedSize = 68;
    static constexpr std::size_t kEntrySize = 16;
    using Entry = VezoApiBChannelResourcesEntry;
    VezoApiHeader header;
    std::uint16_t word24[9];
    std::uint32_t dword42;
    char text46[18];
    std::uint8_t reserved64[2];
    std::uint16_t entryCount;
};
static_assert(sizeof(VezoApiBChannelResourcesIndication) == 68);
static_assert(offsetof(VezoApiBChannelResourcesIndication, entryCount) == 66);
static_assert(offsetof(VezoApiBChannelResourcesIndication, entryCount) + 2 == sizeof(VezoApiBChannelResourcesIndication));
static_assert(sizeof(VezoApiBChannelResourcesEntry) == VezoApiBChannelResourcesIndication::kEntrySize);
void VezoApiInitBChannelResourcesIndication(VezoApiBChannelResourcesIndication& message);
[[nodiscard]] bool VezoApiConvertBChannelResourcesIndication(VezoApiBChannelResourcesIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: ERROR to Vezo
struct __attribute__((packed)) VezoApiErrorToVezoIndication {
    static constexpr std::uint32_t kCode = 0x03000000;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiErrorToVezoIndication) == 24);
void VezoApiInitErrorToVezoIndication(VezoApiErrorToVezoIndication& message);
[[nodiscard]] bool VezoApiConvertErrorToVezoIndication(VezoApiErrorToVezoIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: ERROR to Application
struct __attribute__((packed)) VezoApiErrorToApplicationIndication {
    static constexpr std::uint32_t kCode = 0x83000000;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiErrorToApplicationIndication) == 24);
void VezoApiInitErrorToApplicationIndication(VezoApiErrorToApplicationIndication& message);
[[nodiscard]] bool VezoApiConvertErrorToApplicationIndication(VezoApiErrorToApplicationIndication& message, std::size_t held,
    VezoApiDirection direction);

// Request: Anouncement Status
struct __attribute__((packed)) VezoApiAnnouncementStatusRequest {
    static constexpr std::uint32_t kCode = 0x00000300;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint8_t reserved24[2];
};
static_assert(sizeof(VezoApiAnnouncementStatusRequest) == 26);
void VezoApiInitAnnouncementStatusRequest(VezoApiAnnouncementStatusRequest& message);
[[nodiscard]] bool VezoApiConvertAnnouncementStatusRequest(VezoApiAnnouncementStatusRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Anouncement Status
struct __attribute__((packed)) VezoApiAnnouncementStatusResponse {
    static constexpr std::uint32_t kCode = 0x81000300;
    static constexpr std::size_t kFixedSize = 26;
    static constexpr std::size_t kEntrySize = 68;
    using Entry = VezoApiAnnouncementEntry;
    VezoApiHeader header;
    std::uint16_t entryCount;
};
static_assert(sizeof(VezoApiAnnouncementStatusResponse) == 26);
static_assert(offsetof(VezoApiAnnouncementStatusResponse, entryCount) == 24);
static_assert(offsetof(VezoApiAnnouncementStatusResponse, entryCount) + 2 == sizeof(VezoApiAnnouncementStatusResponse));
static_assert(sizeof(VezoApiAnnouncementEntry) == VezoApiAnnouncementStatusResponse::kEntrySize);
void VezoApiInitAnnouncementStatusResponse(VezoApiAnnouncementStatusResponse& message);
[[nodiscard]] bool VezoApiConvertAnnouncementStatusResponse(VezoApiAnnouncementStatusResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Add Anouncement
struct __attribute__((packed)) VezoApiAddAnnouncementRequest {
    static constexpr std::uint32_t kCode = 0x00000302;
    static constexpr std::size_t kFixedSize = 60;
    VezoApiHeader header;
    std::uint16_t word24;
    char text26[33];
    std::uint8_t byte59;
};
static_assert(sizeof(VezoApiAddAnnouncementRequest) == 60);
void VezoApiInitAddAnnouncementRequest(VezoApiAddAnnouncementRequest& message);
[[nodiscard]] bool VezoApiConvertAddAnnouncementRequest(VezoApiAddAnnouncementRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Add Anouncement
struct __attribute__((packed)) VezoApiAddAnnouncementResponse {
    static constexpr std::uint32_t kCode = 0x81000302;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiAddAnnouncementResponse) == 28);
void VezoApiInitAddAnnouncementResponse(VezoApiAddAnnouncementResponse& message);
[[nodiscard]] bool VezoApiConvertAddAnnouncementResponse(VezoApiAddAnnouncementResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Remove Anouncement
struct __attribute__((packed)) VezoApiRemoveAnnouncementRequest {
    static constexpr std::uint32_t kCode = 0x00000303;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiRemoveAnnouncementRequest) == 26);
void VezoApiInitRemoveAnnouncementRequest(VezoApiRemoveAnnouncementRequest& message);
[[nodiscard]] bool VezoApiConvertRemoveAnnouncementRequest(VezoApiRemoveAnnouncementRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Remove Anouncement
struct __attribute__((packed)) VezoApiRemoveAnnouncementResponse {
    static constexpr std::uint32_t kCode = 0x81000303;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiRemoveAnnouncementResponse) == 28);
void VezoApiInitRemoveAnnouncementResponse(VezoApiRemoveAnnouncementResponse& message);
[[nodiscard]] bool VezoApiConvertRemoveAnnouncementResponse(VezoApiRemoveAnnouncementResponse& message, std::size_t held,
    VezoApiDirection direction);

// Command: Delete Anouncement
struct __attribute__((packed)) VezoApiDeleteAnnouncementCommand {
    static constexpr std::uint32_t kCode = 0x02000304;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiDeleteAnnouncementCommand) == 26);
void VezoApiInitDeleteAnnouncementCommand(VezoApiDeleteAnnouncementCommand& message);
[[nodiscard]] bool VezoApiConvertDeleteAnnouncementCommand(VezoApiDeleteAnnouncementCommand& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Anouncement Statuschange
struct __attribute__((packed)) VezoApiAnnouncementStatusChangeIndication {
    static constexpr std::uint32_t kCode = 0x83000301;
    static constexpr std::size_t kFixedSize = 92;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    char text28[33];
    char text61[13];
    char text74[13];
    std::uint8_t byte87;
    std::uint32_t dword88;
};
static_assert(sizeof(VezoApiAnnouncementStatusChangeIndication) == 92);
void VezoApiInitAnnouncementStatusChangeIndication(VezoApiAnnouncementStatusChangeIndication& message);
[[nodiscard]] bool VezoApiConvertAnnouncementStatusChangeIndication(VezoApiAnnouncementStatusChangeIndication& message, std::size_t held,
    VezoApiDirection direction);

// Request: Activate C-Group
struct __attribute__((packed)) VezoApiActivateCGroupRequest {
    static constexpr std::uint32_t kCode = 0x00000400;
    static constexpr std::size_t kFixedSize = 40;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint8_t byte28;
    std::uint8_t byte29;
    std::uint8_t byte30;
    std::uint8_t byte31;
    std::uint16_t word32;
    std::uint16_t word34;
    std::uint8_t byte36;
    std::uint8_t byte37;
    std::uint8_t byte38;
    std::uint8_t byte39;
};
static_assert(sizeof(VezoApiActivateCGroupRequest) == 40);
void VezoApiInitActivateCGroupRequest(VezoApiActivateCGroupRequest& message);
[[nodiscard]] bool VezoApiConvertActivateCGroupRequest(VezoApiActivateCGroupRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Alloc C-Group
struct __attribute__((packed)) VezoApiAllocCGroupResponse {
    static constexpr std::uint32_t kCode = 0x81000400;
    static constexpr std::size_t kFixedSize = 40;
    VezoApiHeader header;
    std::uint16_t cause;
    std::uint16_t cGroupId;
    std::uint16_t word28;
    std::uint16_t word30;
    std::uint8_t byte32;
    std::uint8_t byte33;
    std::uint16_t word34;
    std::uint16_t word36;
    std::uint8_t byte38;
    std::uint8_t byte39;
};
static_assert(sizeof(VezoApiAllocCGroupResponse) == 40);
void VezoApiInitAllocCGroupResponse(VezoApiAllocCGroupResponse& message);
[[nodiscard]] bool VezoApiConvertAllocCGroupResponse(VezoApiAllocCGroupResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Modify C-Group
struct __attribute__((packed)) VezoApiModifyCGroupRequest {
    static constexpr std::uint32_t kCode = 0x00000401;
    static constexpr std::size_t kFixedSize = 42;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint8_t byte30;
    std::uint8_t byte31;
    std::uint8_t byte32;
    std::uint8_t byte33;
    std::uint16_t word34;
    std::uint16_t word36;
    std::uint8_t byte38;
    std::uint8_t byte39;
    std::uint8_t byte40;
    std::uint8_t byte41;
};
static_assert(sizeof(VezoApiModifyCGroupRequest) == 42);
void VezoApiInitModifyCGroupRequest(VezoApiModifyCGroupRequest& message);
[[nodiscard]] bool VezoApiConvertModifyCGroupRequest(VezoApiModifyCGroupRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Modify C-Group
struct __attribute__((packed)) VezoApiModifyCGroupResponse {
    static constexpr std::uint32_t kCode = 0x81000401;
    static constexpr std::size_t kFixedSize = 40;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint16_t word30;
    std::uint8_t byte32;
    std::uint8_t byte33;
    std::uint8_t byte34;
    std::uint8_t byte35;
    std::uint16_t word36;
    std::uint16_t word38;
};
static_assert(sizeof(VezoApiModifyCGroupResponse) == 40);
void VezoApiInitModifyCGroupResponse(VezoApiModifyCGroupResponse& message);
[[nodiscard]] bool VezoApiConvertModifyCGroupResponse(VezoApiModifyCGroupResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Change C-Group
struct __attribute__((packed)) VezoApiChangeCGroupRequest {
    static constexpr std::uint32_t kCode = 0x0000050C;
    static constexpr std::size_t kFixedSize = 32;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint8_t reserved30[2];
};
static_assert(sizeof(VezoApiChangeCGroupRequest) == 32);
void VezoApiInitChangeCGroupRequest(VezoApiChangeCGroupRequest& message);
[[nodiscard]] bool VezoApiConvertChangeCGroupRequest(VezoApiChangeCGroupRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Change C-Group assignment
struct __attribute__((packed)) VezoApiChangeCGroupResponse {
    static constexpr std::uint32_t kCode = 0x8100050C;
    static constexpr std::size_t kFixedSize = 34;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint8_t reserved30[2];
    std::uint16_t word32;
};
static_assert(sizeof(VezoApiChangeCGroupResponse) == 34);
void VezoApiInitChangeCGroupResponse(VezoApiChangeCGroupResponse& message);
[[nodiscard]] bool VezoApiConvertChangeCGroupResponse(VezoApiChangeCGroupResponse& message, std::size_t held,
    VezoApiDirection direction);

// Command: Delete C-Group
struct __attribute__((packed)) VezoApiDeleteCGroupCommand {
    static constexpr std::uint32_t kCode = 0x02000402;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t cGroupId;
    std::uint8_t byte26;
    std::uint8_t byte27;
};
static_assert(sizeof(VezoApiDeleteCGroupCommand) == 28);
void VezoApiInitDeleteCGroupCommand(VezoApiDeleteCGroupCommand& message);
[[nodiscard]] bool VezoApiConvertDeleteCGroupCommand(VezoApiDeleteCGroupCommand& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Deleted C-Group
struct __attribute__((packed)) VezoApiDeletedCGroupIndication {
    static constexpr std::uint32_t kCode = 0x83000402;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t cGroupId;
};
static_assert(sizeof(VezoApiDeletedCGroupIndication) == 26);
void VezoApiInitDeletedCGroupIndication(VezoApiDeletedCGroupIndication& message);
[[nodiscard]] bool VezoApiConvertDeletedCGroupIndication(VezoApiDeletedCGroupIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Resources Changed
struct __attribute__((packed)) VezoApiResourcesChangedIndication {
    static constexpr std::uint32_t kCode = 0x83000403;
    static constexpr std::size_t kFixedSize = 30;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
};
static_assert(sizeof(VezoApiResourcesChangedIndication) == 30);
void VezoApiInitResourcesChangedIndication(VezoApiResourcesChangedIndication& message);
[[nodiscard]] bool VezoApiConvertResourcesChangedIndication(VezoApiResourcesChangedIndication& message, std::size_t held,
    VezoApiDirection direction);

// Request: Outgoing call
struct __attribute__((packed)) VezoApiOutgoingCallRequest {
    static constexpr std::uint32_t kCode = 0x00000500;
    static constexpr std::size_t kFixedSize = 258;
    VezoApiHeader header;
    std::uint16_t cGroupId;
    std::uint8_t byte26;
    std::uint8_t byte27;
    std::uint8_t byte28;
    char calledNumber[23];
    std::uint16_t word52;
    std::uint8_t byte54;
    std::uint8_t byte55;
    std::uint16_t word56;
    char callingNumber[23];
    char callingName[33];
    std::uint16_t word114;
    char text116[23];
    char text139[33];
    std::uint8_t reserved172[2];
    std::uint16_t word174;
    std::uint8_t byte176;
    std::uint8_t reserved177[5];
    std::uint16_t word182;
    std::uint16_t word184[16];
    std::uint16_t word216[16];
    std::uint16_t word248;
    std::uint8_t reserved250[2];
    std::uint8_t byte252;
    std::uint8_t byte253;
    std::uint16_t word254;
    std::uint16_t word256;
};
static_assert(sizeof(VezoApiOutgoingCallRequest) == 258);
void VezoApiInitOutgoingCallRequest(VezoApiOutgoingCallRequest& message);
[[nodiscard]] bool VezoApiConvertOutgoingCallRequest(VezoApiOutgoingCallRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Outgoing Call
struct __attribute__((packed)) VezoApiOutgoingCallResponse {
    static constexpr std::uint32_t kCode = 0x81000500;
    static constexpr std::size_t kFixedSize = 34;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t connectionId;
    std::uint16_t word28;
    std::uint8_t reserved30[2];
    std::uint16_t cause;
};
static_assert(sizeof(VezoApiOutgoingCallResponse) == 34);
void VezoApiInitOutgoingCallResponse(VezoApiOutgoingCallResponse& message);
[[nodiscard]] bool VezoApiConvertOutgoingCallResponse(VezoApiOutgoingCallResponse& message, std::size_t held,
    VezoApiDirection direction);

// Command: Expand Called Number
struct __attribute__((packed)) VezoApiExpandCalledNumberCommand {
    static constexpr std::uint32_t kCode = 0x02000501;
    static constexpr std::size_t kFixedSize = 52;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    char text28[23];
    std::uint8_t byte51;
};
static_assert(sizeof(VezoApiExpandCalledNumberCommand) == 52);
void VezoApiInitExpandCalledNumberCommand(VezoApiExpandCalledNumberCommand& message);
[[nodiscard]] bool VezoApiConvertExpandCalledNumberCommand(VezoApiExpandCalledNumberCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Pick Up
struct __attribute__((packed)) VezoApiPickUpCommand {
    static constexpr std::uint32_t kCode = 0x02000503;
    static constexpr std::size_t kFixedSize = 128;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint8_t reserved28[6];
    std::uint16_t word34;
    char text36[23];
    char text59[33];
    std::uint16_t word92[16];
    std::uint16_t word124;
    std::uint8_t reserved126[2];
};
static_assert(sizeof(VezoApiPickUpCommand) == 128);
void VezoApiInitPickUpCommand(VezoApiPickUpCommand& message);
[[nodiscard]] bool VezoApiConvertPickUpCommand(VezoApiPickUpCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Disconnect
struct __attribute__((packed)) VezoApiDisconnectCommand {
    static constexpr std::uint32_t kCode = 0x02000504;
    static constexpr std::size_t kFixedSize = 88;
    VezoApiHeader header;
    std::uint16_t cGroupId;
    std::uint16_t connectionId;
    std::uint8_t reserved28[2];
    std::uint16_t word30;
    char text32[23];
    char text55[33];
};
static_assert(sizeof(VezoApiDisconnectCommand) == 88);
void VezoApiInitDisconnectCommand(VezoApiDisconnectCommand& message);
[[nodiscard]] bool VezoApiConvertDisconnectCommand(VezoApiDisconnectCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Call Transfer
struct __attribute__((packed)) VezoApiCallTransferCommand {
    static constexpr std::uint32_t kCode = 0x02000506;
    static constexpr std::size_t kFixedSize = 86;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    char text30[23];
    char text53[33];
};
static_assert(sizeof(VezoApiCallTransferCommand) == 86);
void VezoApiInitCallTransferCommand(VezoApiCallTransferCommand& message);
[[nodiscard]] bool VezoApiConvertCallTransferCommand(VezoApiCallTransferCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Route Optimization
struct __attribute__((packed)) VezoApiRouteOptimizationCommand {
    static constexpr std::uint32_t kCode = 0x02000508;
    static constexpr std::size_t kFixedSize = 30;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
};
static_assert(sizeof(VezoApiRouteOptimizationCommand) == 30);
void VezoApiInitRouteOptimizationCommand(VezoApiRouteOptimizationCommand& message);
[[nodiscard]] bool VezoApiConvertRouteOptimizationCommand(VezoApiRouteOptimizationCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Notification
struct __attribute__((packed)) VezoApiNotificationCommand {
    static constexpr std::uint32_t kCode = 0x02000509;
    static constexpr std::size_t kFixedSize = 342;
    VezoApiHeader header;
    std::uint16_t cGroupId;
    std::uint16_t connectionId;
    std::uint16_t word28;
    std::uint16_t word30;
    std::uint16_t list[16];
    std::uint8_t byte64;
    std::uint8_t byte65;
    std::uint16_t word66;
    std::uint8_t byte68;
    std::uint8_t byte69;
    std::uint16_t word70;
    std::uint8_t byte72;
    std::uint8_t byte73;
    std::uint16_t word74;
    std::uint8_t reserved76[2];
    std::uint8_t byte78;
    std::uint8_t byte79;
    std::uint8_t byte80;
    std::uint8_t byte81;
    std::uint8_t byte82;
    std::uint8_t byte83;
    std::uint8_t byte84;
    char text[257];
};
static_assert(sizeof(VezoApiNotificationCommand) == 342);
void VezoApiInitNotificationCommand(VezoApiNotificationCommand& message);
[[nodiscard]] bool VezoApiConvertNotificationCommand(VezoApiNotificationCommand& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Connection Event
struct __attribute__((packed)) VezoApiConnectionEventIndication {
    static constexpr std::uint32_t kCode = 0x83000502;
    static constexpr std::size_t kFixedSize = 240;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t connectionId;
    std::uint8_t byte28;
    std::uint8_t connectionState;
    std::uint8_t byte30;
    char text31[23];
    std::uint8_t reserved54[2];
    std::uint16_t word56;
    std::uint8_t reserved58[8];
    std::uint16_t word66;
    char text68[23];
    char text91[33];
    std::uint16_t word124;
    char text126[23];
    char text149[33];
    std::uint16_t word182;
    char text184[23];
    char text207[33];
};
static_assert(sizeof(VezoApiConnectionEventIndication) == 240);
void VezoApiInitConnectionEventIndication(VezoApiConnectionEventIndication& message);
[[nodiscard]] bool VezoApiConvertConnectionEventIndication(VezoApiConnectionEventIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Connection Disconnected
struct __attribute__((packed)) VezoApiConnectionDisconnectedIndication {
    static constexpr std::uint32_t kCode = 0x83000505;
    static constexpr std::size_t kFixedSize = 32;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t connectionId;
    std::uint8_t released;
    std::uint8_t cause;
    std::uint8_t detailedCause;
    std::uint8_t byte31;
};
static_assert(sizeof(VezoApiConnectionDisconnectedIndication) == 32);
void VezoApiInitConnectionDisconnectedIndication(VezoApiConnectionDisconnectedIndication& message);
[[nodiscard]] bool VezoApiConvertConnectionDisconnectedIndication(VezoApiConnectionDisconnectedIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Charging Info
struct __attribute__((packed)) VezoApiChargingInfoIndication {
    static constexpr std::uint32_t kCode = 0x83000507;
    static constexpr std::size_t kFixedSize = 38;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    char text28[10];
};
static_assert(sizeof(VezoApiChargingInfoIndication) == 38);
void VezoApiInitChargingInfoIndication(VezoApiChargingInfoIndication& message);
[[nodiscard]] bool VezoApiConvertChargingInfoIndication(VezoApiChargingInfoIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Input or end of phase
struct __attribute__((packed)) VezoApiInputIndication {
    static constexpr std::uint32_t kCode = 0x8300050A;
    static constexpr std::size_t kFixedSize = 64;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t connectionId;
    std::uint16_t word28;
    std::uint8_t input[32];
    std::uint8_t reserved62[2];
};
static_assert(sizeof(VezoApiInputIndication) == 64);
void VezoApiInitInputIndication(VezoApiInputIndication& message);
[[nodiscard]] bool VezoApiConvertInputIndication(VezoApiInputIndication& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Play Ready
struct __attribute__((packed)) VezoApiPlayReadyIndication {
    static constexpr std::uint32_t kCode = 0x8300050B;
    static constexpr std::size_t kFixedSize = 32;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint8_t reserved30[2];
};
static_assert(sizeof(VezoApiPlayReadyIndication) == 32);
void VezoApiInitPlayReadyIndication(VezoApiPlayReadyIndication& message);
[[nodiscard]] bool VezoApiConvertPlayReadyIndication(VezoApiPlayReadyIndication& message, std::size_t held,
    VezoApiDirection direction);

// Command: Switch B-Channels
struct __attribute__((packed)) VezoApiSwitchBChannelsCommand {
    static constexpr std::uint32_t kCode = 0x02000600;
    static constexpr std::size_t kFixedSize = 36;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
    std::uint8_t byte30;
    std::uint8_t byte31;
    std::uint8_t byte32;
    std::uint8_t byte33;
    std::uint8_t byte34;
    std::uint8_t byte35;
};
static_assert(sizeof(VezoApiSwitchBChannelsCommand) == 36);
void VezoApiInitSwitchBChannelsCommand(VezoApiSwitchBChannelsCommand& message);
[[nodiscard]] bool VezoApiConvertSwitchBChannelsCommand(VezoApiSwitchBChannelsCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Disconnect B-Channel Switch
struct __attribute__((packed)) VezoApiDisconnectBChannelSwitchCommand {
    static constexpr std::uint32_t kCode = 0x02000601;
    static constexpr std::size_t kFixedSize = 30;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28;
};
static_assert(sizeof(VezoApiDisconnectBChannelSwitchCommand) == 30);
void VezoApiInitDisconnectBChannelSwitchCommand(VezoApiDisconnectBChannelSwitchCommand& message);
[[nodiscard]] bool VezoApiConvertDisconnectBChannelSwitchCommand(VezoApiDisconnectBChannelSwitchCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Add Subscriber to Conference
struct __attribute__((packed)) VezoApiAddSubscriberCommand {
    static constexpr std::uint32_t kCode = 0x02000700;
    static constexpr std::size_t kFixedSize = 36;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint8_t byte28;
    std::uint8_t byte29;
    std::uint8_t byte30;
    std::uint8_t byte31;
    std::uint8_t byte32;
    std::uint8_t byte33;
    std::uint8_t byte34;
    std::uint8_t byte35;
};
static_assert(sizeof(VezoApiAddSubscriberCommand) == 36);
void VezoApiInitAddSubscriberCommand(VezoApiAddSubscriberCommand& message);
[[nodiscard]] bool VezoApiConvertAddSubscriberCommand(VezoApiAddSubscriberCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Remove Subscriber from Conference
struct __attribute__((packed)) VezoApiRemoveSubscriberCommand {
    static constexpr std::uint32_t kCode = 0x02000701;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiRemoveSubscriberCommand) == 28);
void VezoApiInitRemoveSubscriberCommand(VezoApiRemoveSubscriberCommand& message);
[[nodiscard]] bool VezoApiConvertRemoveSubscriberCommand(VezoApiRemoveSubscriberCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Modify Subscriber Conferencemode
struct __attribute__((packed)) VezoApiModifySubscriberCommand {
    static constexpr std::uint32_t kCode = 0x02000702;
    static constexpr std::size_t kFixedSize = 34;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint8_t byte28;
    std::uint8_t byte29;
    std::uint8_t byte30;
    std::uint8_t byte31;
    std::uint8_t byte32;
    std::uint8_t byte33;
};
static_assert(sizeof(VezoApiModifySubscriberCommand) == 34);
void VezoApiInitModifySubscriberCommand(VezoApiModifySubscriberCommand& message);
[[nodiscard]] bool VezoApiConvertModifySubscriberCommand(VezoApiModifySubscriberCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Play to Conference
struct __attribute__((packed)) VezoApiPlayToConferenceCommand {
    static constexpr std::uint32_t kCode = 0x02000704;
    static constexpr std::size_t kFixedSize = 66;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint16_t word28[16];
    std::uint8_t reserved60[2];
    std::uint16_t word62;
    std::uint8_t reserved64[2];
};
static_assert(sizeof(VezoApiPlayToConferenceCommand) == 66);
void VezoApiInitPlayToConferenceCommand(VezoApiPlayToConferenceCommand& message);
[[nodiscard]] bool VezoApiConvertPlayToConferenceCommand(VezoApiPlayToConferenceCommand& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Conference Event
struct __attribute__((packed)) VezoApiConferenceEventIndication {
    static constexpr std::uint32_t kCode = 0x83000703;
    static constexpr std::size_t kFixedSize = 30;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint8_t reserved28[2];
};
static_assert(sizeof(VezoApiConferenceEventIndication) == 30);
void VezoApiInitConferenceEventIndication(VezoApiConferenceEventIndication& message);
[[nodiscard]] bool VezoApiConvertConferenceEventIndication(VezoApiConferenceEventIndication& message, std::size_t held,
    VezoApiDirection direction);

// Request: Get Recorder
struct __attribute__((packed)) VezoApiGetRecorderRequest {
    static constexpr std::uint32_t kCode = 0x00000800;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiGetRecorderRequest) == 24);
void VezoApiInitGetRecorderRequest(VezoApiGetRecorderRequest& message);
[[nodiscard]] bool VezoApiConvertGetRecorderRequest(VezoApiGetRecorderRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Get Recorder
struct __attribute__((packed)) VezoApiGetRecorderResponse {
    static constexpr std::uint32_t kCode = 0x81000800;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiGetRecorderResponse) == 26);
void VezoApiInitGetRecorderResponse(VezoApiGetRecorderResponse& message);
[[nodiscard]] bool VezoApiConvertGetRecorderResponse(VezoApiGetRecorderResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Start Record
struct __attribute__((packed)) VezoApiStartRecordRequest {
    static constexpr std::uint32_t kCode = 0x00000801;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiStartRecordRequest) == 28);
void VezoApiInitStartRecordRequest(VezoApiStartRecordRequest& message);
[[nodiscard]] bool VezoApiConvertStartRecordRequest(VezoApiStartRecordRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Start Record
struct __attribute__((packed)) VezoApiStartRecordResponse {
    static constexpr std::uint32_t kCode = 0x81000801;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiStartRecordResponse) == 26);
void VezoApiInitStartRecordResponse(VezoApiStartRecordResponse& message);
[[nodiscard]] bool VezoApiConvertStartRecordResponse(VezoApiStartRecordResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Start Record Conference
struct __attribute__((packed)) VezoApiStartRecordConferenceRequest {
    static constexpr std::uint32_t kCode = 0x00000802;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiStartRecordConferenceRequest) == 28);
void VezoApiInitStartRecordConferenceRequest(VezoApiStartRecordConferenceRequest& message);
[[nodiscard]] bool VezoApiConvertStartRecordConferenceRequest(VezoApiStartRecordConferenceRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Start Record Conference
struct __attribute__((packed)) VezoApiStartRecordConferenceResponse {
    static constexpr std::uint32_t kCode = 0x81000802;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiStartRecordConferenceResponse) == 26);
void VezoApiInitStartRecordConferenceResponse(VezoApiStartRecordConferenceResponse& message);
[[nodiscard]] bool VezoApiConvertStartRecordConferenceResponse(VezoApiStartRecordConferenceResponse& message, std::size_t held,
    VezoApiDirection direction);

// Command: Stop Record
struct __attribute__((packed)) VezoApiStopRecordCommand {
    static constexpr std::uint32_t kCode = 0x02000802;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint8_t reserved24[2];
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiStopRecordCommand) == 28);
void VezoApiInitStopRecordCommand(VezoApiStopRecordCommand& message);
[[nodiscard]] bool VezoApiConvertStopRecordCommand(VezoApiStopRecordCommand& message, std::size_t held,
    VezoApiDirection direction);

// Command: Release Recorder
struct __attribute__((packed)) VezoApiReleaseRecorderCommand {
    static constexpr std::uint32_t kCode = 0x02000803;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint8_t reserved24[2];
};
static_assert(sizeof(VezoApiReleaseRecorderCommand) == 26);
void VezoApiInitReleaseRecorderCommand(VezoApiReleaseRecorderCommand& message);
[[nodiscard]] bool VezoApiConvertReleaseRecorderCommand(VezoApiReleaseRecorderCommand& message, std::size_t held,
    VezoApiDirection direction);

// Request: Up-/download
struct __attribute__((packed)) VezoApiUpDownloadRequest {
    static constexpr std::uint32_t kCode = 0x00000900;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiUpDownloadRequest) == 24);
void VezoApiInitUpDownloadRequest(VezoApiUpDownloadRequest& message);
[[nodiscard]] bool VezoApiConvertUpDownloadRequest(VezoApiUpDownloadRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Up-/download request
struct __attribute__((packed)) VezoApiUpDownloadResponse {
    static constexpr std::uint32_t kCode = 0x81000900;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
};
static_assert(sizeof(VezoApiUpDownloadResponse) == 28);
void VezoApiInitUpDownloadResponse(VezoApiUpDownloadResponse& message);
[[nodiscard]] bool VezoApiConvertUpDownloadResponse(VezoApiUpDownloadResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Wave File download
struct __attribute__((packed)) VezoApiWaveFileDownloadRequest {
    static constexpr std::uint32_t kCode = 0x00000901;
    static constexpr std::size_t kFixedSize = 76;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint8_t reserved26[46];
    std::uint32_t dword72;
};
static_assert(sizeof(VezoApiWaveFileDownloadRequest) == 76);
void VezoApiInitWaveFileDownloadRequest(VezoApiWaveFileDownloadRequest& message);
[[nodiscard]] bool VezoApiConvertWaveFileDownloadRequest(VezoApiWaveFileDownloadRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Wave File download
struct __attribute__((packed)) VezoApiWaveFileDownloadResponse {
    static constexpr std::uint32_t kCode = 0x81000901;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiWaveFileDownloadResponse) == 26);
void VezoApiInitWaveFileDownloadResponse(VezoApiWaveFileDownloadResponse& message);
[[nodiscard]] bool VezoApiConvertWaveFileDownloadResponse(VezoApiWaveFileDownloadResponse& message, std::size_t held,
    VezoApiDirection direction);

// Request: Wave File upload
struct __attribute__((packed)) VezoApiWaveFileUploadRequest {
    static constexpr std::uint32_t kCode = 0x00000902;
    static constexpr std::size_t kFixedSize = 26;
    VezoApiHeader header;
    std::uint16_t word24;
};
static_assert(sizeof(VezoApiWaveFileUploadRequest) == 26);
void VezoApiInitWaveFileUploadRequest(VezoApiWaveFileUploadRequest& message);
[[nodiscard]] bool VezoApiConvertWaveFileUploadRequest(VezoApiWaveFileUploadRequest& message, std::size_t held,
    VezoApiDirection direction);

// Response: Wave File upload
struct __attribute__((packed)) VezoApiWaveFileUploadResponse {
    static constexpr std::uint32_t kCode = 0x81000902;
    static constexpr std::size_t kFixedSize = 78;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint16_t word26;
    std::uint8_t reserved28[46];
    std::uint32_t dword74;
};
static_assert(sizeof(VezoApiWaveFileUploadResponse) == 78);
void VezoApiInitWaveFileUploadResponse(VezoApiWaveFileUploadResponse& message);
[[nodiscard]] bool VezoApiConvertWaveFileUploadResponse(VezoApiWaveFileUploadResponse& message, std::size_t held,
    VezoApiDirection direction);

// Download: WaveFile
struct __attribute__((packed)) VezoApiWaveFileData {
    static constexpr std::uint32_t kCode = 0x02000901;
    static constexpr std::size_t kFixedSize = 28;
    VezoApiHeader header;
    std::uint32_t dataLength;
};
static_assert(sizeof(VezoApiWaveFileData) == 28);
static_assert(offsetof(VezoApiWaveFileData, dataLength) == 24);
void VezoApiInitWaveFileData(VezoApiWaveFileData& message);
[[nodiscard]] bool VezoApiConvertWaveFileData(VezoApiWaveFileData& message, std::size_t held,
    VezoApiDirection direction);

// Command: Abort Download
struct __attribute__((packed)) VezoApiAbortDownloadCommand {
    static constexpr std::uint32_t kCode = 0x02000902;
    static constexpr std::size_t kFixedSize = 24;
    VezoApiHeader header;
};
static_assert(sizeof(VezoApiAbortDownloadCommand) == 24);
void VezoApiInitAbortDownloadCommand(VezoApiAbortDownloadCommand& message);
[[nodiscard]] bool VezoApiConvertAbortDownloadCommand(VezoApiAbortDownloadCommand& message, std::size_t held,
    VezoApiDirection direction);

// Indication: Wave Chunk
struct __attribute__((packed)) VezoApiWaveChunkIndication {
    static constexpr std::uint32_t kCode = 0x83000902;
    static constexpr std::size_t kFixedSize = 32;
    VezoApiHeader header;
    std::uint16_t word24;
    std::uint8_t reserved26[2];
    std::uint32_t dataLength;
};
static_assert(sizeof(VezoApiWaveChunkIndication) == 32);
static_assert(offsetof(VezoApiWaveChunkIndication, dataLength) == 28);
void VezoApiInitWaveChunkIndication(VezoApiWaveChunkIndication& message);
[[nodiscard]] bool VezoApiConvertWaveChunkIndication(VezoApiWaveChunkIndication& message, std::size_t held,
    VezoApiDirection direction);

