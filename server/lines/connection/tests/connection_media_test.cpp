// Speech, tone and fax over the ISDN connection and the simulated
// controller: files leave in blocks with at most 7 in flight, received
// blocks land in files, and every way a transfer can end gives its outcome.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "server/lines/connection/tests/support/connection_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lengths = std::vector<std::size_t>;

// Gives each test a directory of its own for the files it plays and records, removed again when
// the test ends.
class MediaTest : public conntest::ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/connection_media_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { (void)std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string File(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir + "/" + name;
        // The stream is a temporary that is destroyed, and so closed, at the end of the statement;
        // the file is complete when its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // A path that cannot be opened gives an empty result, the same as an empty file.
    static Bytes Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // The seed shifts the whole pattern, so two files or blocks with different seeds can be told
    // apart after they are joined.
    static Bytes Counting(std::size_t count, std::uint8_t seed = 0) {
        Bytes bytes(count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
        }
        return bytes;
    }
    // Joins the blocks sent so far and loses their borders; an empty block leaves no trace here,
    // so the cutting is checked through SentLengths.
    static Bytes AllSent() {
        Bytes sent;
        for (const auto& block : capisim::SentData()) {
            sent.insert(sent.end(), block.begin(), block.end());
        }
        return sent;
    }
    void ExpectEnd(std::int32_t outcome, std::int32_t state) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run.
        ASSERT_TRUE(RunToEnd()) << m_conn.GetCurrentStateName();
        EXPECT_EQ(m_conn.GetOutcome(), outcome) << m_conn.GetStatusText();
        EXPECT_EQ(m_conn.GetConnectionState(), state);
    }

    std::string m_dir;
};

TEST_F(MediaTest, AFileOfExactlyTwoBlocksEndsWithAnEmptyOneAndWaitsForEveryConfirmation) {
    CallUp(kServiceSpeech);
    const Bytes bytes = Counting(4096);
    // Set before playing starts, so that all three blocks stay unconfirmed and the sequence has to
    // stop in its waiting step.
    capisim::DelayConfirmations("DATA_B3_CONF", true);
    ASSERT_TRUE(m_conn.PlaySpeech(File("two.al", bytes)));
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStatePlaying);
    Steps(10);
    EXPECT_EQ(m_conn.GetCurrentStateName(), "WaitSpeechDataSent");
    // 4096 is exactly two blocks, so no short block marks the end; an empty third block does it
    // instead.
    EXPECT_EQ(SentLengths(), (Lengths{2048, 2048, 0}));
    EXPECT_TRUE(m_conn.CanRun()) << "three blocks unconfirmed";
    capisim::ReleaseConfirmations();
    ExpectEnd(kConnOk, kConnStateConnected);
    EXPECT_EQ(AllSent(), bytes);
}

TEST_F(MediaTest, PlayLists) {
    CallUp(kServiceSpeech);
    ASSERT_TRUE(m_conn.PlaySpeechList({}));
    // An empty list is accepted and finished by a single step, with nothing sent.
    ASSERT_TRUE(m_conn.Run());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);

    const Bytes first = Counting(3000, 1);
    const Bytes second = Counting(100, 2);
    ASSERT_TRUE(m_conn.PlaySpeechList({File("1.al", first), File("2.al", second)}));
    ExpectEnd(kConnOk, kConnStateConnected);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(AllSent(), both);
    EXPECT_TRUE(m_conn.IsReady());

    // A missing file does not make PlaySpeech fail. The error comes later as the outcome, and the
    // call stays up.
    ASSERT_TRUE(m_conn.PlaySpeech(Path("missing.al")));
    ExpectEnd(kConnUnknownError, kConnStateConnected);
}

TEST_F(MediaTest, StopMediaMidPlayForgetsTheRest) {
    CallUp(kServiceSpeech);
    capisim::DelayConfirmations("DATA_B3_CONF", true);
    // 40 blocks, far more than can be in flight, so playing is certain to be stuck on
    // confirmations when it is stopped.
    const std::string big = File("big.al", Counting(40 * 2048));
    ASSERT_TRUE(m_conn.PlaySpeechList({big, big}));
    Steps(3);
    ASSERT_TRUE(m_conn.CanRun());
    ASSERT_TRUE(m_conn.StopMedia());
    // One step is enough to end the play, although blocks are still unconfirmed.
    ASSERT_TRUE(m_conn.Run());
    EXPECT_EQ(m_conn.GetOutcome(), kConnOk);
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);
    capisim::ReleaseConfirmations();
    capisim::DelayConfirmations("DATA_B3_CONF", false);
    EXPECT_TRUE(m_conn.IsReady()) << "the play list is empty";
    // No more than the seven blocks that were in flight: neither the rest of the first file nor
    // the second one was sent.
    EXPECT_LE(SentLengths().size(), 7u);
}

