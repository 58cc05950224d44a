// `CServiceProviderFax` on the provider rig's line, with the fax modem
// simulator (server/lines/tests/support/fax_modem.h) and its receiving
// terminal at the far end: each run is checked by the commands the modem
// received, the frames it was sent and the page it kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "script/value_storage.h"
#include "server/lines/tests/support/fax_modem.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/fax/fax_page_encoder.h"
#include "server/providers/fax/service_provider_fax.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::FarEnd;
using simulator::FaxModem;
using simulator::MalformedFrame;

// Reads in binary mode, so page bytes compare exactly. A file that cannot be opened gives an empty
// string and no error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns stdout and stderr as one text, so whatever a failing tool prints lands in the string the
// test compares. The exit status is dropped, and a pipe that cannot be opened gives an empty text.
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    (void)::pclose(pipe);
    return out;
}

// The fax line: the rig with the fax modem on port 1, the modem's classes,
// no header (so that pages do not depend on the date) and the station
// number of the settings.
class FaxLine {
public:
    // Sets up everything up to the call, but dials nothing. The modem is shared with the rig's
    // port, so a test can change the far end or read its counters while the rig is using it. A
    // setting may still be changed between construction and Send: ALineBelow4800StartsAt2400
    // lowers MaxBaudrate that way.
    explicit FaxLine(std::set<std::string> classes) : modem(std::make_shared<FaxModem>()) {
        modem->Sets().SetFaxClasses(std::move(classes));
        rig.Modem(1).SetExtension(modem);
        rig.SetSetting("FAX G3", "FaxHeader", "");
        rig.SetSetting("Settings", "Number", "+49 30 1234");
        rig.SetLine("MaxBaudrate", "9600");
        provider.SetLine(0);
        // Speech and texts folder are both the rig's temporary folder, so a bare file name as
        // message text finds a file the test has put there.
        provider.SetSpeechFolder(rig.Folder().Path(""));
        provider.SetTextFolder(rig.Folder().Path(""));
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
    }

    // CheckCall, connect and send; the result of the first that fails (the
    // check as 1000 + result, the connect as 2000 + result).
    std::int32_t Send(const std::string& text) {
        call.m_messageText = text;
        // Renders the page or finds the ready file before anything is dialled. A refusal with
        // result 17, for example, comes back as 1017 and cannot be mistaken for a result of the
        // send.
        if (!provider.CheckCall(call)) {
            return 1000 + provider.GetResult();
        }
        // The page is copied now because the provider removes its temporary file at the next call
        // or at Stop. A ready fax file has no temporary one, so the test must then have set
        // readyFile itself.
        page = ReadAll(provider.GetTempFileName().empty() ? readyFile : provider.GetTempFileName());
        provider.ConnectToService();
        const std::int32_t connected = rig.Drive(provider);
        if (connected != 0) {
            return 2000 + connected;
        }
        (void)rig.TakeCommands();
        // The commands of the connect were taken from the rig just before, so Commands()
        // afterwards holds those of the send alone.
        provider.SendCall(call);
        return DriveSend();
    }

