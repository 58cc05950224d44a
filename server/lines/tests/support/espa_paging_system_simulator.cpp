/*
 * Acts as the called station with a state machine fed byte by byte through OnByte. An address and
 * ENQ lead to OnSelection, a record is collected through ETX and its check byte and then judged in
 * OnRecordEnd, and a selection may instead start a transfer of the simulator's own record. Each
 * selection or record takes the next answer from its queue. The queue and result methods lock the
 * mutex, so a test can use them while the thread runs.
 */
#include "server/lines/tests/support/espa_paging_system_simulator.h"

namespace simulator {
namespace {

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kEnq = '\x05';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr char kRs = '\x1E';
constexpr char kUs = '\x1F';

// XOR over the bytes, starting at 0: '1' (0x31) and STX (0x02) give 0x33. The caller leaves SOH
// out and includes ETX.
char Bcc(const std::string& afterSoh) {
    char check = 0;
    for (const char c : afterSoh) {
        check = static_cast<char>(check ^ c);
    }
    return check;
}

} // namespace

EspaPagingSystemSimulator::EspaPagingSystemSimulator(int fd) : StreamSimulator(fd) {
    // The thread starts in the constructor's body, when the members that OnByte uses are already
    // initialized.
    StartThread();
}

EspaPagingSystemSimulator::~EspaPagingSystemSimulator() {
    // Stopped here and not left to the base class, because the members OnByte works on are gone by
    // the time the base destructor runs.
    StopThread();
}

std::string EspaPagingSystemSimulator::CallRecord(const std::string& address,
                                                  const std::string& text) {
    std::string body = std::string{'1', kStx, '1', kUs} + address + kRs + '2' + kUs + text + kEtx;
    return kSoh + body + Bcc(body);
}

void EspaPagingSystemSimulator::QueueSelectionAnswer(EspaAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_selectionAnswers.push_back(answer);
}

void EspaPagingSystemSimulator::QueueRecordAnswer(EspaAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_recordAnswers.push_back(answer);
}

int EspaPagingSystemSimulator::Selections() const {
    std::lock_guard lock(m_mutex);
    return m_selections;
}

std::vector<EspaRecord> EspaPagingSystemSimulator::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::string EspaPagingSystemSimulator::AnswersToOwnTransfer() const {
    std::lock_guard lock(m_mutex);
    return m_ownAnswers;
}

int EspaPagingSystemSimulator::EotCount() const {
    std::lock_guard lock(m_mutex);
    return m_eots;
}

EspaAnswer EspaPagingSystemSimulator::Next(std::deque<EspaAnswer>& queue) {
    if (queue.empty()) {
        return EspaAnswer::Ack;
    }
    const EspaAnswer answer = queue.front();
    queue.pop_front();
    return answer;
}

// The selection is complete with the ENQ after address 2.
void EspaPagingSystemSimulator::OnSelection() {
    ++m_selections;
    switch (Next(m_selectionAnswers)) {
    case EspaAnswer::Ack:
        QueueLocked(std::string(1, kAck));
        break;
    case EspaAnswer::Nak:
        QueueLocked(std::string(1, kNak));
        break;
    case EspaAnswer::Silence:
        break;
    case EspaAnswer::SendFirst:
        QueueLocked(std::string{'1', kEnq});
        // Returns early, since the common end of this method would set the state back to Idle and
        // the ACK to the ENQ would not be recognized.
        m_state = State::AwaitAckToEnq;
        return;
    }
    m_state = State::Idle;
}

void EspaPagingSystemSimulator::OnRecordEnd(std::uint8_t bcc) {
    EspaRecord record;
    record.raw = m_record + static_cast<char>(bcc);
    // Drops the leading SOH, which the check does not cover.
    const std::string body = m_record.substr(1);
    record.bccRight = static_cast<char>(bcc) == Bcc(body);
    // "1" STX fields ETX, the fields split at RS, each "id" US value.
    if (body.size() >= 3 && body[0] == '1' && body[1] == kStx && body.back() == kEtx) {
        // Takes off "1" and STX in front and ETX at the end, three bytes in all: a body of 12
        // bytes leaves 9 bytes of fields.
        const std::string fields = body.substr(2, body.size() - 3);
        std::size_t start = 0;
        bool sawAddress = false;
        bool sawText = false;
        bool fieldsRight = true;
        // The comparison includes the end, so a trailing RS yields one more, empty field, which
        // makes the record malformed. With 9 bytes and RS at 4, the fields start at 0 and 5; the
        // next start is 10 and ends the loop.
        while (start <= fields.size()) {
            std::size_t end = fields.find(kRs, start);
            if (end == std::string::npos) {
                end = fields.size();
            }
            const std::string field = fields.substr(start, end - start);
            if (field.size() >= 2 && field[1] == kUs && field[0] == '1') {
                record.address = field.substr(2);
                sawAddress = true;
            } else if (field.size() >= 2 && field[1] == kUs && field[0] == '2') {
                record.text = field.substr(2);
                sawText = true;
            } else {
                fieldsRight = false;
            }
            start = end + 1;
        }
        record.wellFormed = sawAddress && sawText && fieldsRight;
    }
    // Every completed record is kept, malformed or with a wrong check too, so that the test can
    // look at it.
    m_records.push_back(record);
    EspaAnswer answer = Next(m_recordAnswers);
    // A wrong check only turns an ACK into NAK; a queued silence stays silence. A malformed record
    // with a right check still gets its ACK.
    if (answer == EspaAnswer::Ack && !record.bccRight) {
        answer = EspaAnswer::Nak;
    }
    if (answer == EspaAnswer::Ack) {
        QueueLocked(std::string(1, kAck));
    } else if (answer == EspaAnswer::Nak) {
        QueueLocked(std::string(1, kNak));
    }
    m_state = State::Idle;
}

void EspaPagingSystemSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    // EOT resets the exchange from any state except inside a record, where the check byte may
    // happen to have the same value.
    if (c == kEot && m_state != State::Record && m_state != State::RecordCheck) {
        ++m_eots;
        m_state = State::Idle;
        return;
    }
    switch (m_state) {
    case State::Idle:
        if (c == kSoh) {
            m_record = std::string(1, kSoh);
            m_state = State::Record;
        } else if (c >= '0' && c <= '9') {
            m_address = c;
            m_state = State::Address;
        }
        break;
    case State::Address:
        // In "1" ENQ "2" ENQ the first pair only leads back to Idle without an answer; the second
        // one completes the selection.
        if (c == kEnq && m_address == '2') {
            OnSelection();
        } else {
            m_state = State::Idle;
        }
        break;
    case State::Record:
        m_record += c;
        if (c == kEtx) {
            m_state = State::RecordCheck;
        }
        break;
    case State::RecordCheck:
        // The byte after ETX is the check whatever its value, so it is not compared with any
        // control character.
        OnRecordEnd(byte);
        break;
    case State::AwaitAckToEnq:
        // Each answer is kept, but only ACK moves the transfer on. After a NAK the simulator goes
        // on waiting and repeats nothing; an EOT ends the wait.
        m_ownAnswers += c;
        if (c == kAck) {
            QueueLocked(m_ownRecord);
            m_state = State::AwaitAckToRecord;
        }
        break;
    case State::AwaitAckToRecord:
        m_ownAnswers += c;
        if (c == kAck) {
            QueueLocked(std::string(1, kEot));
            m_state = State::Idle;
        }
        break;
    }
}

} // namespace simulator
