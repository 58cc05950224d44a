/*
 * Simulates a fax modem together with the receiving terminal behind it. HandleCommand answers the
 * fax commands of the current class and passes the rest to the shared command sets; commands that
 * transmit hold the input, and OnInput then collects bytes until the end mark. Finished frames go
 * to OnFrame and finished data to OnData, which queue the far end's answers for later receive
 * commands. What follows a dial is sent by OnTick after a short delay. The far end's settings
 * steer the failures, and some of them are counted down as they are used.
 */
#include "server/lines/tests/support/fax_modem.h"

#include <cctype>

#include "server/lines/tests/support/class1_fax_modem.h"

namespace simulator {
namespace {

constexpr std::uint32_t kFirstFrameDelayMs = 100;
constexpr char kDle = '\x10';
constexpr char kEtx = '\x03';

// Takes int values so that bytes such as 0xFF can be listed without a narrowing error where char
// is signed.
std::string Frame(std::initializer_list<int> bytes) {
    std::string out;
    for (const int b : bytes) {
        out += static_cast<char>(b);
    }
    return out;
}

// Without the end mark the result can be a first part, to be continued, or a frame that never
// ends.
std::string Shielded(std::string_view bytes, bool withEnd = true) {
    std::string out;
    for (const char c : bytes) {
        if (c == kDle) {
            out += kDle;
        }
        out += c;
    }
    if (withEnd) {
        out += kDle;
        out += kEtx;
    }
    return out;
}

// The number has 11 characters, so 9 spaces follow and the frame is 3 + 20 = 23 bytes long. An
// identification above 20 characters would make the padding length wrap around.
std::string Identification(std::uint8_t fcf) {
    // "+49 30 5555" last character first, padded to 20.
    std::string frame = Frame({0xFF, 0x03, fcf});
    const std::string id = "+49 30 5555";
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        frame += *it;
    }
    frame.append(20 - id.size(), ' ');
    return frame;
}

// In these frames the second byte tells whether another follows: 0x03 lacks the final bit 0x10,
// 0x13 has it. The third byte is the control field that QueueFrame records.
const std::string kNsf = Frame({0xFF, 0x03, 0x20, 0x00, 0x00, 0x0F});
const std::string kDis = Frame({0xFF, 0x13, 0x80, 0x00, 0x4E, 0x00});
const std::string kCfr = Frame({0xFF, 0x13, 0x84});
const std::string kFtt = Frame({0xFF, 0x13, 0x44});
const std::string kMcf = Frame({0xFF, 0x13, 0x8C});
const std::string kRtn = Frame({0xFF, 0x13, 0x4C});
const std::string kDcn = Frame({0xFF, 0x13, 0xFA});

// Only the text is converted, so the prefix has to be given in upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The length of an extended command up to ";" or the end of the line.
std::size_t CommandLength(std::string_view rest) {
    // The semicolon is counted as part of the command: "+FTH=3;H" gives 7, and "H" is left for the
    // next call.
    const std::size_t end = rest.find(';');
    return end == std::string_view::npos ? rest.size() : end + 1;
}

} // namespace

FaxModem::FaxModem() : m_sets(std::make_shared<ModemCommandSets>()) {}

// Restarts the command count and arms the malformed frame again. Pages, sent frames and answers
// from earlier calls are kept.
void FaxModem::SetFarEnd(const FarEnd& farEnd) {
    std::lock_guard lock(m_mutex);
    m_farEnd = farEnd;
    m_commands = 0;
    m_malformedUsed = false;
}

std::string FaxModem::Page() const {
    std::lock_guard lock(m_mutex);
    return m_page;
}

std::string FaxModem::RawPage() const {
    std::lock_guard lock(m_mutex);
    return m_rawPage;
}

int FaxModem::PagesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_pages;
}

std::vector<std::string> FaxModem::SentFrames() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::size_t FaxModem::TrainingBytes() const {
    std::lock_guard lock(m_mutex);
    return m_trainingBytes;
}

std::vector<std::uint8_t> FaxModem::Answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

bool FaxModem::InClass1() const {
    return m_sets->FaxClass() == "1";
}

bool FaxModem::InClass2() const {
    return m_sets->FaxClass() == "2";
}

bool FaxModem::InClass20() const {
    return m_sets->FaxClass() == "2.0";
}

