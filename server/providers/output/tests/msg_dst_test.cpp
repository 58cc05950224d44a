// The message output destination on real files and ptys: descriptions and
// the list's look-ups; files created, appended, inserted at the start within
// a maximum, trimmed, locked against other writers, and named by the
// message's source within their folder; serial blocks larger than the
// port's queue sent whole; the parallel ports opened once, refused by their
// status, and written in pieces within one deadline on the test clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/tambrel.h"
#include "platform/child_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "script/value_storage.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/output/msg_dst.h"
#include "server/providers/output/tests/support/pty_ports.h"

namespace {

using namespace std::chrono_literals;

// The letters run through the alphabet and start again: 28 from 'a' give a to z, then a and b. A
// lost, doubled or shifted piece therefore shows in a comparison. `first` has to be 'a' or 'A' for
// the result to stay within letters.
std::string Bytes(std::size_t count, char first) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(static_cast<char>(first + static_cast<char>(i % 26)));
    }
    return text;
}

// Replaces the file, so a loop can start each round from the same content.
void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// True means that the destination accepted the text. For a port, bytes may still be waiting then;
// IsSendDone and HasSendFailed tell how it ended. Unlike WriteLine, no line end is added.
bool WriteText(CMsgDst& destination, const std::string& text,
               const MsgDstSource* source = nullptr) {
    return destination.Write(text.data(), text.size(), source, nullptr);
}

// A destination whose parallel status the test sets.
class StatusFedMsgDst : public CMsgDst {
public:
    // Zero lets a write through; the printer test sets one bit at a time, and may change it while
    // a send is under way.
    int state = 0;

protected:
    int ReadParallelState(int /*parallelPort*/) override { return state; }
};

class MsgDstTest : public ::testing::Test {
protected:
    // Both initialisers take paths from `folder`, which is why it is declared before them; the
    // order of the members decides, not the order written here.
    MsgDstTest()
        : systemIni("TAMBREL_SYSTEM_INI", folder.Path("SYSTEM.INI")),
          ports(folder.Path("SYSTEM.INI"), folder.Path("no-such-lp")) {}

    std::string Path(const std::string& name) const { return folder.Path(name); }

    provider_test::RigClock clock;
    TempFolder folder;
    ScopedEnvironmentVariable systemIni;
    output_test::PtyPorts ports;
};

TEST_F(MsgDstTest, DescriptionsOfPortsAndFileNames) {
    CMsgDst port;
    port.m_nKind = CMsgDst::kKindPort;
    port.m_sName = "Hall";
    EXPECT_EQ(port.GetDescription(false), "Hall COM1: 9600 baud");
    // Parallel ports count from 256, so 258 is 256 + 2 and reads LPT3, while the untouched port
    // number above it reads COM1.
    port.m_nPort = 256;
    EXPECT_EQ(port.GetDescription(false), "Hall LPT1:");
    port.m_nPort = 258;
    EXPECT_EQ(port.GetDescription(true), "Hall LPT3:");

    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sName = "Log";
    const std::string thirty = "/var/log/moltrane/alarms-0.txt";
    // The text must sit exactly on the limit, so that one more character is what brings the dots.
    ASSERT_EQ(thirty.size(), 30U);
    file.m_sFileName = thirty;
    EXPECT_EQ(file.GetDescription(false), "Log=" + thirty);
    file.m_sFileName = thirty + "x";
    // The argument chooses the separator for a file: a tab when true, "=" when false. The port
    // description above keeps its blank with true as well.
    EXPECT_EQ(file.GetDescription(true), "Log\t" + thirty + "...");
    // Characters, not bytes: 30 umlauts stay whole.
    std::string umlauts;
    for (int i = 0; i < 30; ++i) {
        umlauts += "\xC3\xA4";
    }
    file.m_sFileName = umlauts;
    EXPECT_EQ(file.GetDescription(false), "Log=" + umlauts);
    // 31 characters are 62 bytes. The cut leaves 30 characters, 60 bytes, where a cut at 30 bytes
    // would keep 15.
    file.m_sFileName = umlauts + "\xC3\xB6";
    EXPECT_EQ(file.GetDescription(false), "Log=" + umlauts + "...");
}

