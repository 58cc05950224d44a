// The local printer provider on the provider rig: the printer names as a
// table (ports from the name or from "Port", the names refused with 6), the
// character sets at the pty, a serial printer that never drains (20 on the
// test clock), and network printers as queues of a private cupsd: the job
// byte for byte with its form feed, a PDF queue, lp's error text, a print
// server that does not answer (20, lp ended) and names refused before lp
// runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "server/activity/activity_automat.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/output/service_provider_local_printer.h"
#include "server/providers/output/tests/support/private_cups_server.h"
#include "server/providers/output/tests/support/pty_ports.h"

namespace {

using namespace std::chrono_literals;
using provider_test::ProviderLineRig;

class LocalPrinterTest : public ::testing::Test {
protected:
    LocalPrinterTest() : ports(rig.Folder().Path("SYSTEM.INI"), rig.Folder().Path("no-such-lp")) {}

    void SetUp() override { ASSERT_TRUE(ports.IsReady()); }

    void SetText(const std::string& text) { call.m_messageText = text; }

    // One call on the provider as the line automaton drives it: the connect's
    // result, then (when it connected) the send's; the disconnect follows.
    // What reaches `printerEnd` before the disconnect goes to `received`: a
    // printer takes its bytes as they come, and a pty drops what its far end
    // has not read when the port is closed.
    std::vector<std::int32_t> Print(const std::string& printerName,
                                    simulator::PtyPair* printerEnd = nullptr) {
        received.clear();
        CReceiver receiver;
        receiver.m_name = "Printer";
        receiver.m_providerType = CServiceProviderLocalPrinter::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", printerName, false);
        call.SetReceiver(&receiver);
        std::vector<std::int32_t> results;
        EXPECT_TRUE(printer.CheckCall(call));
        printer.ConnectToService();
        results.push_back(rig.Drive(printer));
        if (results.back() == 0) {
            EXPECT_TRUE(printer.CheckCall(call));
            printer.SendCall(call);
            results.push_back(rig.Drive(printer, 60000));
            errorText = printer.GetErrorText();
            if (printerEnd != nullptr) {
                received = printerEnd->ReadUntilQuiet(50ms);
            }
            printer.DisconnectFromService();
            EXPECT_EQ(rig.Drive(printer), 0);
        } else {
            errorText = printer.GetErrorText();
        }
        return results;
    }

