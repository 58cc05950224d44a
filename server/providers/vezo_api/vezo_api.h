// The VEZO-API-12 message library: the 69 message types of the binary
// interface to a VEZO alarm and conference server, their display names, the
// cause texts, the byte-order conversion between host and wire, the size
// check and a few small operations on messages. It keeps no state.
//
// Received bytes are hostile until checked: every operation that reads a
// message is told how many bytes it really holds, refuses a message that is
// shorter than its type or states more than is held, and never reads or
// writes past either length. Converting allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/providers/vezo_api/vezo_api_header.h"
#include "server/providers/vezo_api/vezo_api_layout.h"
#include "server/providers/vezo_api/vezo_api_messages.h"

// The text of a cause code; "Unknown Error %i / 0x%04.4x" for codes without one.
[[nodiscard]] std::string VezoApiCauseText(std::uint32_t cause);

// The display name of a code in host order, or null.
[[nodiscard]] const char* VezoApiMessageName(std::uint32_t code);
// The name of a code as found in a header that may still be in network
// order: the value's name, else the byte-swapped value's, else "".
[[nodiscard]] const char* VezoApiMessageLabel(std::uint32_t code);
[[nodiscard]] bool VezoApiIsKnownMessage(const void* message, std::size_t held);

// Converts any message in place by its code; false, with a "PANIC:" line,
// for an unknown code, and false with nothing touched for a message that is
// refused (shorter than its type, stating more than `held` or less than its
// type, an error indication whose embedded message lies outside it or that
// nests deeper than one error indication inside another).
[[nodiscard]] bool VezoApiConvert(void* message, std::size_t held, VezoApiDirection direction);

// 0 when the stated total length agrees with the code and the message is
// whole; else the length the code requires (for a message that states more
// than `held`, or more than VezoApiMaxMessageSize, a non-zero length even
// where that agrees with the code). A null message gives 0.
[[nodiscard]] std::uint32_t VezoApiCheckSize(const void* message, std::size_t held,
                                             VezoApiOrder order);

// A new error indication around `message` (host order, may be null), in
// host order; empty when the message is refused (see VezoApiConvert) or the
// result would exceed VezoApiMaxMessageSize.
[[nodiscard]] std::vector<std::uint8_t>
VezoApiMakeErrorIndication(const void* message, std::size_t held, VezoApiErrorTarget target);

// The largest message as laid out here: the announcement status response
// with room for 306 entries.
[[nodiscard]] constexpr std::uint32_t VezoApiMaxMessageSize() {
    return 20834;
}

// Key masks: "0".."9" bits 0..9, "*" 0x400, "#" 0x800.
[[nodiscard]] std::uint16_t VezoApiDigitBit(char character);
[[nodiscard]] std::uint16_t VezoApiDigitMask(const char* text);

// The key characters of an input indication (kinds "K" and "M", up to the
// first kind 0), 0-terminated in `output` (17 bytes hold every case);
// returns the number of characters written.
int VezoApiCollectInput(const VezoApiInputIndication& message, std::span<char> output);

// Field copies between types that share parameters, both in host order.
void VezoApiCopyParameters(const VezoApiModifyCGroupResponse& from, VezoApiAllocCGroupResponse& to);
void VezoApiCopyParameters(const VezoApiAllocCGroupResponse& from, VezoApiModifyCGroupResponse& to);
void VezoApiCopyParameters(const VezoApiAllocCGroupResponse& from, VezoApiModifyCGroupRequest& to);
void VezoApiCopyParameters(const VezoApiActivateCGroupRequest& from,
                           VezoApiModifyCGroupRequest& to);
void VezoApiCopyParameters(const VezoApiSwitchBChannelsCommand& from,
                           VezoApiSwitchBChannelsCommand& to);
void VezoApiCopyParameters(const VezoApiAddSubscriberCommand& from,
                           VezoApiAddSubscriberCommand& to);
void VezoApiCopyParameters(const VezoApiModifySubscriberCommand& from,
                           VezoApiAddSubscriberCommand& to);
void VezoApiCopyParameters(const VezoApiAddSubscriberCommand& from,
                           VezoApiModifySubscriberCommand& to);
void VezoApiCopyParameters(const VezoApiModifySubscriberCommand& from,
                           VezoApiModifySubscriberCommand& to);
void VezoApiCopyParameters(const VezoApiAnnouncementEntry& from,
                           VezoApiAnnouncementStatusChangeIndication& to);