TEST_F(MsgDstTest, TheListFindsByIdAndNameAndGivesTheFirstFreeId) {
    CMsgDst a;
    CMsgDst b;
    CMsgDst c;
    a.m_nId = 1;
    a.m_sName = "Hall";
    b.m_nId = 3;
    b.m_sName = "hall";
    c.m_nId = 2;
    c.m_sName = "Hall";
    // The list is filled with addresses, so the destinations are declared before it and outlive
    // it.
    CMsgDstArray list;
    EXPECT_EQ(list.GetFreeId(), 1);
    list.push_back(&a);
    list.push_back(&b);
    // Ids 1 and 3 are taken, so the gap at 2 is given rather than the number after the highest.
    // Once 2 is filled the answer is 4.
    EXPECT_EQ(list.GetFreeId(), 2);
    EXPECT_EQ(list.FindById(3), &b);
    EXPECT_EQ(list.FindById(2), nullptr);
    EXPECT_EQ(list.FindByName("hall"), &b);
    EXPECT_EQ(list.FindByName("HALL"), nullptr);
    list.push_back(&c);
    // Two entries now have this name; the one added first is found. The look-up is case-sensitive,
    // as "hall" and "HALL" show.
    EXPECT_EQ(list.FindByName("Hall"), &a);
    EXPECT_EQ(list.GetFreeId(), 4);
}

TEST_F(MsgDstTest, AFileIsCreatedAppendedAndClosedAfterTheWriteWhenAsked) {
    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sFileName = Path("out.txt");
    EXPECT_TRUE(file.WriteLine("first", nullptr, nullptr));
    // Without a maximum or the close flag, the file stays open between writes.
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.IsSendDone());
    EXPECT_TRUE(file.WriteLine("zweite \xC3\xA4", nullptr, nullptr));
    // Set while the file is already open: the flag takes effect with the next write and needs no
    // reopening.
    file.m_bCloseAfterWrite = true;
    EXPECT_TRUE(WriteText(file, "third"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(Path("out.txt")), "first\r\nzweite \xC3\xA4\r\nthird");
    // A file that exists is written at its end.
    CMsgDst again;
    again.m_nKind = CMsgDst::kKindFile;
    again.m_sFileName = Path("out.txt");
    EXPECT_TRUE(WriteText(again, "+"));
    EXPECT_EQ(ReadFile(Path("out.txt")), "first\r\nzweite \xC3\xA4\r\nthird+");
}

TEST_F(MsgDstTest, InsertAtStartKeepsTheNewestWithinTheMaximum) {
    const std::string old = Bytes(950, 'a');
    struct Case {
        std::uint32_t maximum;
        std::size_t newLength;
        // How much of the 950 old bytes remains: with a maximum of 1000 and 100 new bytes, 900
        // stay and the last 50 go. New text of 1000 or more leaves no room for old.
        std::size_t oldKept;
    };
    for (const Case& c : {Case{1000, 100, 900}, Case{1000, 1000, 0}, Case{1000, 1200, 0},
                          Case{0, 100, 950}, Case{2000, 100, 950}}) {
        SCOPED_TRACE(testing::Message() << c.maximum << "/" << c.newLength);
        // Written anew for each case, since the case before has changed it.
        WriteFileText(Path("insert.txt"), old);
        const std::string text = Bytes(c.newLength, 'A');
        CMsgDst file;
        file.m_nKind = CMsgDst::kKindFile;
        file.m_sFileName = Path("insert.txt");
        file.m_bInsertAtStart = true;
        // Zero means no limit.
        file.m_nMaxSize = c.maximum;
        ASSERT_TRUE(WriteText(file, text));
        // New text longer than the maximum is itself cut at its end: of 1200 bytes the first 1000
        // are written.
        const std::string expected =
            (c.maximum != 0 ? text.substr(0, c.maximum) : text) + old.substr(0, c.oldKept);
        EXPECT_EQ(ReadFile(Path("insert.txt")), expected);
        // A maximum closes the file after the write.
        EXPECT_EQ(file.IsOpen(), c.maximum == 0);
    }
}

