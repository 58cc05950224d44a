// A paging system on the far end of a serial line, speaking the public
// ESPA 4.4.4 procedure as the called station. The control station selects
// it with EOT and address/ENQ pairs ("1" ENQ "2" ENQ); it answers the
// selection with ACK, NAK, nothing, or "1" ENQ when it wants to send first.
// A call record is SOH, the header "1", STX, data fields (an identifier,
// US, the value) separated by RS, ETX and the BCC (XOR of every byte after
// SOH through ETX); it answers a record with ACK, NAK or nothing. Sending
// first, it waits for ACK to its "1" ENQ, sends its own record, waits for
// ACK and ends with EOT.
//
// What it answers is queued by the test (ACK when nothing is queued; NAK to
// a record with a wrong BCC); what it got is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

enum class EspaAnswer { Ack, Nak, Silence, SendFirst /* to a selection only */ };

struct EspaRecord {
    std::string raw;     // from SOH through the BCC
    std::string address; // data field 1
    std::string text;    // data field 2
    bool bccRight = false;
    bool wellFormed = false; // header 1, STX, fields "1" and "2" with US
};

class EspaPagingSystemSimulator final : public StreamSimulator {
public:
    explicit EspaPagingSystemSimulator(int fd);
    ~EspaPagingSystemSimulator() override;

    // SOH "1" STX "1" US address RS "2" US text ETX and the BCC.
    [[nodiscard]] static std::string CallRecord(const std::string& address,
                                                const std::string& text);

    void QueueSelectionAnswer(EspaAnswer answer);
    void QueueRecordAnswer(EspaAnswer answer);
    // The record sent when it sends first.
    void SetOwnRecord(std::string record) { m_ownRecord = std::move(record); }

    [[nodiscard]] int Selections() const;
    [[nodiscard]] std::vector<EspaRecord> Records() const;
    // The control station's answers to its own transfer, as they came.
    [[nodiscard]] std::string AnswersToOwnTransfer() const;
    [[nodiscard]] int EotCount() const;

private:
    enum class State { Idle, Address, Record, RecordCheck, AwaitAckToEnq, AwaitAckToRecord };

    void OnByte(std::uint8_t byte) override;
    void OnSelection();
    void OnRecordEnd(std::uint8_t bcc);
    static EspaAnswer Next(std::deque<EspaAnswer>& queue);

    State m_state = State::Idle;
    std::deque<EspaAnswer> m_selectionAnswers;
    std::deque<EspaAnswer> m_recordAnswers;
    std::string m_ownRecord = CallRecord("99", "from the system");
    std::string m_record;
    char m_address = 0;
    int m_selections = 0;
    int m_eots = 0;
    std::vector<EspaRecord> m_records;
    std::string m_ownAnswers;
};

} // namespace simulator