TEST_F(MediaTest, SendingEndsWhenTheFarEndHangsUpOrTimeRunsOut) {
    CallUp(kServiceSpeech);
    capisim::DelayConfirmations("DATA_B3_CONF", true);
    const std::string big = File("big.al", Counting(40 * 2048));
    ASSERT_TRUE(m_conn.PlaySpeech(big));
    Steps(3);
    capisim::FarEndHangsUp();
    ExpectEnd(kConnDropped, kConnStateIdle);

    // The delay is ended and the held confirmations are released before the next call is set up,
    // so the second half starts without leftovers.
    capisim::DelayConfirmations("DATA_B3_CONF", false);
    capisim::ReleaseConfirmations();
    CallUp(kServiceSpeech);
    capisim::DelayConfirmations("DATA_B3_CONF", true);
    ASSERT_TRUE(m_conn.PlaySpeech(big));
    Steps(3);
    // 480000 ms are the eight minutes a transmission may take without finishing, and 100 more to
    // be past them.
    capitest::AdvanceTicks(480000 + 100);
    ExpectEnd(kConnTransmissionTimeout, kConnStateIdle);
    capisim::ReleaseConfirmations();
    // The idle state is reported first; the messages that clear the call still have to be pumped
    // before the line counts as free.
    for (int i = 0; i < 10; ++i) {
        m_conn.Capi().PumpMessages();
    }
    EXPECT_TRUE(m_conn.IsLineIdle()) << "the call was cleared";
}

TEST_F(MediaTest, RecordingWritesEveryBlockUntilItsTimeOrTheHangUp) {
    CallUp(kServiceSpeech);
    // The file is created when recording starts, so a missing directory is refused at once and the
    // state does not change.
    EXPECT_FALSE(m_conn.RecordSpeech(m_dir + "/no/such/dir.al", 10, 0));
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateConnected);

    const std::string path = Path("rec.al");
    ASSERT_TRUE(m_conn.RecordSpeech(path, 10, 0));
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateRecording);
    Steps(2);
    const Bytes a = Counting(2048, 3);
    // Shorter than a block, so a partly filled one must be written with its true length.
    const Bytes b = Counting(500, 4);
    capisim::FarEndData(a);
    capisim::FarEndData(b);
    Steps(3);
    // Just past the 10 s given to RecordSpeech. Running out of time ends the recording but not the
    // call.
    capitest::AdvanceTicks(10000 + 100);
    ExpectEnd(kConnReceivingTimeout, kConnStateConnected);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(Contents(path), both);

    // 60 s are never reached here, so the hang-up ends this recording; the block that came before
    // it must still be in the file.
    ASSERT_TRUE(m_conn.RecordSpeech(path, 60, 0));
    EXPECT_TRUE(Contents(path).empty()) << "created anew";
    Steps(2);
    capisim::FarEndData(a);
    Steps(2);
    capisim::FarEndHangsUp();
    ExpectEnd(kConnDropped, kConnStateIdle);
    EXPECT_EQ(Contents(path), a);
}

TEST(FaxFormats, ByTheLastFourCharacters) {
    struct Case {
        const char* name;
        std::int32_t format;
    };
    // Upper and lower case are the same. Endings without a row of their own, and names shorter
    // than four characters, get format 1; only ".fax" gives -1, which makes PrepareFax refuse the
    // name.
    for (const Case c : {Case{"a.sff", 0}, Case{"a.PCX", 2}, Case{"a.dcx", 3}, Case{"page.tif", 4},
                         Case{"a.TXT", 5}, Case{"a.g3", 1}, Case{"a.pdf", 1}, Case{"x", 1},
                         Case{"A.FAX", -1}, Case{"b.fax", -1}}) {
        EXPECT_EQ(FaxFileFormat(c.name), c.format) << c.name;
    }
    CConnectionCAPI conn;
    EXPECT_FALSE(conn.PrepareFax("b.Fax", "id", "head"));
    EXPECT_TRUE(conn.PrepareFax("page.tif", "+49 30 1", "Moltrane"));
    EXPECT_EQ(conn.Capi().m_nFaxFileFormat, 4u);
    EXPECT_EQ(conn.Capi().m_sFaxStationId, "+49 30 1");
}

TEST_F(MediaTest, FaxSentWithTheRemoteIdFromTheNcpi) {
    capisim::SetFarEndFaxId("+49 40 999");
    ASSERT_TRUE(m_conn.SetBProtocol("T.30"));
    // The protocol and the fax details are set before the call is made, because the far end's id
    // is already known once the call is up.
    ASSERT_TRUE(m_conn.PrepareFax("page.sff", "+49 30 1", "Moltrane"));
    CallUp(kServiceFax);
    EXPECT_EQ(m_conn.GetRemoteFaxId(), "+49 40 999");
    const Bytes page = Counting(5000, 9);
    ASSERT_TRUE(m_conn.SendFax(File("page.sff", page)));
    EXPECT_EQ(m_conn.GetConnectionState(), kConnStateSendingFax);
    ExpectEnd(kConnOk, kConnStateConnected);
    EXPECT_EQ(AllSent(), page);
    // 5000 bytes end in a short block of 904, so no empty block follows.
    EXPECT_EQ(SentLengths(), (Lengths{2048, 2048, 904}));
}