TEST_F(MsgDstTest, AppendingWithAMaximumDropsTheOldestLines) {
    WriteFileText(Path("trim.txt"), "line one\r\nline two\r\n");
    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sFileName = Path("trim.txt");
    // The two old lines are 10 bytes each and the new one 12, together 32. Without "line one" it
    // is 22, which fits into 25, so one line goes and the other stays whole.
    file.m_nMaxSize = 25;
    EXPECT_TRUE(file.WriteLine("line three", nullptr, nullptr));
    EXPECT_EQ(ReadFile(Path("trim.txt")), "line two\r\nline three\r\n");
}

TEST_F(MsgDstTest, AnOpenFileKeepsOtherWritersOutButNotReaders) {
    const std::string path = Path("locked.txt");
    const auto otherWriterExit = [&path] {
        platform::ChildSetup setup;
        // The flock tool does not wait with -n and exits with 75 when the lock is taken; otherwise
        // it runs /bin/true and exits with 0. The -1 and -2 below keep a failed start and a
        // timeout apart from both.
        setup.arguments = {"/usr/bin/flock", "-n", "-E", "75", path, "/bin/true"};
        auto child = platform::ChildProcess::Start(setup);
        if (!child) {
            return -1;
        }
        const auto exit = child->Wait(5000ms);
        return exit ? exit->exitCode : -2;
    };
    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sFileName = path;
    ASSERT_TRUE(WriteText(file, "held"));
    EXPECT_EQ(otherWriterExit(), 75);
    EXPECT_EQ(ReadFile(path), "held");
    CMsgDst second;
    second.m_nKind = CMsgDst::kKindFile;
    second.m_sFileName = path;
    // The lock also holds between two destinations in one process, not just against other
    // programs.
    EXPECT_FALSE(WriteText(second, "second"));
    EXPECT_EQ(second.LastFault(), MsgDstFault::OpenFailed);
    file.Close();
    EXPECT_EQ(otherWriterExit(), 0);
    // The destination that failed before may try again: its earlier fault does not stick.
    EXPECT_TRUE(WriteText(second, "+"));
    EXPECT_EQ(ReadFile(path), "held+");
}

TEST_F(MsgDstTest, AFileThatDoesNotOpenFailsTheWrite) {
    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sFileName = Path("missing-folder/out.txt");
    EXPECT_FALSE(WriteText(file, "x"));
    EXPECT_EQ(file.LastFault(), MsgDstFault::OpenFailed);
    // The system's own error is kept beside the fault, and the missing folder is not created.
    EXPECT_EQ(file.LastSystemError(), ENOENT);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(MsgDstTest, TheSourceNamesTheFileWithinTheConfiguredFolder) {
    CDataValueStorage store;
    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sFileName = Path("alarm-{{$MSGSRC}}.log");
    // The storage is handed over by address and is declared before the destination, so it is still
    // there when the destination goes.
    file.m_pValueStorage = &store;
    const MsgDstSource night{"night"};
    // The source contains the variable it is inserted for. The resulting name is "alarm-day.log",
    // so the inner expression leaves nothing and does not insert the source again.
    const MsgDstSource day{"{{$MSGSRC}}day"};
    EXPECT_TRUE(WriteText(file, "1", &night));
    // The expanded name has its own field; m_sFileName keeps the expression for the next source.
    EXPECT_EQ(file.m_sEffectiveFileName, Path("alarm-night.log"));
    EXPECT_TRUE(WriteText(file, "2", &night));
    // Another source: the first file is closed and the next one opened.
    EXPECT_TRUE(WriteText(file, "3", &day));
    EXPECT_EQ(ReadFile(Path("alarm-night.log")), "12");
    EXPECT_EQ(ReadFile(Path("alarm-day.log")), "3");
    // Names that leave the folder are refused and nothing is written.
    for (const char* outside : {"../x", "/x", "a/b", "{{$MSGSRC}}/../x"}) {
        SCOPED_TRACE(outside);
        const MsgDstSource source{outside};
        EXPECT_FALSE(WriteText(file, "4", &source));
        EXPECT_EQ(file.LastFault(), MsgDstFault::NameOutsideFolder);
    }
    // With the variable as the whole name, ".." has no slash but would be the parent folder
    // itself.
    file.m_sFileName = Path("{{$MSGSRC}}");
    const MsgDstSource parent{".."};
    EXPECT_FALSE(WriteText(file, "5", &parent));
    EXPECT_EQ(ReadFile(Path("alarm-day.log")), "3");
    // The two logs and one other entry make three; a file left by a refused name would be a
    // fourth.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Root()),
                            std::filesystem::directory_iterator()),
              3);
}

