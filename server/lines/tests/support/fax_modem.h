// A fax modem of class 1, 2 and 2.0 with a receiving fax terminal at the
// far end, as the pty modem simulator's command extension. The fax classes
// and the other command sets are those of ModemCommandSets (Sets()); in a
// fax class this set adds:
//
//  - class 1 (ITU-T T.31): a dial that connects and hands over the called
//    station's first frame; "+FRH=3" and "+FTH=3" with HDLC frames (frame
//    check of the spandsp library, as Class1FaxModem); "+FTM=", "+FRM=",
//    "+FTS=", "+FRS=". Data sent with "+FTM" runs to DLE ETX.
//  - class 2 and 2.0 (ITU-T T.32): the dial's reports ("+FCON", "+FCSI:",
//    "+FDIS:" or "+FCO", "+FCI:", "+FIS:"), "+FDT" with "+FDCS:" / "+FCS:"
//    and CONNECT, page data to DLE ETX (class 2) or DLE "." (class 2.0),
//    "+FET=", the page and hang-up reports "+FPTS:" / "+FPS:" and "+FHNG:"
//    / "+FHS:", and "+FHNG?" / "+FHS?" for the last hang-up code.
//
// The far end answers as T.30 asks of a called terminal: NSF, CSI and DIS
// (9600 bit/s, fine, 20 ms), CFR after a good training, MCF after EOP, and
// it keeps the page it received. The test may have it answer otherwise
// (FarEnd), break a frame, or fall silent after a number of commands.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/tests/support/modem_command_sets.h"
#include "comm/tests/support/pty_modem_simulator.h"

namespace simulator {

enum class MalformedFrame { None, BadCheck, TooLong, StrayDle, NoEnd };

struct FarEnd {
    int failedTrainings = 0; // FTT for that many trainings
    int retrains = 0;        // RTN for that many pages
    bool dcnForDis = false;  // DCN in place of its identification
    int identifyAgain = 0;   // CSI and DIS again in place of CFR, that often
    bool refuseFts = false;  // "+FTS=" answered ERROR
    MalformedFrame malformed = MalformedFrame::None; // the first frame it sends
    int silentAfter = -1; // commands answered before the modem falls silent
    // Class 2 and 2.0.
    int hangUpDuringPage = -1; // a hang-up report in place of the page's OK
    bool noCarrierDuringPage = false;
    bool rejectPage = false;  // a page report "2"
    bool connectOnly = false; // the dial reports its connect and nothing after it
};

class FaxModem final : public ModemCommandExtension {
public:
    FaxModem();

    [[nodiscard]] ModemCommandSets& Sets() { return *m_sets; }
    void SetFarEnd(const FarEnd& farEnd);

    // The page the far end received (shielding undone), the bytes as they
    // came over the line, the frames the terminal sent (address to FIF),
    // the training bytes of the last "+FTM" before CFR, and the far end's
    // answers (control fields).
    [[nodiscard]] std::string Page() const;
    [[nodiscard]] std::string RawPage() const;
    [[nodiscard]] int PagesReceived() const;
    [[nodiscard]] std::vector<std::string> SentFrames() const;
    [[nodiscard]] std::size_t TrainingBytes() const;
    [[nodiscard]] std::vector<std::uint8_t> Answers() const;

    std::optional<std::size_t> HandleCommand(std::string_view rest, ModemSession& session) override;
    void OnInput(char c, ModemSession& session) override;
    void OnTick(ModemSession& session) override;

private:
    enum class Input { None, Frame, Data };
    enum class Phase { Idle, Identify, Training, Page, Eop, Done };

    void QueueIdentification();
    void QueueFrame(std::string frame);
    void SendFrame(ModemSession& session, bool withConnect);
    void OnFrame(const std::string& frame, ModemSession& session);
    void OnData(ModemSession& session, bool endOfDocument);
    [[nodiscard]] bool InClass1() const;
    [[nodiscard]] bool InClass2() const;
    [[nodiscard]] bool InClass20() const;

    std::shared_ptr<ModemCommandSets> m_sets;
    mutable std::mutex m_mutex;
    FarEnd m_farEnd;
    int m_commands = 0;
    Input m_input = Input::None;
    Phase m_phase = Phase::Idle;
    bool m_afterDle = false;
    std::string m_collected;
    std::string m_raw;
    std::deque<std::string> m_remote;
    std::vector<std::string> m_sent;
    std::vector<std::uint8_t> m_answers;
    std::string m_page;
    std::string m_rawPage;
    int m_pages = 0;
    std::size_t m_trainingBytes = 0;
    int m_hangUpCode = 0;
    bool m_malformedUsed = false;
    bool m_firstFramePending = false;
    std::uint32_t m_firstFrameDue = 0;
};

} // namespace simulator