    // Steps as the line automaton does; time passes only while the line is
    // quiet: 50 ms at a time, in bigger jumps once it has been quiet long.
    std::int32_t DriveSend(std::uint32_t limitMs = 900000) {
        // The limit counts the rig's clock, not real time. The default of 900000 ms is reached
        // after 40 steps of 50 ms and 449 of 2000 ms, each following eight sleeps of at least 1
        // ms, so a hanging send costs only some seconds.
        const std::uint32_t start = RigClock::Elapsed();
        int quiet = 0;
        int quietSteps = 0;
        std::size_t received = rig.Modem(1).AllReceived().size();
        for (;;) {
            // The state is taken before the step and compared again after it: a change counts as
            // activity and keeps the clock still.
            const std::int32_t state = CurrentState();
            // onState runs before the provider's first step in the new state, so a test can
            // silence the modem or abort right at the state's start. A state that is entered again
            // later is reported again.
            if (onState && state != lastState) {
                onState(state);
            }
            lastState = state;
            if (provider.Run()) {
                return provider.GetResult();
            }
            if (!provider.IsActive()) {
                return ProviderLineRig::kNotRunning;
            }
            const std::size_t now = rig.Modem(1).AllReceived().size();
            const int serial = provider.GetLinePort().serialHandle;
            // Anything under way holds the clock: a state change, bytes that reached the modem, a
            // modem not idle, input waiting at the port or output not yet sent. If time passed
            // meanwhile, a deadline could expire merely because the simulator had not been
            // scheduled. Handle 0 is not asked for its buffers.
            const bool busy =
                CurrentState() != state || now != received || !rig.Modem(1).IsIdle() ||
                (serial != 0 && (SerReceiveReady(serial) > 0 || SerSendDone(serial) == 0));
            received = now;
            if (busy) {
                quiet = 0;
                quietSteps = 0;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // One quiet look proves little, as the modem may be about to answer. Only the eighth
            // in a row, with a real millisecond of sleep before each, lets the clock move.
            if (++quiet < 8) {
                continue;
            }
            quiet = 0;
            if (RigClock::Elapsed() - start >= limitMs) {
                return ProviderLineRig::kDriveTimedOut;
            }
            // The first 40 advances add up to 2000 ms in fine steps, so short waits are met
            // closely; from the 41st on, long deadlines are reached in jumps of 2000 ms. Any
            // activity resets quietSteps and returns to the fine steps.
            RigClock::Advance(++quietSteps > 40 ? 2000 : 50);
        }
    }

    // Turns the provider's state index into the state number the tests use, chosen by the fax
    // class in use. Index 2, the page data, is 78 in Class 1 and 83 in the other classes. An
    // inactive provider or an index outside 0 to 3 gives 0, which is also the start value of
    // lastState, so the first real state is always reported.
    [[nodiscard]] std::int32_t CurrentState() {
        const int index = provider.GetStateIndex();
        static constexpr std::int32_t kIds1[] = {76, 77, 78, 79};
        static constexpr std::int32_t kIds2[] = {81, 82, 83, 84};
        if (index < 0 || index > 3 || !provider.IsActive()) {
            return 0;
        }
        return provider.GetModemCommand().m_bFaxClass1 != 0 ? kIds1[index] : kIds2[index];
    }

    // The commands of the send with their "AT", and the line's control
    // fields of the frames the terminal sent.
    std::vector<std::string> Commands() { return rig.TakeCommands(); }
    // The control field is the third byte, behind the address and control bytes: FF 13 83 gives
    // 0x83. A frame too short to have one shows as -1 instead of being skipped, so the count still
    // matches the frames sent. The cast keeps values from 0x80 up positive.
    [[nodiscard]] std::vector<int> SentControlFields() const {
        std::vector<int> fields;
        for (const std::string& frame : modem->SentFrames()) {
            fields.push_back(frame.size() > 2 ? static_cast<unsigned char>(frame[2]) : -1);
        }
        return fields;
    }

    // Members are destroyed in reverse order, so the provider goes before the rig whose line and
    // folder it uses.
    ProviderLineRig rig;
    std::shared_ptr<FaxModem> modem;
    CServiceProviderFax provider;
    CPageCall call;
    std::string page;      // the fax file as CheckCall made it
    std::string readyFile; // a ready fax file the test named
    std::function<void(std::int32_t)> onState;
    std::int32_t lastState = 0;
};

std::vector<std::string> Only(const std::vector<std::string>& commands, const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : commands) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test
        // that does not search the rest of the command.
        if (c.rfind(prefix, 0) == 0) {
            out.push_back(c);
        }
    }
    return out;
}