TEST_F(MsgDstTest, AChangedFileNameClosesOneFileAndOpensTheNext) {
    CMsgDst file;
    file.m_nKind = CMsgDst::kKindFile;
    file.m_sFileName = Path("one.txt");
    EXPECT_TRUE(WriteText(file, "a"));
    // The change is noticed by the next write, which closes the old file before it opens the new
    // one.
    file.m_sFileName = Path("two.txt");
    EXPECT_TRUE(WriteText(file, "b"));
    EXPECT_EQ(file.m_sEffectiveFileName, Path("two.txt"));
    // The first file is no longer held.
    CMsgDst other;
    other.m_nKind = CMsgDst::kKindFile;
    other.m_sFileName = Path("one.txt");
    EXPECT_TRUE(WriteText(other, "c"));
    EXPECT_EQ(ReadFile(Path("one.txt")), "ac");
    EXPECT_EQ(ReadFile(Path("two.txt")), "b");
}

TEST_F(MsgDstTest, SerialPortZeroIsCom1AndABlockAboveTheQueueGoesWhole) {
    ASSERT_TRUE(ports.IsReady());
    CMsgDst serial;
    serial.m_nKind = CMsgDst::kKindPort;
    serial.m_nPort = 0;
    ASSERT_TRUE(serial.Open());
    EXPECT_TRUE(serial.IsOpen());
    // The name is empty here, so the description starts with the blank that separates it from the
    // port.
    EXPECT_EQ(serial.GetDescription(false), " COM1: 9600 baud");
    SerParams params{};
    // The structure carries its own size, which is filled in before the call.
    params.size = sizeof params;
    // SerGetParams counts ports from 1, the destination from 0: m_nPort 0 and port 1 are the same
    // COM1.
    ASSERT_EQ(SerGetParams(1, &params), 1);
    const std::uint32_t baud = params.baud;
    const std::uint32_t queue = params.outQueueSize;
    EXPECT_EQ(baud, 9600U);
    EXPECT_EQ(queue, 1024U);
    // Five times the port's queue: what does not fit waits in the destination.
    const std::string text = Bytes(5000, 'a');
    ASSERT_TRUE(WriteText(serial, text));
    // Write has returned true although part of the text is still held back.
    EXPECT_GT(serial.PendingBytes(), 0U);
    std::string received;
    // Reading makes room at the far end, and IsSendDone is the one call made on the destination
    // meanwhile. Both conditions are needed, as bytes may be handed over and not yet read. 500
    // reads of 10 ms bound the wait.
    for (int i = 0; i < 500 && !(serial.IsSendDone() && received.size() == text.size()); ++i) {
        received += ports.Serial(1).Read(text.size() - received.size(), 10ms);
    }
    EXPECT_EQ(received, text);
    EXPECT_TRUE(serial.IsSendDone());
    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
}

TEST_F(MsgDstTest, PortsThatDoNotExistDoNotOpen) {
    // 258 has a description, LPT3, but no port behind it here: describing a destination does not
    // require that it can be opened.
    for (const std::int32_t port : {5, 258, 259, 300, -1}) {
        SCOPED_TRACE(port);
        CMsgDst destination;
        destination.m_nKind = CMsgDst::kKindPort;
        destination.m_nPort = port;
        EXPECT_FALSE(destination.Open());
        EXPECT_FALSE(destination.IsOpen());
        EXPECT_FALSE(WriteText(destination, "x"));
        EXPECT_EQ(destination.LastFault(), MsgDstFault::OpenFailed);
    }
}

TEST_F(MsgDstTest, Port256IsLpt1OpenedOnce) {
    ASSERT_TRUE(ports.IsReady());
    CMsgDst printer;
    printer.m_nKind = CMsgDst::kKindPort;
    printer.m_nPort = 256;
    ASSERT_TRUE(printer.Open());
    CMsgDst second;
    second.m_nKind = CMsgDst::kKindPort;
    second.m_nPort = 256;
    // The refusal comes with EBUSY, and Close on the first destination is enough for the second to
    // open.
    EXPECT_FALSE(second.Open());
    EXPECT_EQ(second.LastSystemError(), EBUSY);
    ASSERT_TRUE(WriteText(printer, "Boiler 3\f"));
    EXPECT_TRUE(printer.IsSendDone());
    EXPECT_EQ(ports.Parallel(1).Read(9, 1000ms), "Boiler 3\f");
    printer.Close();
    EXPECT_TRUE(second.Open());
}