    ProviderLineRig rig;
    output_test::PtyPorts ports;
    CServiceProviderLocalPrinter printer;
    CPageCall call;
    std::string errorText;
    std::string received;
};

TEST_F(LocalPrinterTest, TheConstantsOfTheType) {
    EXPECT_EQ(printer.GetTypeId(), 3);
    EXPECT_EQ(printer.GetName(), "LocalPrinter");
    EXPECT_EQ(printer.GetDisplayName(), "Local Printer");
    EXPECT_EQ(printer.GetLineKindMask(), 32U);
    EXPECT_EQ(printer.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_TRUE(printer.IsOffline());
    EXPECT_EQ(printer.GetDestination().m_nPort, 256);
    EXPECT_EQ(printer.GetDestination().m_nBaudRate, 9600);
}

TEST_F(LocalPrinterTest, ThePrinterNameChoosesThePort) {
    // The ports' far ends: COM1 to COM3, LPT1 and LPT2.
    const auto at = [this](const std::string& port) -> simulator::PtyPair& {
        return port[0] == 'C' ? ports.Serial(port[3] - '0') : ports.Parallel(port[3] - '0');
    };
    rig.SetSetting("LocalPrinter", "Mode", "0");
    struct Case {
        const char* name;
        const char* portSetting; // none: the key is not set
        const char* expected;    // the port that prints
    };
    for (const Case& c :
         {Case{"", nullptr, "LPT1"}, Case{"LPT2", "0", "LPT2"}, Case{"lpt2", "2", "LPT2"},
          Case{"LPT1:", "1", "LPT1"}, Case{"", "257", "LPT2"}, Case{"LPT", "1", "COM2"},
          Case{"2", "256", "COM2"}, Case{"COM3", "256", "COM3"}, Case{"com1", "257", "COM1"}}) {
        SCOPED_TRACE(std::string(c.name) + " Port=" + (c.portSetting ? c.portSetting : "-"));
        if (c.portSetting != nullptr) {
            rig.SetSetting("LocalPrinter", "Port", c.portSetting);
        }
        SetText(std::string("to ") + c.name);
        EXPECT_EQ(Print(c.name, &at(c.expected)), (std::vector<std::int32_t>{0, 0})) << errorText;
        EXPECT_EQ(received, std::string("to ") + c.name);
    }
}

TEST_F(LocalPrinterTest, NamesWithoutAPrinterFailWithSixNamingIt) {
    for (const char* name : {"LPTX", "LPT4", "LPT0", "LPT12", "lpt", "LPT3", "COM9", "\\\\a b\\q",
                             "\\\\host;rm\\q", "\\\\host\\", "\\\\host\\q;x", "\\\\-h\\q"}) {
        SCOPED_TRACE(name);
        rig.SetSetting("LocalPrinter", "Port", "8");
        EXPECT_EQ(Print(name), std::vector<std::int32_t>{6});
        EXPECT_NE(errorText.find(std::string("\"") + name + "\""), std::string::npos) << errorText;
    }
}

TEST_F(LocalPrinterTest, Com1AfterANetworkPrinter) {
    rig.SetSetting("LocalPrinter", "Mode", "0");
    CReceiver receiver;
    receiver.m_phoneNumber = CPhoneNumber("", "", "\\\\printserver\\hall", false);
    call.SetReceiver(&receiver);
    ASSERT_TRUE(printer.CheckCall(call));
    printer.ConnectToService();
    ASSERT_EQ(rig.Drive(printer), 0);
    EXPECT_EQ(printer.GetDestination().m_nKind, CMsgDst::kKindFile);
    EXPECT_EQ(printer.GetDestination().GetDescription(false), "=\\\\printserver\\hall");
    printer.DisconnectFromService();
    ASSERT_EQ(rig.Drive(printer), 0);
    SetText("Boiler 3");
    EXPECT_EQ(Print("COM1", &ports.Serial(1)), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(printer.GetDestination().GetDescription(false), " COM1: 9600 baud");
    EXPECT_EQ(received, "Boiler 3");
}

TEST_F(LocalPrinterTest, TheCharacterSets) {
    rig.SetSetting("LocalPrinter", "Mode", "0");
    SetText("\xC3\xA4-\xC3\x9F");
    struct Case {
        const char* charSet;
        std::string bytes;
    };
    // None: the default, code page 437.
    for (const Case& c : {Case{nullptr, "\x84-\xE1"}, Case{"2", "{-~"}, Case{"1", "\x84-\xE1"},
                          Case{"0", "\xC3\xA4-\xC3\x9F"}}) {
        SCOPED_TRACE(c.charSet ? c.charSet : "-");
        if (c.charSet != nullptr) {
            rig.SetSetting("LocalPrinter", "CharSet", c.charSet);
        }
        EXPECT_EQ(Print("COM2", &ports.Serial(2)), (std::vector<std::int32_t>{0, 0}));
        EXPECT_EQ(received, c.bytes);
    }
}

TEST_F(LocalPrinterTest, ASerialPrinterThatNeverDrainsGivesTwenty) {
    rig.SetSetting("LocalPrinter", "Mode", "0");
    // More than the port's queue and the pty hold: the printer never reads.
    SetText(std::string(200000, 'x'));
    const std::uint32_t before = provider_test::RigClock::Elapsed();
    EXPECT_EQ(Print("COM3"), (std::vector<std::int32_t>{0, 20}));
    EXPECT_GE(provider_test::RigClock::Elapsed() - before, 10000U);
    EXPECT_NE(errorText.find("10000 ms"), std::string::npos) << errorText;
}

TEST_F(LocalPrinterTest, AParallelPrinterThatIsAbsentGivesSix) {
    EXPECT_EQ(Print("LPT3"), std::vector<std::int32_t>{6});
    EXPECT_NE(errorText.find("LPT3"), std::string::npos);
}

// --- network printers: CUPS queues --------------------------------------------

class LocalPrinterCupsTest : public LocalPrinterTest {
protected:
    void SetUp() override {
        LocalPrinterTest::SetUp();
        if (!cups.Problem().empty()) {
            GTEST_SKIP() << cups.Problem();
        }
    }
    std::string Name(const std::string& host, const std::string& queue) const {
        return "\\\\" + host + "\\" + queue;
    }

    output_test::PrivateCupsServer cups;
};

TEST_F(LocalPrinterCupsTest, TheJobReachesTheQueueByteForByte) {
    const std::string out = cups.OutputPath("hall.out");
    ASSERT_TRUE(cups.AddPassThroughQueue("hall", out));
    SetText("Boiler 3: pressure high \xC3\xA4");
    EXPECT_EQ(Print(Name(cups.Host(), "hall")), (std::vector<std::int32_t>{0, 0})) << errorText;
    const std::string expected = "Boiler 3: pressure high \x84\x0C";
    EXPECT_EQ(output_test::PrivateCupsServer::WaitForOutput(out, expected.size(), 15000ms),
              expected);
}

TEST_F(LocalPrinterCupsTest, APdfQueueRendersTheText) {
    const std::string out = cups.OutputPath("hall.pdf");
    if (!cups.AddPdfQueue("pdf", out)) {
        GTEST_SKIP() << "cups-filters' texttopdf is not installed";
    }
    SetText("Boiler 3");
    EXPECT_EQ(Print(Name(cups.Host(), "pdf")), (std::vector<std::int32_t>{0, 0})) << errorText;
    const std::string pdf = output_test::PrivateCupsServer::WaitForOutput(out, 1000, 30000ms);
    ASSERT_GE(pdf.size(), 5U);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(output_test::PdfPageCount(out), 1);
}

TEST_F(LocalPrinterCupsTest, AQueueThatDoesNotExistGivesLpsError) {
    SetText("Boiler 3");
    EXPECT_EQ(Print(Name(cups.Host(), "nowhere")), (std::vector<std::int32_t>{0, 18}));
    EXPECT_NE(errorText.find("lp ended with"), std::string::npos) << errorText;
    EXPECT_NE(errorText.find("does not exist"), std::string::npos) << errorText;
}

TEST_F(LocalPrinterTest, APrintServerThatDoesNotAnswerGivesTwentyAndLpIsEnded) {
    if (::access(CupsPrintJob::kLpProgram, X_OK) != 0) {
        GTEST_SKIP() << "cups-client is not installed";
    }
    output_test::SilentPrintServer silent;
    ASSERT_TRUE(silent.IsListening());
    SetText("Boiler 3");
    EXPECT_EQ(Print("\\\\" + silent.Host() + "\\hall"), (std::vector<std::int32_t>{0, 20}));
    EXPECT_NE(errorText.find("has not ended within 10000 ms"), std::string::npos) << errorText;
}

// --- from the line ------------------------------------------------------------

TEST_F(LocalPrinterTest, CallsFromTheLineAutomaton) {
    rig.Engine().GetProviders().Add(3, RUNTIME_CLASS(CServiceProviderLocalPrinter));
    provider_test::RigLineServices line(rig);
    CActivityAutomat automat(line);
    line.automat = &automat;
    automat.Start(0);
    const auto printed = line.AddCall("Boiler 3", 3, CPhoneNumber("", "", "LPT2", false));
    ASSERT_TRUE(rig.StepUntil([&] { (void)automat.Run(); },
                              [&] { return printed->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(printed->m_result.GetCode(), 0) << printed->m_result.GetInfoText();
    EXPECT_EQ(ports.Parallel(2).Read(8, 1000ms), "Boiler 3");
    // A name without a printer: the connect fails with 6, which the call
    // keeps (with the text naming the printer) for its next attempt.
    const auto refused = line.AddCall("Boiler 4", 3, CPhoneNumber("", "", "LPTX", false));
    ASSERT_TRUE(rig.StepUntil(
        [&] { (void)automat.Run(); },
        [&] { return refused->m_result.GetCode() == 6 && automat.GetStatus() == 0; }));
    EXPECT_NE(refused->m_result.GetInfoText().find("\"LPTX\""), std::string::npos);
    EXPECT_EQ(ports.Parallel(2).ReadUntilQuiet(20ms), "");
}

} // namespace