// The kept page through fax2tiff and the independent renderer.
std::string CheckPage(const TempFolder& folder, const std::string& page, const std::string& text) {
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before the tools read them.
    std::ofstream(folder.Path("kept.fax"), std::ios::binary) << page;
    std::ofstream(folder.Path("kept.txt"), std::ios::binary) << text;
    // The output of the two conversions is not looked at. If one of them fails, raw.tif is missing
    // or unusable, and that shows in the text of the final check, which the caller compares as a
    // whole.
    Run("fax2tiff -1 -L -o " + folder.Path("kept.tif") + " " + folder.Path("kept.fax"));
    Run("tiffcp -c none " + folder.Path("kept.tif") + " " + folder.Path("raw.tif"));
    return Run("python3 " MOLTRANE_SOURCE_DIR "/server/providers/fax/tests/fax_page_check.py " +
               folder.Path("raw.tif") +
               " " MOLTRANE_SOURCE_DIR "/server/providers/fax/fax_fonts.cpp 1 2 " +
               folder.Path("kept.txt"));
}

TEST(FaxModemClass1, AWholeExchangeDeliversThePage) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    // The ten commands below follow the exchange: two receptions of identification frames, TSI and
    // DCS, the pause, the training, its answer, the page, EOP, its answer and DCN.
    EXPECT_EQ(line.Send("Alarm 17: boiler pressure"), 0);
    EXPECT_EQ(line.Commands(), (std::vector<std::string>{
                                   "AT+FRH=3", "AT+FRH=3", "AT+FTH=3", "AT+FTS=8", "AT+FTM=96",
                                   "AT+FRH=3", "AT+FTM=96", "AT+FTH=3", "AT+FRH=3", "AT+FTH=3"}));
    // TSI, DCS, EOP, DCN.
    EXPECT_EQ(line.SentControlFields(), (std::vector<int>{0x43, 0x83, 0x2F, 0xFB}));
    const std::vector<std::string> frames = line.modem->SentFrames();
    ASSERT_EQ(frames.size(), 4u);
    // The station number, last character first; DCS 9600, fine, 20 ms.
    EXPECT_EQ(frames[0].substr(3, 11), "4321 03 94+");
    // The length is given explicitly because the frame contains zero bytes, at which a plain
    // literal would end.
    EXPECT_EQ(frames[1], std::string("\xFF\x13\x83\x00\x46\x80\x00", 7));
    // The training lasts 1.5 seconds: 9600 bit/s make 14400 bits, which are 1800 bytes. The later
    // tests expect 900 bytes at 4800 and 450 at 2400 by the same sum.
    EXPECT_EQ(line.modem->TrainingBytes(), 1800u);
    // The answers are NSF, CSI, DIS, CFR and MCF. That is one more than the four +FRH=3 above,
    // since Send has dropped the commands of the connect.
    EXPECT_EQ(line.modem->Answers(), (std::vector<std::uint8_t>{0x20, 0x40, 0x80, 0x84, 0x8C}));
    ASSERT_EQ(line.modem->PagesReceived(), 1);
    EXPECT_TRUE(line.modem->Page() == line.page)
        << line.modem->Page().size() << " bytes kept of " << line.page.size();
    EXPECT_EQ(CheckPage(line.rig.Folder(), line.modem->Page(), "Alarm 17: boiler pressure\r\n"),
              "rows=" + std::to_string(78 + 32 + 2 + 78) + "\n");
}

TEST(FaxModemClass1, TwoFailedTrainingsContinueAt4800) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    FarEnd far;
    // Both trainings at 9600 fail and the third, at 4800, succeeds. The fourth +FTM is the page
    // itself, which has to go at the speed of the last training.
    far.failedTrainings = 2;
    line.modem->SetFarEnd(far);
    EXPECT_EQ(line.Send("x"), 0);
    EXPECT_EQ(Only(line.Commands(), "AT+FTM"),
              (std::vector<std::string>{"AT+FTM=96", "AT+FTM=96", "AT+FTM=48", "AT+FTM=48"}));
    // The TSI goes once; each training has its DCS.
    EXPECT_EQ(line.SentControlFields(), (std::vector<int>{0x43, 0x83, 0x83, 0x83, 0x2F, 0xFB}));
    EXPECT_EQ(line.modem->TrainingBytes(), 900u);
    EXPECT_EQ(line.provider.GetBitRate(), 4800);
}