void FaxModem::QueueFrame(std::string frame) {
    // The answer is noted when it is queued, not when the terminal fetches it, and before the move
    // empties the frame. The frame needs at least three bytes.
    m_answers.push_back(static_cast<std::uint8_t>(frame[2]));
    m_remote.push_back(std::move(frame));
}

void FaxModem::QueueIdentification() {
    if (m_farEnd.dcnForDis) {
        QueueFrame(kDcn);
        return;
    }
    QueueFrame(kNsf);
    QueueFrame(Identification(0x40));
    QueueFrame(kDis);
}

void FaxModem::OnTick(ModemSession& session) {
    std::lock_guard lock(m_mutex);
    // The signed difference keeps the comparison right when the 32-bit clock wraps: due at 0x10
    // and now at 0xFFFFFFF0 gives -32, so it is not yet time.
    if (m_firstFramePending && static_cast<std::int32_t>(session.Now() - m_firstFrameDue) >= 0) {
        m_firstFramePending = false;
        if (InClass1()) {
            if (!m_remote.empty()) {
                // No CONNECT here, because the dial has already sent it.
                SendFrame(session, false);
            }
            return;
        }
        const bool class20 = InClass20();
        session.SendInformation(class20 ? "+FCI:\"+49 30 5555\"" : "+FCSI:\"+49 30 5555\"");
        session.SendInformation(class20 ? "+FIS:1,5,0,2,0,0,0,0" : "+FDIS:1,5,0,2,0,0,0,0");
        session.SendResult(ModemResultCode::Ok);
    }
}

// One frame of the far end with CONNECT before and OK or ERROR after it.
void FaxModem::SendFrame(ModemSession& session, bool withConnect) {
    const std::string frame = m_remote.front();
    m_remote.pop_front();
    std::string line = Class1FaxModem::WithFcs(frame);
    if (withConnect) {
        session.SendResult(ModemResultCode::Connect);
    }
    if (m_farEnd.malformed == MalformedFrame::None || m_malformedUsed) {
        session.SendRaw(Shielded(line));
        session.SendResult(ModemResultCode::Ok);
        return;
    }
    // The broken frame is sent again intact on the next request, as the
    // far end repeats a frame that got no answer.
    m_malformedUsed = true;
    m_remote.push_front(frame);
    switch (m_farEnd.malformed) {
    case MalformedFrame::BadCheck:
        line.back() = static_cast<char>(line.back() ^ 0x5A);
        session.SendRaw(Shielded(line));
        session.SendResult(ModemResultCode::Error);
        break;
    case MalformedFrame::TooLong:
        // The extra 90 bytes go in behind the address, control and control field bytes, so the
        // frame can still be recognized by its start.
        line.insert(3, std::string(90, 'x'));
        session.SendRaw(Shielded(line));
        session.SendResult(ModemResultCode::Error);
        break;
    case MalformedFrame::StrayDle:
        // The first three bytes go out without an end mark, then a DLE pair that is neither data
        // nor an end, then the rest with the end mark.
        session.SendRaw(Shielded(line.substr(0, 3), false) + std::string("\x10Q") +
                        Shielded(line.substr(3)));
        session.SendResult(ModemResultCode::Ok);
        break;
    case MalformedFrame::NoEnd:
        // Neither an end mark nor a result follows, so the terminal is left waiting in the middle
        // of the frame.
        session.SendRaw(Shielded(line, false));
        break;
    case MalformedFrame::None:
        break;
    }
}

