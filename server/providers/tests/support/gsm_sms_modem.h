// A GSM or TETRA modem's short-message service for the pty modem simulator,
// written from the public documents, not from the providers' sending code:
//
//  - 3GPP TS 27.005: "+CMGF" (0 PDU mode, 1 text mode), "+CSMP" (first
//    octet, validity period, protocol id, data coding scheme of text mode),
//    "+CMGS" in text mode ("+CMGS=<da>[,<toda>]") and PDU mode
//    ("+CMGS=<length>"), with the prompt "\r\n> ", the text echoed, Ctrl-Z
//    to send and ESC to cancel, "+CMGS: <mr>" and OK, or "+CMS ERROR: <n>";
//  - 3GPP TS 27.007: "+CSCS" (the TE character set: "GSM", "IRA",
//    "8859-1", "UCS2", "HEX"); "+CPIN", "+CREG", "+CSQ" and the test's own
//    answers come from the command sets of comm/tests/support, which this
//    extension holds;
//  - ETSI EN 300 392-5 (TETRA PEI): "+CMGS=<called party>,<length>" with
//    the user data in hexadecimal and the length in bits;
//  - the message store of received messages: "+CMTI" (27.005 3.4.1) for a
//    new message, "+CMGL" and "+CMGR" in text mode (27.005 3.4.2, 3.4.3;
//    a UCS-2 message's data in hexadecimal, four digits per UTF-16 unit),
//    on TETRA the lists "+CMGL=12,<stat>" and "+CMGR=12,<index>" with the
//    index second and the sender fifth, and "+CMGD" (27.005 3.5.4); a ring
//    with the caller's number ("RING", "+CLIP", 27.007 7.6);
//  - a DAVedez gateway's status lists of the messages it sent, asked for
//    with "+CMGL=<stat>,-<hours>" ("STO UNSENT" not deliverable, "REC READ"
//    read, "REC NEGACK" refused by the receiver): each entry names the
//    recipient and the message text, and stays listed.
//
// It decodes what it receives (text mode in the set character set, the
// UCS-2 text of a data coding scheme of 8, an SMS-SUBMIT of PDU mode, the
// TETRA short-data forms with their bit length) and records each message.
// The answer to a message comes a set delay after its Ctrl-Z arrived, on the
// simulator's clock; the simulator's wire rate costs every byte its time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/tests/support/modem_command_sets.h"
#include "comm/tests/support/pty_modem_simulator.h"

namespace simulator {

enum class SmsModemKind { Gsm, Tetra };

// What the modem does with one "+CMGS" command.
struct SmsSendBehaviour {
    enum class Kind {
        Accept,    // "> ", the text, then "+CMGS: <mr>" and OK after the delay
        CmsError,  // "> ", the text, then "+CMS ERROR: <code>" after the delay
        BareError, // "> ", the text, then "ERROR" after the delay
        NoAnswer,  // "> ", the text, then nothing at all
        NoPrompt,  // takes the text without showing "> " (a lost prompt)
        Ignore,    // the command line gets no answer, and no text is taken
        LateOk,    // as Accept, but the OK comes <code> ms after "+CMGS: <mr>"
    };
    Kind kind = Kind::Accept;
    int code = 0;

    static SmsSendBehaviour Accept() { return {}; }
    static SmsSendBehaviour CmsError(int code) { return {Kind::CmsError, code}; }
    static SmsSendBehaviour BareError() { return {Kind::BareError, 0}; }
    static SmsSendBehaviour NoAnswer() { return {Kind::NoAnswer, 0}; }
    static SmsSendBehaviour NoPrompt() { return {Kind::NoPrompt, 0}; }
    static SmsSendBehaviour Ignore() { return {Kind::Ignore, 0}; }
    static SmsSendBehaviour LateOk(int milliseconds) { return {Kind::LateOk, milliseconds}; }
};

// One message as the modem received and decoded it.
struct ReceivedSms {
    enum class Form {
        Text,       // text mode in the TE character set
        Ucs2Text,   // text mode, UCS-2 in hexadecimal (data coding scheme 8 or "UCS2")
        GsmPdu,     // PDU mode: SMSC address and SMS-SUBMIT in hexadecimal
        TetraPorts, // TETRA user data: protocol id 0x04, ports, 7-bit text
        TetraText,  // TETRA user data: protocol id 0x82, SDS-TL text messaging
        TetraOther, // TETRA user data of another protocol id
    };

    std::string parameters;             // after "+CMGS=", as received
    std::string destination;            // the address, without quotation marks
    std::optional<int> secondParameter; // <toda> in text mode, the bit length on TETRA
    Form form = Form::Text;
    int messageFormat = 1; // +CMGF when the command came
    std::string characterSet;
    int dataCodingScheme = 0; // +CSMP's fourth value when the command came
    std::string raw;          // every byte between the command line and Ctrl-Z or ESC
    std::string text;         // decoded, UTF-8
    std::string error;        // what the decoder found wrong; empty when nothing
    // The TETRA forms.
    std::uint8_t protocolId = 0;
    std::uint16_t destinationPort = 0;
    std::uint16_t sourcePort = 0;
    int tetraReference = -1;
    int textCodingScheme = -1;
    std::size_t septets = 0;
    std::size_t bits = 0; // hexadecimal digits × 4
    // The modem's side.
    int reference = -1;           // the <mr> answered; -1 when refused or unanswered
    bool cancelled = false;       // ended by ESC
    std::uint32_t endTick = 0;    // the clock when Ctrl-Z or ESC arrived
    std::uint32_t answerTick = 0; // the clock when the answer went out
};

class GsmSmsModem final : public ModemCommandExtension {
public:
    explicit GsmSmsModem(SmsModemKind kind = SmsModemKind::Gsm);