TEST(FaxModemClass1, RtnSendsThePageAgainFromItsFirstByte) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    FarEnd far;
    far.retrains = 1;
    line.modem->SetFarEnd(far);
    EXPECT_EQ(line.Send("again"), 0);
    // The terminal counts both transmissions but keeps the last. Its equality with the whole file
    // shows that the repeat started at the first byte and not where the first one ended. The
    // repeat has a DCS of its own, but no second TSI.
    EXPECT_EQ(line.modem->PagesReceived(), 2);
    EXPECT_TRUE(line.modem->Page() == line.page)
        << line.modem->Page().size() << " bytes kept of " << line.page.size();
    EXPECT_EQ(line.SentControlFields(), (std::vector<int>{0x43, 0x83, 0x2F, 0x83, 0x2F, 0xFB}));
}

TEST(FaxModemClass1, ALineBelow4800StartsAt2400) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    // Replaces the 9600 of the constructor. It has to come before Send, which connects and
    // negotiates.
    line.rig.SetLine("MaxBaudrate", "2400");
    EXPECT_EQ(line.Send("slow"), 0);
    EXPECT_EQ(Only(line.Commands(), "AT+FTM"),
              (std::vector<std::string>{"AT+FTM=24", "AT+FTM=24"}));
    EXPECT_EQ(line.modem->TrainingBytes(), 450u);
}

TEST(FaxModemClass1, ARefusedFtsTrainsAfter80Ms) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    FarEnd far;
    far.refuseFts = true;
    line.modem->SetFarEnd(far);
    EXPECT_EQ(line.Send("fts"), 0);
    std::uint32_t refused = 0;
    std::uint32_t trained = 0;
    // Finds the tick of the refused +FTS=8 and that of the first +FTM=96 after it. The second
    // +FTM=96 is the page, and the check for trained == 0 keeps it from overwriting the training's
    // tick. The recorded lines have no "AT".
    for (const auto& record : line.rig.Modem(1).Commands()) {
        if (record.line == "+FTS=8") {
            refused = record.tick;
        } else if (record.line == "+FTM=96" && refused != 0 && trained == 0) {
            trained = record.tick;
        }
    }
    // Must stop the test here: with trained still 0 the unsigned difference below would wrap to a
    // huge value and pass.
    ASSERT_NE(trained, 0u);
    EXPECT_GE(trained - refused, 80u);
}

TEST(FaxModemClass1, TheFarEndsRefusalsEndTheCall) {
    const struct {
        const char* what;
        FarEnd far;
        std::int32_t result;
    } cases[] = {
        {"DCN in place of the DIS",
         [] {
             FarEnd f;
             f.dcnForDis = true;
             return f;
         }(),
         18},
        {"identification again three times: a fourth DIS phase",
         [] {
             FarEnd f;
             f.identifyAgain = 3;
             return f;
         }(),
         33},
        {"identification again twice",
         [] {
             FarEnd f;
             f.identifyAgain = 2;
             return f;
         }(),
         0},
        {"FTT at 2400",
         [] {
             FarEnd f;
             f.failedTrainings = 4;
             return f;
         }(),
         18},
    };
    // Each case gets a new line and modem, so neither counters nor a far end's remaining failures
    // carry over. The cases with two and three repeated identifications mark the limit from both
    // sides: two still deliver, the third ends the call with 33.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaxLine line({"0", "1"});
        ASSERT_TRUE(line.rig.IsReady());
        line.modem->SetFarEnd(c.far);
        EXPECT_EQ(line.Send("x"), c.result);
    }
}

