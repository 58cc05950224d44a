#include "comm/tests/support/modem_command_sets.h"

#include <algorithm>
#include <cctype>

namespace simulator {
namespace {

constexpr char kDle = 0x10;

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The end of the extended command at the front of `rest`: the first ";"
// outside quotation marks, or the end.
std::size_t ExtendedEnd(std::string_view rest) {
    bool quoted = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '"') {
            quoted = !quoted;
        } else if (rest[i] == ';' && !quoted) {
            return i;
        }
    }
    return rest.size();
}

std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

const char* SimText(SimState state) {
    switch (state) {
    case SimState::Ready:
        return "READY";
    case SimState::SimPin:
        return "SIM PIN";
    case SimState::SimPuk:
        return "SIM PUK";
    case SimState::PhSimPin:
        return "PH-SIM PIN";
    case SimState::SimPin2:
        return "SIM PIN2";
    case SimState::SimPuk2:
        return "SIM PUK2";
    }
    return "READY";
}

} // namespace

ModemCommandSets::ModemCommandSets() = default;

void ModemCommandSets::SetSim(SimState state, std::string pin, int attempts) {
    std::lock_guard lock(m_mutex);
    m_sim = state;
    m_simPin = std::move(pin);
    m_attemptsLeft = attempts;
}

void ModemCommandSets::SetRegistration(std::vector<int> statuses) {
    std::lock_guard lock(m_mutex);
    m_registration = std::move(statuses);
    m_registrationQueries = 0;
}

void ModemCommandSets::SetSignal(int rssi, int bitErrorRate) {
    std::lock_guard lock(m_mutex);
    m_rssi = rssi;
    m_ber = bitErrorRate;
}

void ModemCommandSets::SetFaxClasses(std::set<std::string> classes) {
    std::lock_guard lock(m_mutex);
    m_classes = std::move(classes);
}

void ModemCommandSets::SetVoiceSets(bool hashSet, bool plusVSet) {
    std::lock_guard lock(m_mutex);
    m_hashSet = hashSet;
    m_plusVSet = plusVSet;
}

void ModemCommandSets::SetReply(const std::string& command, ModemReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[Upper(command)] = std::move(reply);
}

void ModemCommandSets::QueueDialAnswer(ModemReply reply) {
    std::lock_guard lock(m_mutex);
    m_dialAnswers.push_back(std::move(reply));
}

std::string ModemCommandSets::Shielded(char event) {
    return std::string(1, kDle) + event;
}

std::string ModemCommandSets::Keys(const std::string& keys, bool plusVSet) {
    std::string out;
    for (const char key : keys) {
        if (plusVSet) {
            out += Shielded('/');
        }
        out += Shielded(key);
        if (plusVSet) {
            out += Shielded('~');
        }
    }
    return out;
}

std::vector<std::string> ModemCommandSets::Played() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> played = m_played;
    if (m_playing) {
        played.pop_back(); // not ended yet
    }
    return played;
}

std::vector<std::string> ModemCommandSets::Tones() const {
    std::lock_guard lock(m_mutex);
    return m_tones;
}

void ModemCommandSets::SetRecording(std::string bytes, bool end) {
    std::lock_guard lock(m_mutex);
    m_recording = std::move(bytes);
    m_recordingEnds = end;
}

std::string ModemCommandSets::BadShields() const {
    std::lock_guard lock(m_mutex);
    return m_badShields;
}

void ModemCommandSets::EndRecording(ModemSession& session) {
    session.SendRaw(std::string(1, kDle) + '\x03');
    if (m_recordingPlusV) {
        session.SendResult(ModemResultCode::Ok);
    } else {
        session.SendInformation("VCON");
    }
}

void ModemCommandSets::OnInput(char c, ModemSession& session) {
    std::lock_guard lock(m_mutex);
    if (m_recordingOpen) {
        if (c == '!') {
            m_recordingOpen = false;
            session.ReleaseInput();
            EndRecording(session);
        }
        return;
    }
    if (!m_playing) {
        return;
    }
    if (!m_afterDle) {
        if (c == kDle) {
            m_afterDle = true;
        } else {
            m_played.back() += c;
        }
        return;
    }
    m_afterDle = false;
    if (c == kDle) {
        m_played.back() += c;
        return;
    }
    if (c == '\x03') {
        m_playing = false;
        session.ReleaseInput();
        if (m_playingPlusV) {
            session.SendResult(ModemResultCode::Ok);
        } else {
            session.SendInformation("VCON");
        }
        return;
    }
    m_badShields += c;
}

std::string ModemCommandSets::FaxClass() const {
    std::lock_guard lock(m_mutex);
    return m_class;
}

SimState ModemCommandSets::Sim() const {
    std::lock_guard lock(m_mutex);
    return m_sim;
}

std::vector<std::string> ModemCommandSets::PinsTried() const {
    std::lock_guard lock(m_mutex);
    return m_pinsTried;
}

std::string ModemCommandSets::StationId() const {
    std::lock_guard lock(m_mutex);
    return m_stationId;
}

void ModemCommandSets::Answer(const ModemReply& reply, ModemSession& session) {
    for (const std::string& text : reply.texts) {
        if (!text.empty() && text[0] == kDle) {
            session.SendRaw(text);
        } else {
            session.SendInformation(text);
        }
    }
    if (reply.final == ModemReply::Final::Error) {
        session.Fail();
    } else if (reply.final == ModemReply::Final::None) {
        session.SuppressFinalResult();
    }
}