    // SIM, registration, signal quality and the test's own answers.
    [[nodiscard]] ModemCommandSets& Sets() { return m_sets; }

    // What "+CMGF" and "+CSCS" are after a reset (27.005 makes PDU mode,
    // 0, the default; the character set is the maker's choice).
    void SetDefaultMessageFormat(int format);
    void SetDefaultCharacterSet(std::string characterSet);
    // Between the arrival of a message's Ctrl-Z and the modem's answer.
    void SetMessageDelay(std::uint32_t milliseconds);
    // How the next "+CMGS" commands are treated, in order; Accept when none
    // is queued.
    void QueueSendBehaviour(SmsSendBehaviour behaviour);
    void SetNextReference(int reference);

    [[nodiscard]] std::vector<ReceivedSms> Messages() const;
    [[nodiscard]] std::size_t MessageCount() const;
    // The "+CMGS" command lines taken, those ignored and cancelled included.
    [[nodiscard]] std::size_t SendCommandCount() const;
    bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;
    // True while the modem takes a message's text.
    [[nodiscard]] bool InTextEntry() const;
    // True while an answer waits for the clock.
    [[nodiscard]] bool AnswerPending() const;
    [[nodiscard]] int MessageFormat() const;
    [[nodiscard]] std::string CharacterSet() const;

    std::optional<std::size_t> HandleCommand(std::string_view rest, ModemSession& session) override;
    void OnInput(char c, ModemSession& session) override;
    void OnTick(ModemSession& session) override;

    // A received message into the store: its index (the lowest free one
    // from 1). The indication the modem would send goes by NewMessageIndication.
    int StoreMessage(const std::string& sender, const std::string& text, bool ucs2 = false);
    [[nodiscard]] static std::string NewMessageIndication(int index);
    // "RING" and the caller's number as an unsolicited report.
    [[nodiscard]] static std::string RingReport(const std::string& caller);
    [[nodiscard]] std::size_t StoredCount() const;
    // Every index that "+CMGD" was asked to delete, in order.
    [[nodiscard]] std::vector<int> DeleteRequests() const;
    // An entry of the gateway's status list `list` ("STO UNSENT", "REC
    // READ", "REC NEGACK").
    void AddStatusReport(const std::string& list, const std::string& recipient,
                         const std::string& text);
    // Each status list asked for: its name and the window in hours.
    [[nodiscard]] std::vector<std::pair<std::string, int>> StatusListRequests() const;

    // The decoders, for the simulator's own tests.
    // GSM 7-bit default alphabet bytes (one per character, 0x1B and a code
    // for the extension table) as UTF-8 (3GPP TS 23.038 6.2.1).
    [[nodiscard]] static std::string GsmAlphabetToUtf8(std::string_view codes);
    // `count` septets unpacked from octets.
    [[nodiscard]] static std::string UnpackSeptets(std::string_view octets, std::size_t count);
    // Hexadecimal digits as bytes; nullopt for an odd count or another character.
    [[nodiscard]] static std::optional<std::string> FromHex(std::string_view hex);

private:
    struct PendingAnswer {
        std::uint32_t due = 0;
        std::size_t message = 0;
        SmsSendBehaviour behaviour;
        // Only the final OK of a LateOk answer is left.
        bool finalOnly = false;
    };

    void ResetLocked();
    bool StartSendLocked(const std::string& parameters, ModemSession& session);
    void EndTextLocked(bool cancelled, ModemSession& session);
    void DecodeLocked(ReceivedSms& sms) const;
    void ListLocked(const std::string& value, ModemSession& session);
    void ReadLocked(const std::string& value, ModemSession& session);
    void DeleteLocked(const std::string& value, ModemSession& session);
    struct StoredSms {
        int index = 0;
        std::string sender;
        std::string text; // UTF-8
        bool ucs2 = false;
        bool read = false;
    };
    [[nodiscard]] std::string StoredData(const StoredSms& sms) const;
    void DecodeTextMode(ReceivedSms& sms) const;
    static void DecodeGsmPdu(ReceivedSms& sms, const std::string& octets);
    static void DecodeTetra(ReceivedSms& sms, const std::string& octets);

    const SmsModemKind m_kind;
    ModemCommandSets m_sets;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_defaultFormat = 0;
    std::string m_defaultCharacterSet = "GSM";
    int m_format = 0;
    std::string m_characterSet = "GSM";
    int m_csmp[4] = {17, 167, 0, 0};
    std::uint32_t m_messageDelay = 0;
    std::deque<SmsSendBehaviour> m_behaviours;
    int m_nextReference = 1;
    std::size_t m_sendCommands = 0;

    bool m_inText = false;
    SmsSendBehaviour m_current;
    ReceivedSms m_entry;
    std::vector<ReceivedSms> m_messages;
    std::deque<PendingAnswer> m_answers;
    std::vector<StoredSms> m_store;
    std::vector<int> m_deletes;
    struct StatusReport {
        std::string list;
        std::string recipient;
        std::string text;
    };
    std::vector<StatusReport> m_reports;
    std::vector<std::pair<std::string, int>> m_statusRequests;
};

} // namespace simulator