std::optional<std::size_t> FaxModem::HandleCommand(std::string_view rest, ModemSession& session) {
    // A unique_lock, because the lock is given up before the command is passed on at the end.
    std::unique_lock lock(m_mutex);
    const bool class1 = InClass1();
    const bool class2 = InClass2();
    const bool class20 = InClass20();
    // With silentAfter at 2, the counts 0 and 1 are answered and the third command is swallowed
    // with the rest of its line. Commands are counted only while the limit is set, including those
    // passed on to the other sets.
    if (m_farEnd.silentAfter >= 0 && m_commands++ >= m_farEnd.silentAfter) {
        session.SuppressFinalResult();
        return rest.size();
    }
    const std::size_t length = CommandLength(rest);
    // Outside the fax classes a dial is left to the other command sets. Frames of an earlier call
    // are dropped first, so that they cannot answer the new one.
    if (StartsWithNoCase(rest, "D") && (class1 || class2 || class20)) {
        m_phase = Phase::Identify;
        m_remote.clear();
        session.SuppressFinalResult();
        if (class1) {
            // The called station's first frame comes a while after CONNECT,
            // as the V.21 channel takes its time.
            QueueIdentification();
            session.SendResult(ModemResultCode::Connect);
            m_firstFrameDue = session.Now() + kFirstFrameDelayMs;
            m_firstFramePending = true;
        } else {
            // The reports of the negotiation follow the connect a while later.
            session.SendInformation(class20 ? "+FCO" : "+FCON");
            m_firstFrameDue = session.Now() + kFirstFrameDelayMs;
            m_firstFramePending = !m_farEnd.connectOnly;
        }
        return rest.size();
    }
    // Clears the call's state but does not return, so the hang-up itself is still carried out by
    // the other command sets.
    if (StartsWithNoCase(rest, "H") && !StartsWithNoCase(rest, "H1")) {
        m_firstFramePending = false;
        m_phase = Phase::Idle;
        m_remote.clear();
        m_input = Input::None;
    }
    if (class1) {
        if (StartsWithNoCase(rest, "+FRH=3")) {
            session.SuppressFinalResult();
            // With nothing queued the command is accepted and no result is sent.
            if (!m_remote.empty()) {
                SendFrame(session, true);
            }
            return length;
        }
        if (StartsWithNoCase(rest, "+FTH=3")) {
            session.SuppressFinalResult();
            session.SendResult(ModemResultCode::Connect);
            m_input = Input::Frame;
            m_afterDle = false;
            m_collected.clear();
            session.HoldInput();
            return length;
        }
        if (StartsWithNoCase(rest, "+FTS=") || StartsWithNoCase(rest, "+FRS=")) {
            // Only "+FTS=" can be refused; "+FRS=" shares the branch and succeeds.
            if (m_farEnd.refuseFts && StartsWithNoCase(rest, "+FTS=")) {
                session.Fail();
            }
            return length;
        }
        if (StartsWithNoCase(rest, "+FTM=")) {
            session.SuppressFinalResult();
            session.SendResult(ModemResultCode::Connect);
            m_input = Input::Data;
            m_afterDle = false;
            m_collected.clear();
            m_raw.clear();
            session.HoldInput();
            return length;
        }
        if (StartsWithNoCase(rest, "+FRM=")) {
            session.SuppressFinalResult();
            session.SendResult(ModemResultCode::NoCarrier);
            return length;
        }
    }
    if (class2 || class20) {
        if (StartsWithNoCase(rest, "+FDT")) {
            session.SuppressFinalResult();
            session.SendInformation(class20 ? "+FCS:1,5,0,2,0,0,0,0" : "+FDCS:1,5,0,2,0,0,0,0");
            session.SendResult(ModemResultCode::Connect);
            m_input = Input::Data;
            m_afterDle = false;
            m_collected.clear();
            m_raw.clear();
            session.HoldInput();
            return length;
        }
        // In class 2 the page report is given here, after the page. Class 2.0 gets its report from
        // OnData, as its end mark already tells that the document is over.
        if (StartsWithNoCase(rest, "+FET=") && class2) {
            session.SendInformation(m_farEnd.rejectPage ? "+FPTS:2" : "+FPTS:1");
            session.SendInformation("+FHNG:0");
            m_hangUpCode = 0;
            return length;
        }
        if (StartsWithNoCase(rest, class20 ? "+FHS?" : "+FHNG?")) {
            session.SendInformation((class20 ? "+FHS:" : "+FHNG:") + std::to_string(m_hangUpCode));
            return length;
        }
    }
    // The other sets are called without this class's lock held.
    lock.unlock();
    return m_sets->HandleCommand(rest, session);
}

void FaxModem::OnFrame(const std::string& frame, ModemSession& /*session*/) {
    m_sent.push_back(frame);
    // A frame too short to have a control field counts as 0 and is only stored.
    const auto fcf = frame.size() > 2 ? static_cast<std::uint8_t>(frame[2]) : 0;
    // The next data block in class 1 is then taken as training and not as a page.
    if (fcf == 0x83) {
        m_phase = Phase::Training;
    } else if (fcf == 0x2F) {
        if (m_farEnd.retrains > 0) {
            --m_farEnd.retrains;
            QueueFrame(kRtn);
            // After a refused page the phase goes back, so a new 0x83 frame and training have to
            // come before the page is sent again.
            m_phase = Phase::Identify;
        } else {
            QueueFrame(kMcf);
        }
    } else if (fcf == 0xFB) {
        m_phase = Phase::Done;
    }
}

