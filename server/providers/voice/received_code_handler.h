// What the acknowledgement listener of a modem line hands to the engine:
// the short messages it read, the delivery reports of a DAVedez gateway and
// the ring sequences it counted. The engine decides what a text means and
// what its sender may do with it.
#pragma once

#include <string>

class CPageCall;

class ReceivedCodeHandler {
public:
    ReceivedCodeHandler() = default;
    ReceivedCodeHandler(const ReceivedCodeHandler&) = delete;
    ReceivedCodeHandler& operator=(const ReceivedCodeHandler&) = delete;
    virtual ~ReceivedCodeHandler() = default;

    // One received short message; `source` is the line label, ":" and the
    // sender. The text is data: it is never expanded.
    virtual void HandleReceivedText(const std::string& source, const std::string& sender,
                                    const std::string& text) = 0;
    // The status lists a DAVedez gateway keeps of the messages it sent.
    enum class DeliveryList { Unsent = 0, Read = 1, NegativeAck = 2 };
    // One entry of such a list: the recipient's number and the message's
    // text as the gateway lists them.
    virtual void HandleDeliveryReport(const std::string& source, const std::string& recipient,
                                      const std::string& text, DeliveryList list) = 0;
    // Whether a call waits for an acknowledgement (a gateway's lists are
    // asked for only then).
    [[nodiscard]] virtual bool IsAnySignPending() = 0;
    // "WaitRings" rings counted on a mobile line: the code "*" from the
    // caller the modem reported (empty: none reported).
    virtual void HandleRingCode(const std::string& source, const std::string& caller) = 0;
    // A ring sequence ended unanswered: the remote-control command "*".
    virtual void HandleUnansweredRings(const std::string& source, const std::string& caller) = 0;
    // An ISDN caller who hung up at the request without a key: the caller's
    // number as code, for the calls of the receiver it belongs to (only
    // `call` when given); true when one was acknowledged.
    virtual bool HandleCallerCode(const std::string& /*source*/, const std::string& /*caller*/,
                                  CPageCall* /*call*/) {
        return false;
    }
    // An ISDN call released before the answer: the remote-control command
    // "*", for a caller that is a configured receiver only.
    virtual void HandleReleasedCall(const std::string& /*source*/, const std::string& /*caller*/) {}
};
