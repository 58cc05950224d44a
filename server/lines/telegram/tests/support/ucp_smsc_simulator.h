// A short-message service centre speaking UCP/EMI on the far end of a byte
// stream, after the public UCP/EMI document. A message is STX, the header
// (a two-digit transaction reference number, "/", a five-digit length that
// counts every character from the number through the checksum, "/", "O" or
// "R", "/", the two-digit operation type), "/", the data fields, "/", the
// two hexadecimal checksum characters (the low 8 bits of the sum of every
// character after STX up to the "/" before the checksum) and ETX.
//
// The centre keeps every message that arrives, whole and taken apart. In
// its plain form it can acknowledge each operation ("O") with a positive
// result ("R/ot/A//") under the same transaction number; frames for the
// caller, well-formed or not, are queued by the test.
//
// As a message centre (BeCentre) it checks each frame (length, checksum,
// separators, the number of fields of the operation) and answers what the
// document has it answer: operations 01 and 51 are taken apart field by
// field and held, each acknowledged with its system message "AdC:SCTS"
// ("R/01/A/AdC:SCTS", "R/51/A//AdC:SCTS"); operation 55 is acknowledged and
// followed by the centre's operation 57, whose alphanumeric message lists
// the messages it still holds for that address ("Message for AdC, with
// identification YYMMDDhhmmss has been buffered"), which the terminal
// acknowledges with "R/57/A//". A frame with a wrong checksum gets error
// 01, a malformed one error 02, an unknown operation 03. The test scripts
// the answers to the next operations: a chosen error code, silence, a
// malformed frame, an acknowledgement without time stamp, or a hang-up.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

struct UcpMessage {
    std::string text; // everything between STX and ETX
    int number = -1;  // the transaction reference number, -1 if not two digits
    std::string body; // from O/R through the last data field
    bool lengthRight = false;
    bool checksumRight = false;
};

// A body taken apart: "O" or "R", the operation type and the data fields.
struct UcpOperation {
    std::string kind;
    std::string type;
    std::vector<std::string> fields;

    // The data field of that name in the operation's layout (01: AdC, OAdC,
    // AC, MT, AMsg; 51 to 58: the 33 fields from AdC to RES5); nullopt for
    // a name the layout lacks or a field that did not arrive.
    [[nodiscard]] std::optional<std::string> Field(std::string_view name) const;
};

// What the centre does with the next operation it gets.
struct UcpCentreAnswer {
    enum class Kind {
        Accept,                 // positive, with "AdC:SCTS"
        AcceptWithoutTimeStamp, // positive, system message "AdC" alone
        Refuse,                 // negative with `code` and `text`
        Silent,                 // no answer at all
        Malformed,              // a frame whose ETX comes too early
        HangUp,                 // the centre's line drops (the hang-up hook)
    };
    // NOLINTNEXTLINE(google-explicit-constructor): a kind alone reads as the answer.
    UcpCentreAnswer(Kind answerKind = Kind::Accept, int errorCode = 0, std::string errorText = {})
        : kind(answerKind), code(errorCode), text(std::move(errorText)) {}

    Kind kind;
    int code;
    std::string text;
};

// A message the centre holds.
struct UcpHeldMessage {
    std::string recipient;    // AdC
    std::string originator;   // OAdC
    std::string authCode;     // AC
    std::string timeStamp;    // SCTS as sent: DDMMYYhhmmss
    std::string text;         // the message, decoded from its hexadecimal field
    std::string validity;     // VP
    std::string messageClass; // MCLs
    bool delivered = false;
};

class UcpSmscSimulator final : public StreamSimulator {
public:
    explicit UcpSmscSimulator(int fd, bool acknowledgeOperations = false);
    ~UcpSmscSimulator() override;

    // The two checksum characters of the text from the number through the
    // "/" before the checksum.
    [[nodiscard]] static std::string Checksum(std::string_view header);
    // STX, the number, the length, the body, the checksum, ETX.
    [[nodiscard]] static std::string Frame(int number, std::string_view body);
    // STX text ETX, for messages written out whole (the document's examples).
    [[nodiscard]] static std::string Framed(std::string_view text);
    [[nodiscard]] static UcpMessage Parse(std::string_view text);
    [[nodiscard]] static UcpOperation SplitBody(std::string_view body);
    // Two hexadecimal digits per byte, and back (nullopt for bad digits).
    [[nodiscard]] static std::string Hex(std::string_view bytes);
    [[nodiscard]] static std::optional<std::string> FromHex(std::string_view digits);

    void SendFrame(int number, std::string_view body) { SendRaw(Frame(number, body)); }

    [[nodiscard]] std::vector<UcpMessage> Messages() const;

    // --- the message centre ---------------------------------------------
    // From now on the centre answers as described above.
    void BeCentre();
    // The answers to the next operations, in order; Accept after them.
    void Script(std::vector<UcpCentreAnswer> answers);
    // Called (on the simulator's thread) for a scripted hang-up.
    void SetHangUpHook(std::function<void()> hook);
    // The SCTS of the next accepted message, DDMMYYhhmmss (UTC fields);
    // each further one is a second later. 050324140733 at first.
    void SetNextTimeStamp(std::string_view stamp);
    // The held messages, in arrival order.
    [[nodiscard]] std::vector<UcpHeldMessage> Held() const;
    // The message stops being listed by operation 57.
    void MarkDelivered(std::size_t index);
    // The operations that arrived well framed, taken apart, in order.
    [[nodiscard]] std::vector<UcpOperation> Operations() const;
    // How many "R/57/A//" came back.
    [[nodiscard]] int StateAcknowledgements() const;

private:
    void OnByte(std::uint8_t byte) override;
    void ServeLocked(const UcpMessage& message);
    void AnswerLocked(int number, const UcpOperation& operation);
    std::string NextTimeStampLocked();
    std::string ListingLocked(const std::string& recipient) const;

    bool m_acknowledge;
    bool m_inFrame = false;
    std::string m_text;
    std::vector<UcpMessage> m_messages;

    bool m_centre = false;
    std::deque<UcpCentreAnswer> m_script;
    std::function<void()> m_hangUp;
    std::int64_t m_nextStamp = 0; // seconds since the epoch
    std::vector<UcpHeldMessage> m_held;
    std::vector<UcpOperation> m_operations;
    int m_stateAcks = 0;
    int m_ownNumber = 0;
};

} // namespace simulator