void FaxModem::OnData(ModemSession& session, bool endOfDocument) {
    session.ReleaseInput();
    m_input = Input::None;
    if (InClass1() && m_phase == Phase::Training) {
        m_trainingBytes = m_collected.size();
        // Failed trainings are used up before repeated identifications. With one of each, three
        // trainings get FTT, then CSI and DIS, then CFR. Only CFR moves on to the page phase;
        // until then further data still counts as training.
        if (m_farEnd.failedTrainings > 0) {
            --m_farEnd.failedTrainings;
            QueueFrame(kFtt);
        } else if (m_farEnd.identifyAgain > 0) {
            --m_farEnd.identifyAgain;
            QueueFrame(Identification(0x40));
            QueueFrame(kDis);
        } else {
            QueueFrame(kCfr);
            m_phase = Phase::Page;
        }
        session.SendResult(ModemResultCode::Ok);
        return;
    }
    // The page is stored and counted before the failures below, so it can be read even when the
    // call then breaks off.
    m_page = m_collected;
    m_rawPage = m_raw;
    ++m_pages;
    m_phase = Phase::Eop;
    if (InClass1()) {
        session.SendResult(ModemResultCode::Ok);
        return;
    }
    const bool class20 = InClass20();
    if (m_farEnd.noCarrierDuringPage) {
        session.SendResult(ModemResultCode::NoCarrier);
        return;
    }
    if (m_farEnd.hangUpDuringPage >= 0) {
        m_hangUpCode = m_farEnd.hangUpDuringPage;
        char code[16];
        // Class 2.0 reports the code as two hexadecimal digits, class 2 as decimal: 43 becomes
        // "2B" or "43".
        std::snprintf(code, sizeof code, class20 ? "%02X" : "%d", m_farEnd.hangUpDuringPage);
        session.SendInformation(std::string(class20 ? "+FHS:" : "+FHNG:") + code);
        // No OK follows; the hang-up report takes its place.
        return;
    }
    if (class20 && endOfDocument) {
        session.SendInformation(m_farEnd.rejectPage ? "+FPS:2,0,0,0,0" : "+FPS:1,0,0,0,0");
        session.SendInformation("+FHS:00");
        m_hangUpCode = 0;
    }
    session.SendResult(ModemResultCode::Ok);
}

void FaxModem::OnInput(char c, ModemSession& session) {
    std::lock_guard lock(m_mutex);
    // Input is dropped as soon as the count reaches the limit, so the bytes sent after the last
    // answered command are ignored as well.
    if (m_input == Input::None ||
        (m_farEnd.silentAfter >= 0 && m_commands >= m_farEnd.silentAfter)) {
        return;
    }
    if (m_input == Input::Data) {
        m_raw += c;
    }
    if (!m_afterDle) {
        if (c == kDle) {
            m_afterDle = true;
        } else {
            m_collected += c;
        }
        return;
    }
    m_afterDle = false;
    if (m_input == Input::Data) {
        if (c == kEtx || (c == '.' && InClass20())) {
            // Removes the end mark, whose two bytes were both added above. 41 10 10 10 03 leaves
            // 41 10 10 in the raw data and 41 10 in the collected data.
            m_raw.resize(m_raw.size() - 2);
            OnData(session, c == '.');
            return;
        }
        m_collected += c; // DLE DLE
        return;
    }
    if (c != kEtx) {
        m_collected += c;
        return;
    }
    const std::string frame = m_collected;
    m_collected.clear();
    // Runs before the result is sent, so the far end's answer is already queued when the terminal
    // sees OK and asks for it.
    OnFrame(frame, session);
    const bool final = frame.size() >= 2 && (static_cast<std::uint8_t>(frame[1]) & 0x10) != 0;
    if (final) {
        m_input = Input::None;
        session.ReleaseInput();
        session.SendResult(ModemResultCode::Ok);
    } else {
        // The frame was not the last one: input stays held and collecting goes on with the next.
        session.SendResult(ModemResultCode::Connect);
    }
}

} // namespace simulator