TEST_F(MsgDstTest, ThePrintersStatusRefusesTheWrite) {
    ASSERT_TRUE(ports.IsReady());
    // Each of the four status bits must refuse the write by itself.
    for (const int state : {1, 2, 4, 8}) {
        SCOPED_TRACE(state);
        StatusFedMsgDst printer;
        printer.m_nKind = CMsgDst::kKindPort;
        printer.m_nPort = 257;
        printer.state = state;
        // Opening succeeds in spite of the status, which counts when something is written.
        ASSERT_TRUE(printer.Open());
        EXPECT_FALSE(WriteText(printer, "x"));
        EXPECT_EQ(printer.LastFault(), MsgDstFault::PrinterNotReady);
    }
    // Port 257 is the second parallel port. No byte of the four refused writes may have reached
    // it.
    EXPECT_EQ(ports.Parallel(2).Read(1, 50ms), "");
    // An error the printer reports after the bytes fails the write too.
    StatusFedMsgDst printer;
    printer.m_nKind = CMsgDst::kKindPort;
    printer.m_nPort = 257;
    ASSERT_TRUE(printer.Open());
    // Three pieces, so that the send is accepted and still under way when the status changes.
    const std::string text = Bytes(3 * CMsgDst::kParallelPieceBytes, 'a');
    ASSERT_TRUE(WriteText(printer, text));
    printer.state = 8;
    std::string received;
    while (!printer.IsSendDone() && !printer.HasSendFailed()) {
        received += ports.Parallel(2).Read(text.size(), 20ms);
    }
    EXPECT_TRUE(printer.HasSendFailed());
    // A fault during the send is PrinterFailed, whereas a refusal before the first byte was
    // PrinterNotReady.
    EXPECT_EQ(printer.LastFault(), MsgDstFault::PrinterFailed);
}

TEST_F(MsgDstTest, AParallelWriteHasOneDeadlineOverAllItsPieces) {
    ASSERT_TRUE(ports.IsReady());
    const std::string text = Bytes(6 * CMsgDst::kParallelPieceBytes, 'a');
    // 100 ms of the clock per piece: done within the second. 300 ms: not.
    for (const std::uint32_t stepMs : {100U, 300U}) {
        SCOPED_TRACE(stepMs);
        CMsgDst printer;
        printer.m_nKind = CMsgDst::kKindPort;
        printer.m_nPort = 256;
        // The destination of the round before was destroyed with its scope; the port opens once at
        // a time, so it must be free again here.
        ASSERT_TRUE(printer.Open());
        ASSERT_TRUE(WriteText(printer, text));
        std::string received;
        int steps = 0;
        // The cap ends the loop if the send neither finishes nor fails, and the checks below then
        // report it.
        while (steps < 100) {
            received += ports.Parallel(1).Read(CMsgDst::kParallelPieceBytes, 20ms);
            provider_test::RigClock::Advance(stepMs);
            ++steps;
            if (printer.IsSendDone() || printer.HasSendFailed()) {
                break;
            }
        }
        // Collects what was written but not yet read, so the lengths compared below cover all that
        // left the destination.
        received += ports.Parallel(1).ReadUntilQuiet(20ms);
        if (stepMs == 100) {
            EXPECT_TRUE(printer.IsSendDone());
            EXPECT_EQ(received, text);
        } else {
            EXPECT_TRUE(printer.HasSendFailed());
            EXPECT_FALSE(printer.IsSendDone());
            EXPECT_EQ(printer.LastFault(), MsgDstFault::PrinterFailed);
            // ETIMEDOUT tells the passed deadline from an error status, since both give
            // PrinterFailed.
            EXPECT_EQ(printer.LastSystemError(), ETIMEDOUT);
            EXPECT_LT(received.size(), text.size());
        }
    }
}

} // namespace