// A broken frame is refused and the exchange goes on as for a frame that
// did not come: the terminal asks for the next one.
TEST(FaxModemClass1, MalformedFramesAreRefused) {
    const struct {
        MalformedFrame kind;
        std::int32_t result;
    } cases[] = {
        {MalformedFrame::BadCheck, 0},
        {MalformedFrame::TooLong, 0},
        {MalformedFrame::StrayDle, 0},
        {MalformedFrame::NoEnd, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        FaxLine line({"0", "1"});
        ASSERT_TRUE(line.rig.IsReady());
        FarEnd far;
        far.malformed = c.kind;
        line.modem->SetFarEnd(far);
        EXPECT_EQ(line.Send("x"), c.result);
    }
}

// The exchange in the trace viewer's category 0x10, each text with "FAX: ",
// a refused frame with its reason.
TEST(FaxModemClass1, TheExchangeIsTracedInTheModemExtendedCategory) {
    // Declared before the line, so it is destroyed after it and is still there while the line
    // shuts down.
    ProcessTraceViewer viewer;
    // Only this category: the serial data of a page would flood the viewer.
    viewer.Viewer().SetMask(0x10);
    TraceClientOptions options;
    options.replyTimeout = std::chrono::seconds(10);
    options.writeTimeout = std::chrono::seconds(10);
    TraceClient::Process().Configure(options);
    // Checked before the call, so that a text missing from the list later cannot be blamed on the
    // mask.
    ASSERT_EQ(TraceGetMask(), 0x10u);
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    FarEnd far;
    far.malformed = MalformedFrame::BadCheck;
    line.modem->SetFarEnd(far);
    EXPECT_EQ(line.Send("traced"), 0);
    // Waits for the viewer before its texts are read; the list below is compared entry by entry,
    // so one late text would fail the test.
    ASSERT_TRUE(viewer.Settle());
    std::vector<std::string> fax;
    for (const std::string& text : viewer.Texts()) {
        if (text.rfind("FAX: ", 0) == 0) {
            fax.push_back(text);
        }
    }
    const std::vector<std::string> expected = {
        "FAX: CServiceProviderFax::TakeFrame: frame refused: a bad frame check\n",
        "FAX: [NSF]\n",
        "FAX: [CSI]\n",
        "FAX: [DIS] Baud=9600, HighRes=1, LineTime=20\n",
        "FAX: Used Baud=9600, HighRes=1, LineTime=20\n",
        "FAX: <TSI>\n",
        "FAX: <DCS> Baud=9600, HighRes=1, LineTime=20\n",
        "FAX: <TCF>\n",
        "FAX: [CFR]\n",
        "FAX: <page data>\n",
        "FAX: <EOP>\n",
        "FAX: [MCF]\n",
        "FAX: <DCN>\n"};
    EXPECT_EQ(fax, expected);
}

// Silence from the modem from a state on: 13 at the state's deadline, 20
// for page data.
TEST(FaxModemClass1, SilenceInEveryStateEndsAtItsDeadline) {
    const struct {
        std::int32_t state;
        std::int32_t result;
    } cases[] = {{76, 13}, {77, 13}, {78, 20}, {79, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        FaxLine line({"0", "1"});
        ASSERT_TRUE(line.rig.IsReady());
        // The silence begins when the state is entered, so everything before it runs normally. The
        // callback holds references to line and c, which both live until the end of the loop's
        // pass.
        line.onState = [&](std::int32_t state) {
            if (state == c.state) {
                FarEnd far;
                far.silentAfter = 0;
                line.modem->SetFarEnd(far);
            }
        };
        EXPECT_EQ(line.Send("x"), c.result);
    }
}

// States that wait for the modem see the abort at their deadline (the
// modem falls silent with it); page data at the next step.
TEST(FaxModemClass1, AnAbortInEveryStateEndsWith2) {
    for (const std::int32_t target : {76, 77, 78, 79}) {
        SCOPED_TRACE(target);
        FaxLine line({"0", "1"});
        ASSERT_TRUE(line.rig.IsReady());
        bool aborted = false;
        line.onState = [&](std::int32_t state) {
            // Class 1 can enter a state more than once, and each entry calls this again. The flag
            // limits the abort to the first.
            if (state == target && !aborted) {
                aborted = true;
                line.provider.Abort();
                FarEnd far;
                // With 0 the modem is silent at once, and the waiting state sees the abort at its
                // deadline. During page data it stays responsive with -1, because there the abort
                // has to take effect without any deadline.
                far.silentAfter = target == 78 ? -1 : 0;
                line.modem->SetFarEnd(far);
            }
        };
        EXPECT_EQ(line.Send("x"), 2);
        if (target == 78) {
            // Bytes were left: the page data ends with DLE ETX.
            std::string sent;
            // The last bytes may reach the modem after Send has returned, so this looks up to 200
            // times, 5 ms apart, which is about one second of real time.
            for (int i = 0; i < 200; ++i) {
                sent = line.rig.Modem(1).AllReceived();
                if (sent.ends_with("\x10\x03")) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(sent.ends_with("\x10\x03"));
        }
    }
}

TEST(FaxModemClass2, Class2AndClass20DeliverThePage) {
    for (const char* cls : {"2", "2.0"}) {
        SCOPED_TRACE(cls);
        FaxLine line({"0", cls});
        ASSERT_TRUE(line.rig.IsReady());
        EXPECT_EQ(line.Send("Class two"), 0);
        const std::vector<std::string> commands = line.Commands();
        // Class 2 closes the document with a command of its own, +FET=2. In Class 2.0 no command
        // follows +FDT, and the page must arrive unchanged all the same.
        if (std::string(cls) == "2") {
            EXPECT_EQ(commands, (std::vector<std::string>{"AT+FDT", "AT+FET=2"}));
        } else {
            EXPECT_EQ(commands, (std::vector<std::string>{"AT+FDT"}));
        }
        EXPECT_EQ(line.modem->PagesReceived(), 1);
        EXPECT_TRUE(line.modem->Page() == line.page)
            << line.modem->Page().size() << " bytes kept of " << line.page.size();
    }
}

TEST(FaxModemClass2, ReportsOfTheModemGiveTheResult) {
    const struct {
        const char* cls;
        const char* what;
        FarEnd far;
        std::int32_t result;
    } cases[] = {
        {"2", "hang-up 43 during page data",
         [] {
             FarEnd f;
             f.hangUpDuringPage = 43;
             return f;
         }(),
         37},
        {"2.0", "a hang-up after the end of the document",
         [] {
             FarEnd f;
             // Hexadecimal here and decimal 43 in the Class 2 case above: the two are different
             // numbers, 67 and 43, so they must not be made alike.
             f.hangUpDuringPage = 0x43;
             return f;
         }(),
         18},
        {"2", "hang-up 50 during page data",
         [] {
             FarEnd f;
             f.hangUpDuringPage = 50;
             return f;
         }(),
         13},
        {"2", "NO CARRIER during page data",
         [] {
             FarEnd f;
             f.noCarrierDuringPage = true;
             return f;
         }(),
         158},
        {"2", "a rejected page",
         [] {
             FarEnd f;
             f.rejectPage = true;
             return f;
         }(),
         18},
        {"2.0", "a rejected page",
         [] {
             FarEnd f;
             f.rejectPage = true;
             return f;
         }(),
         18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + ": " + c.what);
        FaxLine line({"0", c.cls});
        ASSERT_TRUE(line.rig.IsReady());
        line.modem->SetFarEnd(c.far);
        EXPECT_EQ(line.Send("x"), c.result);
    }
}

TEST(FaxModemClass2, SilenceAndAbortInEveryState) {
    const struct {
        std::int32_t state;
        std::int32_t silence;
    } cases[] = {{81, 13}, {82, 13}, {83, 20}, {84, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        FaxLine line({"0", "2"});
        ASSERT_TRUE(line.rig.IsReady());
        if (c.state == 81) {
            // The dial's connect report, and no negotiation after it.
            FarEnd far;
            // State 81 waits for the negotiation, which would otherwise be over before the send
            // starts. It therefore has to be held back before the call; setting it in onState
            // would be too late.
            far.connectOnly = true;
            line.modem->SetFarEnd(far);
        }
        line.onState = [&](std::int32_t state) {
            if (state == c.state) {
                FarEnd far;
                far.silentAfter = 0;
                line.modem->SetFarEnd(far);
            }
        };
        EXPECT_EQ(line.Send("x"), c.silence);
    }
    for (const std::int32_t target : {81, 82, 83, 84}) {
        SCOPED_TRACE(target);
        FaxLine line({"0", "2"});
        ASSERT_TRUE(line.rig.IsReady());
        if (target == 81) {
            FarEnd far;
            far.connectOnly = true;
            line.modem->SetFarEnd(far);
        }
        bool aborted = false;
        line.onState = [&](std::int32_t state) {
            if (state == target && !aborted) {
                aborted = true;
                line.provider.Abort();
                FarEnd far;
                far.silentAfter = target == 81 ? -1 : 0;
                // SetFarEnd takes a whole new FarEnd, so connectOnly has to be set again for state
                // 81. There the missing negotiation already keeps the provider waiting, and no
                // extra silence is needed.
                far.connectOnly = target == 81;
                line.modem->SetFarEnd(far);
            }
        };
        EXPECT_EQ(line.Send("x"), 2);
        if (target == 83) {
            std::string sent;
            for (int i = 0; i < 200 && !sent.ends_with("\x10\x03"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sent = line.rig.Modem(1).AllReceived();
            }
            EXPECT_TRUE(sent.ends_with("\x10\x03"));
        }
    }
}

// A ready fax file with 0x10 bytes: each is doubled on the line, the end
// mark follows once, and the far end keeps the file unchanged.
TEST(FaxModemClass2, DleBytesAreDoubledOnce) {
    FaxLine line({"0", "2"});
    ASSERT_TRUE(line.rig.IsReady());
    // Seven bytes with three 0x10, so ten on the line. The 10 03 inside the file looks like the
    // end mark and must not end the page: with its 0x10 doubled it is read as data. The length is
    // explicit because of the leading zero byte.
    const std::string file = std::string("\x00\x10\x41\x10\x10\x03\xFF", 7);
    line.readyFile = line.rig.Folder().Path("Page.Fax");
    // The file must exist before Send, whose check looks it up in the texts folder. The mixed case
    // of the name shows that the extension matches in either case.
    std::ofstream(line.readyFile, std::ios::binary) << file;
    EXPECT_EQ(line.Send("Page.Fax"), 0);
    EXPECT_TRUE(line.modem->Page() == file);
    EXPECT_EQ(line.modem->RawPage(), std::string("\x00\x10\x10\x41\x10\x10\x10\x10\x03\xFF", 10));
    // The end mark once, right behind the page.
    const std::string all = line.rig.Modem(1).AllReceived();
    const std::size_t at = all.find(line.modem->RawPage() + "\x10\x03");
    ASSERT_NE(at, std::string::npos);
    // Twelve is the ten bytes of the raw page plus the two of the end mark. The next bytes must
    // already be a command.
    EXPECT_EQ(all.substr(at + 12, 2), "AT") << "nothing more of the page follows";
}

TEST(FaxModemFiles, NamedFilesStayInsideTheirFolders) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    // An empty ready fax file ends the call before dialling.
    std::ofstream(line.rig.Folder().Path("empty.fax"));
    EXPECT_EQ(line.Send("empty.fax"), 1000 + 17);
    EXPECT_TRUE(line.rig.TakeCommands().empty());

    // A text file renders at most its first 8096 bytes (Windows-1252).
    std::string text(9000, 'y');
    text[0] = '\xE4';
    std::ofstream(line.rig.Folder().Path("note.TXT"), std::ios::binary) << text;
    line.call.m_messageText = "note.TXT";
    ASSERT_TRUE(line.provider.CheckCall(line.call));
    // The first source byte, E4, becomes two bytes in UTF-8. With the 8095 following letters that
    // makes 8096 bytes of the file, so the limit counts bytes read and not bytes of the result.
    EXPECT_EQ(line.provider.GetMessageText(), "\xC3\xA4" + std::string(8095, 'y'));

    // Names that leave the folder are rendered as text.
    for (const char* name : {"../note.TXT", "/etc/hostname.txt", "sub/../../x.fax", "a/b.fax"}) {
        SCOPED_TRACE(name);
        line.call.m_messageText = name;
        ASSERT_TRUE(line.provider.CheckCall(line.call));
        // The name itself remains as the message, and a temporary file exists: the provider has
        // rendered the name instead of opening a file.
        EXPECT_EQ(line.provider.GetMessageText(), name);
        EXPECT_FALSE(line.provider.GetTempFileName().empty());
    }
}

// The operator's standard message names its file as configured: a path
// outside the texts folder is taken.
TEST(FaxModemFiles, AStandardMessagesFileIsTakenAsConfigured) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    TempFolder elsewhere;
    const std::string path = elsewhere.Path("boiler.txt");
    std::ofstream(path, std::ios::binary) << "Boiler: call the night shift";
    CStdMessage message;
    message.m_text = "Boiler";
    message.m_fileText = path;
    line.rig.Setup().SetStdMessages({message});
    // The message only begins with the configured text "Boiler", which is enough to select the
    // standard message. The file's content then replaces the whole text, including " 2
    // overheated".
    line.call.m_messageText = "Boiler 2 overheated";
    ASSERT_TRUE(line.provider.CheckCall(line.call));
    EXPECT_EQ(line.provider.GetMessageText(), "Boiler: call the night shift");
    // Takes the message out again before its folder is removed at the end of the test.
    line.rig.Setup().SetStdMessages({});
}

TEST(FaxModemFiles, TheFaxFileIsPrivateAndRemoved) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    line.call.m_messageText = "first";
    ASSERT_TRUE(line.provider.CheckCall(line.call));
    const std::string first = line.provider.GetTempFileName();
    struct stat folder {};
    ASSERT_EQ(::stat(first.substr(0, first.rfind('/')).c_str(), &folder), 0);
    // The mode is checked on the folder, not on the file: with 0700 only the owner can reach what
    // is inside. The mask strips the file type bits from st_mode.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_NE(first.find("/MTF"), std::string::npos);
    line.call.m_messageText = "second";
    ASSERT_TRUE(line.provider.CheckCall(line.call));
    EXPECT_FALSE(std::ifstream(first).good()) << "the next call removes the last file";
    const std::string second = line.provider.GetTempFileName();
    line.provider.Stop();
    EXPECT_FALSE(std::ifstream(second).good()) << "Stop removes it";
}

// The message text expands side-effect-free, twice; the header in full.
TEST(FaxModemFiles, TheMessageExpandsReadingOnly) {
    FaxLine line({"0", "1"});
    ASSERT_TRUE(line.rig.IsReady());
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    line.rig.SetSetting("FAX G3", "FaxHeader", "{{hh := 7; 'Head'}}");
    line.call.m_messageText = "Wert {{2*3}} {{zz := 5; 'x'}}.";
    ASSERT_TRUE(line.provider.CheckCall(line.call));
    std::string zz;
    // zz is assigned only in the message and hh only in the header, so the two lookups tell apart
    // which of the texts was expanded with its side effects.
    EXPECT_FALSE(store.GetValue("zz", zz)) << "the assignment did not run: " << zz;
    std::string hh;
    EXPECT_TRUE(store.GetValue("hh", hh));
    // The page is that of the expanded texts.
    FaxPageEncoder encoder;
    const std::string expected = line.rig.Folder().Path("expected.fax");
    // {{2*3}} becomes 6, while the block with the assignment yields nothing, not even its 'x'.
    // That leaves the blank before the full stop in "Wert 6 .".
    ASSERT_TRUE(encoder.EncodeText(expected, "------\r\nHead\r\n------\r\nWert 6 .\r\n", true));
    EXPECT_EQ(ReadAll(line.provider.GetTempFileName()), ReadAll(expected));
}

} // namespace
