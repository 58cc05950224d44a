// The command sets of GSM, fax and voice modems for the pty modem simulator,
// plugged in as its command extension:
//
//  - SIM and network (3GPP TS 27.007): "+CPIN?" and "+CPIN=" against a SIM
//    with its PIN and its count of wrong PINs, "+CREG?" with the
//    registration states the test lists, "+CSQ" with the test's signal;
//  - fax: "+FCLASS=" / "+FCLASS?" over the classes the modem has, the class
//    2 session commands ("+FLID=", "+FDCC=", "+FDIS=") and those of class
//    2.0 ("+FLI=", "+FCC=", "+FIS=", "+FNR="), each taken only in its class;
//  - voice: the V.253 commands ("+FCLASS=8", "+VLS", "+VRN", "+VTD",
//    "+VEM", "+VSM", "+VGT", "+VPR", "+FLO") and the "#" set ("#CLS",
//    "#VBT", "#VRN", "#VTD", "#VBS", "#BDR"), each where the modem has it;
//    voice data both ways: "+VTX" / "#VTX" answer CONNECT and take
//    DLE-shielded data up to DLE ETX (then "OK", or "VCON" in the "#" set),
//    kept with the DLE doubling undone; "+VRX" / "#VRX" answer CONNECT and
//    send the prepared recording as it is, ended by DLE ETX (and "OK", or
//    "VCON" in the "#" set) at once or when the terminal sends "!"; tones ("+VTS=", "#VTS=") are
//    recorded; "+VLS", "#VLS".
//
// The test chooses per command another answer (a refusal, silence, extra
// information text) and what the next dials answer: "DELAYED" with its
// text, "DIAL LOCKED", "NO MORE DIALLING", a connect with its "LAPM" or
// "ISDN" report, "+FCON", "VCON", "OK". A voice modem's shielded events
// (DLE and "b", "d" or "r") go out with PtyModemSimulator::SendUnsolicited
// and Shielded. Any other extended command is answered "ERROR", as V.250
// asks of a command the modem does not know.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comm/tests/support/pty_modem_simulator.h"

namespace simulator {

// An answer to one command: information texts (or raw bytes, for items that
// begin with DLE) and then the final result.
struct ModemReply {
    enum class Final { Ok, Error, None };

    std::vector<std::string> texts;
    Final final = Final::Ok;

    static ModemReply Ok() { return {}; }
    static ModemReply Error() { return {{}, Final::Error}; }
    // No answer at all: the terminal's time-out has to end the wait.
    static ModemReply Silent() { return {{}, Final::None}; }
    // Texts framed like results, no final result of their own.
    static ModemReply Results(std::vector<std::string> texts) {
        return {std::move(texts), Final::None};
    }
};

enum class SimState { Ready, SimPin, SimPuk, PhSimPin, SimPin2, SimPuk2 };

class ModemCommandSets final : public ModemCommandExtension {
public:
    ModemCommandSets();

    // The SIM: what it wants, its PIN, and the wrong PINs it takes before
    // it wants the PUK.
    void SetSim(SimState state, std::string pin = "1234", int attempts = 3);
    // The registration status of successive "+CREG?" queries; the last one
    // stays.
    void SetRegistration(std::vector<int> statuses);
    void SetSignal(int rssi, int bitErrorRate = 99);
    // The classes "+FCLASS=" takes; "0" and "8" (voice) are classes too.
    void SetFaxClasses(std::set<std::string> classes);
    void SetVoiceSets(bool hashSet, bool plusVSet);

    // The answer to a command, in place of the standard one. `command` is
    // the text after "AT" up to its end or ";" ("+VEM=FFFFFFFC", "X4", "H"),
    // compared without regard to case.
    void SetReply(const std::string& command, ModemReply reply);
    // The next dial takes the first queued answer; with none queued the
    // simulator dials by its own outcome.
    void QueueDialAnswer(ModemReply reply);

    // DLE and the event character.
    [[nodiscard]] static std::string Shielded(char event);
    // Keys as a voice modem reports them: in the V.253 set each inside a
    // tone report ("/" before it), in the "#" set alone.
    [[nodiscard]] static std::string Keys(const std::string& keys, bool plusVSet);

    // Voice data the terminal sent with "VTX", DLE doubling undone, one
    // entry per playing (an entry ends at DLE ETX).
    [[nodiscard]] std::vector<std::string> Played() const;
    // The parameters of every tone command, in order.
    [[nodiscard]] std::vector<std::string> Tones() const;
    // What "VRX" sends, as it is (shielded by the test); `end` false leaves
    // the stream open until the terminal sends "!".
    void SetRecording(std::string bytes, bool end = true);
    // The bytes that came after a DLE and were no voice-data pair.
    [[nodiscard]] std::string BadShields() const;

    [[nodiscard]] std::string FaxClass() const;
    [[nodiscard]] SimState Sim() const;
    // The PINs tried, in order.
    [[nodiscard]] std::vector<std::string> PinsTried() const;
    // The station identification of the last "+FLID=" or "+FLI=".
    [[nodiscard]] std::string StationId() const;

    std::optional<std::size_t> HandleCommand(std::string_view rest, ModemSession& session) override;
    void OnInput(char c, ModemSession& session) override;

private:
    void Answer(const ModemReply& reply, ModemSession& session);
    void EndRecording(ModemSession& session);
    bool Execute(const std::string& name, const std::string& op, const std::string& value,
                 ModemSession& session);
    [[nodiscard]] bool InVoiceClass() const { return m_class == "8"; }

    mutable std::mutex m_mutex;
    SimState m_sim = SimState::Ready;
    std::string m_simPin = "1234";
    int m_attemptsLeft = 3;
    std::vector<std::string> m_pinsTried;
    std::vector<int> m_registration{1};
    std::size_t m_registrationQueries = 0;
    int m_rssi = 20;
    int m_ber = 99;
    std::set<std::string> m_classes{"0", "1", "2", "2.0", "8"};
    std::string m_class = "0";
    bool m_hashSet = true;
    bool m_plusVSet = true;
    std::string m_stationId;
    std::map<std::string, ModemReply> m_replies;
    // Voice data: the playing being received, the set of its command.
    bool m_playing = false;
    bool m_playingPlusV = false;
    bool m_afterDle = false;
    std::vector<std::string> m_played;
    std::vector<std::string> m_tones;
    std::string m_recording;
    bool m_recordingEnds = true;
    bool m_recordingOpen = false;
    bool m_recordingPlusV = false;
    std::string m_badShields;
    std::deque<ModemReply> m_dialAnswers;
};

} // namespace simulator