std::optional<std::size_t> ModemCommandSets::HandleCommand(std::string_view rest,
                                                           ModemSession& session) {
    std::lock_guard lock(m_mutex);
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    const bool extended = first == '+' || first == '#';
    const std::size_t end = extended ? ExtendedEnd(rest) : rest.size();
    const std::string upper = Upper(rest.substr(0, end));

    // The test's own answers first: an extended command as a whole, a basic
    // command by its start.
    for (const auto& [command, reply] : m_replies) {
        const bool matches = extended ? upper == command : upper.rfind(command, 0) == 0;
        if (matches) {
            Answer(reply, session);
            return extended ? end : command.size();
        }
    }
    if (first == 'D' && !m_dialAnswers.empty()) {
        const ModemReply reply = m_dialAnswers.front();
        m_dialAnswers.pop_front();
        Answer(reply, session);
        return rest.size(); // the dial string runs to the end of the line
    }
    // A reset brings the modem back to data class; the simulator resets the rest.
    if (first == 'Z' || upper.rfind("&F", 0) == 0) {
        m_class = "0";
        return std::nullopt;
    }
    if (!extended) {
        return std::nullopt;
    }
    std::string name = upper;
    std::string op;
    std::string value;
    const std::size_t at = upper.find_first_of("=?");
    if (at != std::string::npos) {
        name = upper.substr(0, at);
        op = upper.substr(at, upper.compare(at, 2, "=?") == 0 ? 2 : 1);
        value = std::string(rest.substr(at + op.size(), end - at - op.size()));
    }
    if (!Execute(name, op, value, session)) {
        session.Fail();
    }
    return end;
}

bool ModemCommandSets::Execute(const std::string& name, const std::string& op,
                               const std::string& value, ModemSession& session) {
    // 3GPP TS 27.007
    if (name == "+CPIN") {
        if (op == "?") {
            session.SendInformation(std::string("+CPIN: ") + SimText(m_sim));
            return true;
        }
        if (op != "=") {
            return false;
        }
        m_pinsTried.push_back(Unquoted(value));
        if (m_sim != SimState::SimPin) {
            session.SendInformation("+CME ERROR: 3"); // operation not allowed
            session.SuppressFinalResult();
            return true;
        }
        if (Unquoted(value) == m_simPin) {
            m_sim = SimState::Ready;
            return true;
        }
        if (--m_attemptsLeft <= 0) {
            m_sim = SimState::SimPuk;
        }
        session.SendInformation("+CME ERROR: 16"); // incorrect password
        session.SuppressFinalResult();
        return true;
    }
    if (name == "+CREG") {
        if (op == "?") {
            const std::size_t i = std::min(m_registrationQueries++, m_registration.size() - 1);
            session.SendInformation("+CREG: 0," + std::to_string(m_registration[i]));
        }
        return true;
    }
    if (name == "+CSQ") {
        session.SendInformation("+CSQ: " + std::to_string(m_rssi) + "," + std::to_string(m_ber));
        return true;
    }
    // The fax service classes
    if (name == "+FCLASS") {
        if (op == "?") {
            session.SendInformation(m_class);
            return true;
        }
        if (op == "=?") {
            std::string list;
            for (const std::string& c : m_classes) {
                list += (list.empty() ? "" : ",") + c;
            }
            session.SendInformation(list);
            return true;
        }
        if (value == "8" ? !m_plusVSet : value != "0" && m_classes.count(value) == 0) {
            return false;
        }
        m_class = value;
        return true;
    }
    if (name == "+FLID" || name == "+FDCC" || name == "+FDIS") {
        if (m_class != "2") {
            return false;
        }
        if (name == "+FLID") {
            m_stationId = Unquoted(value);
        }
        return true;
    }
    if (name == "+FLI" || name == "+FCC" || name == "+FIS" || name == "+FNR") {
        if (m_class != "2.0") {
            return false;
        }
        if (name == "+FLI") {
            m_stationId = Unquoted(value);
        }
        return true;
    }
    if (name == "+FLO") {
        return true;
    }
    // ITU-T V.253 and the "#" voice commands
    if (name == "+VGT") {
        return InVoiceClass();
    }
    if (name == "+VLS" || name == "+VRN" || name == "+VTD" || name == "+VEM" || name == "+VSM" ||
        name == "+VPR") {
        return m_plusVSet && InVoiceClass();
    }
    if (name == "#CLS") {
        if (!m_hashSet || (value != "0" && value != "8")) {
            return false;
        }
        m_class = value;
        return true;
    }
    if (name == "#VBT" || name == "#VRN" || name == "#VTD" || name == "#VBS" || name == "#BDR") {
        return m_hashSet && InVoiceClass();
    }
    // Voice data and tones, in the set the command names.
    const bool plusV = !name.empty() && name[0] == '+';
    if (!InVoiceClass() || (plusV ? !m_plusVSet : !m_hashSet)) {
        return false;
    }
    const std::string bare = name.substr(1);
    if (bare == "VLS") {
        return true;
    }
    if (bare == "VTS" && op == "=") {
        m_tones.push_back(value);
        return true;
    }
    if (bare == "VTX" && op.empty()) {
        session.SendResult(ModemResultCode::Connect);
        session.SuppressFinalResult();
        session.HoldInput();
        m_playing = true;
        m_playingPlusV = plusV;
        m_afterDle = false;
        m_played.emplace_back();
        return true;
    }
    if (bare == "VRX" && op.empty()) {
        session.SendResult(ModemResultCode::Connect);
        session.SuppressFinalResult();
        session.SendRaw(m_recording);
        m_recordingPlusV = plusV;
        if (m_recordingEnds) {
            EndRecording(session);
        } else {
            // Until the terminal sends "!".
            m_recordingOpen = true;
            session.HoldInput();
        }
        return true;
    }
    return false;
}

} // namespace simulator