TEST_F(MediaTest, FaxReceivedWholeOrCutOff) {
    struct Case {
        const char* what;
        bool cutOff;
        std::int32_t outcome;
    };
    for (const Case c : {Case{"whole", false, kConnOk}, Case{"cut off", true, kConnDropped}}) {
        SCOPED_TRACE(c.what);
        // Both rows start from a reset simulation with a connection of their own, so the fixture's
        // connection is not used.
        capisim::Reset();
        capisim::SetFarEndFaxId("REMOTE 7");
        CConnectionCAPI conn;
        conn.SetController(1);
        ASSERT_TRUE(conn.Open());
        ASSERT_TRUE(conn.SetCallParameter(2, "*"));
        ASSERT_TRUE(conn.WaitForCall(true));
        for (int i = 0; i < 3; ++i) {
            (void)conn.Run();
        }
        ASSERT_NE(capisim::IncomingCall(1, 17, "0409", "5551"), 0u);
        for (int i = 0; i < 3; ++i) {
            (void)conn.Run();
        }
        // The service is named here, where the data call in the call tests passed 0 and took the
        // type from the call.
        ASSERT_TRUE(conn.AnswerCall(kServiceFax, 30));
        bool done = false;
        for (int i = 0; i < 50 && !done; ++i) {
            done = conn.Run();
        }
        ASSERT_TRUE(done);
        ASSERT_EQ(conn.GetConnectionState(), kConnStateConnected);
        EXPECT_EQ(conn.GetRemoteFaxId(), "REMOTE 7");

        const std::string path = Path("in.sff");
        ASSERT_TRUE(conn.ReceiveFax(path));
        EXPECT_EQ(conn.GetConnectionState(), kConnStateReceivingFax);
        (void)conn.Run();
        const Bytes page = Counting(2048, 5);
        capisim::FarEndData(page);
        (void)conn.Run();
        (void)conn.Run();
        if (c.cutOff) {
            // The same page arrives in both rows and only the ending differs: with a B3 reason of
            // 0x3312 the outcome is dropped, with an ordinary hang-up it is ok.
            capisim::FarEndCutsOff(0x3312);
        } else {
            capisim::FarEndHangsUp();
        }
        done = false;
        for (int i = 0; i < 50 && !done; ++i) {
            done = conn.Run();
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(conn.GetOutcome(), c.outcome) << conn.GetStatusText();
        EXPECT_EQ(conn.GetConnectionState(), kConnStateIdle);
        EXPECT_EQ(conn.Capi().m_nB3OrLocalReason, c.cutOff ? 0x3312 : 0);
        // The page is in the file in both cases; a cut-off does not remove what was already
        // received.
        EXPECT_EQ(Contents(path), page);
    }
}

TEST_F(MediaTest, ToneSamplesCarryTheFrequency) {
    OpenLine();
    EXPECT_FALSE(m_conn.PlayTone(400, 200)) << "no B channel";
    CallUp(kServiceSpeech);
    // A frequency or a length of 0 is refused even with the B channel up.
    EXPECT_FALSE(m_conn.PlayTone(0, 200));
    EXPECT_FALSE(m_conn.PlayTone(400, 0));
    ASSERT_TRUE(m_conn.PlayTone(400, 200));
    EXPECT_TRUE(capisim::SentDtmf().empty()) << "a tone, not a DTMF digit";
    for (int i = 0; i < 3 && !m_conn.IsSendDone(); ++i) {
    }
    const Bytes samples = AllSent();
    // 200 ms * 8000 / 1000 = 1600 samples of one byte each.
    ASSERT_EQ(samples.size(), 1600u) << "200 ms at 8000 samples a second";
#ifdef MOLTRANE_SOX
    const std::string raw = File("tone.al", samples);
    // The options describe the headerless samples: 8000 a second, one channel of 8-bit A-law, with
    // the bits of each byte reversed by -X. sox prints its statistics on the error output, hence
    // 2>&1.
    const std::string command = std::string(MOLTRANE_SOX) +
                                " -t raw -r 8000 -e a-law -b 8 -c 1 -X '" + raw + "' -n stat 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        output += line;
    }
    const auto at = output.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << output;
    // 18 is the length of the text searched for, so atoi starts right behind the colon and skips
    // the blanks before the number.
    const int frequency = std::atoi(output.c_str() + at + 18);
    EXPECT_NEAR(frequency, 400, 10) << output;
#else
    GTEST_SKIP() << "sox is not installed (scripts/install-deps)";
#endif
}

} // namespace
