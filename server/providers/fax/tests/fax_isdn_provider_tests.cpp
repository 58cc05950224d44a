// `CServiceProviderFaxIsdn` on the provider rig's ISDN line (the simulated
// CAPI controller): what the connection was handed and sent on the B
// channel byte for byte, the CONNECT_REQ's CIP value and calling number,
// and the results of the transfer.
#include <gtest/gtest.h>

#include <capi20.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/capi/tests/support/capi_message.h"
#include "server/lines/connection/connection_capi.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/fax/service_provider_fax_isdn.h"

namespace {

using provider_test::ProviderLineRig;

// Drives the provider through whole calls against a simulated controller and compares the
// temporary file, the sent bytes and the result codes. Send in the fixture runs the three provider
// steps in their required order and marks by an offset which of them failed. Settings and files
// live in the rig, whose folder serves as both text and speech folder. The simulator's state is
// shared between tests, so SetUp resets it first.
const std::string kDashes = std::string(70, '-') + "\r\n";

// An empty or missing path gives an empty string, so `handed` is empty after a call that sent a
// ready SFF file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the data blocks, so that the tests do not depend on how the connection splits the file.
std::string SentBytes() {
    std::string bytes;
    for (const std::vector<std::uint8_t>& block : capisim::SentData()) {
        bytes.append(block.begin(), block.end());
    }
    return bytes;
}

// A connection that refuses every fax.
class RefusingConnection : public CConnectionCAPI {
public:
    // Only the handover fails; connecting is inherited, so a call gets as far as SendCall's error
    // branch.
    bool SendFax(const std::string& /*file*/) override { return false; }
};

class TestFaxIsdn : public CServiceProviderFaxIsdn {
public:
    void UseConnection(std::unique_ptr<CConnection> connection) {
        SetConnection(std::move(connection));
    }
};

class FaxIsdnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProviderLineRig::ResetCapi();
        rig.SetLinePort(-1);
        rig.SetLine("Controller", "1");
        // Two numbers, to show that only the first one is used as the calling number.
        rig.SetLine("MSN", "4711;12");
        rig.SetSetting("Modem", "LineAccessIsdn", "0");
        // No header by default, so the file is just the message and its closing line breaks.
        rig.SetSetting("FAX G3", "FaxHeader", "");
        rig.SetSetting("Settings", "Number", "+49 30 1234");
        rig.SetSetting("Settings", "Name", "Leitstand");
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
        Make();
    }

    // The provider reads its settings in the constructor, so a test that changes "UseCIPSpeech"
    // has to call this again.
    void Make() {
        provider = std::make_unique<TestFaxIsdn>();
        provider->SetLine(0);
        provider->SetTextFolder(rig.Folder().Path(""));
        provider->SetSpeechFolder(rig.Folder().Path(""));
    }

    // CheckCall, connect and send; the check's failure as 1000 + result,
    // the connect's as 2000 + result. `handed` gets the file as the
    // connection was given it.
    std::int32_t Send(const std::string& text, std::uint32_t limitMs = 400000) {
        call.m_messageText = text;
        (void)capisim::TakeRecords();
        if (!provider->CheckCall(call)) {
            // 1017, for example, means that the check failed with result 17 and nothing was
            // dialled. A result without an offset comes from the transfer.
            return 1000 + provider->GetResult();
        }
        // Must be read here: the provider deletes the file when the transfer ends.
        handed = ReadAll(provider->GetTempFileName());
        provider->ConnectToService();
        const std::int32_t connected = rig.Drive(*provider);
        if (connected != 0) {
            return 2000 + connected;
        }
        provider->SendCall(call);
        // The default limit lies below the provider's own 480000 ms, so a test of that timeout has
        // to pass a larger one.
        return rig.Drive(*provider, limitMs);
    }

    std::string Calling() {
        // Looks at the latest request only, so after a second Send it shows the second call's
        // number.
        const _cmsg connect = capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ"));
        return capitest::CapiStructText(connect.CallingPartyNumber);
    }
    int Cip() { return capitest::ParseCapiMessage(capisim::LastPut("CONNECT_REQ")).CIPValue; }
    void Hangup() {
        provider->DisconnectFromService();
        (void)rig.Drive(*provider);
    }

    // Declared before the provider, so that it is destroyed after it and the line outlives its
    // user.
    ProviderLineRig rig;
    CPageCall call;
    std::unique_ptr<TestFaxIsdn> provider;
    std::string handed;
};

TEST_F(FaxIsdnTest, AnSffFileIsSentUnchanged) {
    // The explicit length keeps the zero bytes; without it the string would end after "Sfff" and
    // 01.
    const std::string sff("Sfff\x01\x00\x00\x00 page bytes \xff\x00\x10", 22);
    std::ofstream(rig.Folder().Path("page.sff"), std::ios::binary) << sff;
    EXPECT_EQ(Send("page.sff"), 0) << provider->GetErrorText();
    EXPECT_TRUE(provider->GetTempFileName().empty());
    EXPECT_EQ(SentBytes(), sff);
    // 17 is the CAPI's value for a Group 2/3 fax call.
    EXPECT_EQ(Cip(), 17);
}

TEST_F(FaxIsdnTest, ATextFileIsCutUnderTheHeader) {
    rig.SetSetting("FAX G3", "FaxHeader", "Kopf");
    std::string long_text;
    // Each line has 20 bytes, so the loop stops at 5500 lines, 110000 bytes. The limit of 102400
    // keeps exactly 5120 of them.
    while (long_text.size() < 110000) {
        long_text += "line of the report\r\n";
    }
    std::ofstream(rig.Folder().Path("report.TXT"), std::ios::binary) << long_text;
    EXPECT_EQ(Send("report.TXT"), 0) << provider->GetErrorText();
    // 72 + 6 + 72 bytes of header block, 102400 of text and 4 of closing line breaks make 102554.
    const std::string expected = kDashes + "Kopf\r\n" + kDashes +
                                 long_text.substr(0, CServiceProviderFaxIsdn::kMaxTextFileBytes) +
                                 "\r\n\r\n";
    EXPECT_EQ(handed.size(), expected.size());
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(SentBytes(), expected);
    // Made in a private folder, 0600, and gone once the call ended.
    EXPECT_TRUE(provider->GetTempFileName().empty());
}

TEST_F(FaxIsdnTest, LineBreaksAndCharsetsOfHeaderAndBody) {
    rig.SetSetting("FAX G3", "FaxHeader", "T\xC3\xBCr 1\\nZeile 2");
    // The literal is split because the "e" would otherwise be read as a further digit of the hex
    // escape before it.
    call.m_messageText = "Gr\xC3\xBC\xC3\x9F"
                         "e\\nzweite";
    ASSERT_TRUE(provider->CheckCall(call));
    // A copy, as Stop clears the provider's own name and the path is needed afterwards to see that
    // the file is gone.
    const std::string path = provider->GetTempFileName();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The same "ü" is expected as FC in the header and 81 in the body, and "ß" in the body as E1.
    EXPECT_EQ(ReadAll(path), kDashes + "T\xFCr 1\r\nZeile 2\r\n" + kDashes +
                                 "Gr\x81\xE1"
                                 "e\r\nzweite\r\n\r\n");
    provider->Stop();
    EXPECT_NE(::stat(path.c_str(), &info), 0);
}

TEST_F(FaxIsdnTest, AnEmptyHeaderWritesNoDashLines) {
    EXPECT_EQ(Send("plain text"), 0) << provider->GetErrorText();
    EXPECT_EQ(handed, "plain text\r\n\r\n");
    EXPECT_EQ(SentBytes(), handed);
}

TEST_F(FaxIsdnTest, NamedFilesStayInsideTheirFolders) {
    // Outside names are sent as their text.
    EXPECT_EQ(Send("../secret.TXT"), 0);
    EXPECT_EQ(handed, "../secret.TXT\r\n\r\n");
    // Ends the first connection, so that the next Send dials anew.
    Hangup();
    EXPECT_EQ(Send("/etc/x.sff"), 0);
    EXPECT_EQ(handed, "/etc/x.sff\r\n\r\n");
}

TEST_F(FaxIsdnTest, UseCipSpeechSignalsASpeechCall) {
    rig.SetSetting("FAX G3 ISDN", "UseCIPSpeech", "1");
    Make();
    EXPECT_TRUE(provider->IsCipSpeech());
    EXPECT_EQ(Send("x"), 0) << provider->GetErrorText();
    EXPECT_EQ(Cip(), 1);
}

TEST_F(FaxIsdnTest, TheMsnHoldsForItsOwnCallOnly) {
    call.m_attributes.SetAt("MSN", "0815");
    EXPECT_EQ(Send("first"), 0) << provider->GetErrorText();
    // Only the last four characters are compared, because the number's CAPI structure may hold
    // other bytes before the digits.
    EXPECT_EQ(Calling().substr(Calling().size() - 4), "0815");
    Hangup();
    // Removes the attribute, so the number of the first call would show up here if the provider
    // kept it.
    call.m_attributes = CValDirectory();
    EXPECT_EQ(Send("second"), 0) << provider->GetErrorText();
    EXPECT_EQ(Calling().substr(Calling().size() - 4), "4711"); // the line's own
}

TEST_F(FaxIsdnTest, ResultsOfTheTransfer) {
    // An empty ready file: 17 before dialling.
    std::ofstream(rig.Folder().Path("empty.sff"), std::ios::binary).flush();
    // The file opens, so it is chosen as the ready file, and then fails on its size of 0.
    EXPECT_EQ(Send("empty.sff"), 1017);

    // The connection refuses the fax: 4.
    auto refusing = std::make_unique<RefusingConnection>();
    refusing->SetLineNumber(1);
    // Set before Send, since CheckCall already hands the file to the connection.
    provider->UseConnection(std::move(refusing));
    EXPECT_EQ(Send("x"), 4);
    EXPECT_EQ(provider->GetErrorText(), "Connection SendFax failed.");
    Hangup();

    // Nothing confirmed: 480 s on the test clock, then 20.
    Make();
    // Without these confirmations the transfer does not finish, which leaves the deadline as the
    // way out.
    capisim::DropConfirmations("DATA_B3_CONF", true);
    // At 10 s a step the 480 s pass in about 48 steps; the limit of 600000 ms leaves room beyond
    // them.
    rig.SetTimeStep(10000);
    EXPECT_EQ(Send("x", 600000), 20);
    rig.SetTimeStep(250);
    capisim::DropConfirmations("DATA_B3_CONF", false);
    Hangup();

    // Abort during the transfer: 2.
    ProviderLineRig::ResetCapi();
    Make();
    capisim::DropConfirmations("DATA_B3_CONF", true);
    call.m_messageText = "x";
    // The steps are made by hand because Send would drive the transfer to its end, and the abort
    // has to arrive while the provider is still in SendData.
    ASSERT_TRUE(provider->CheckCall(call));
    provider->ConnectToService();
    ASSERT_EQ(rig.Drive(*provider), 0);
    provider->SendCall(call);
    ProviderLineRig::Step(*provider, 50);
    EXPECT_TRUE(provider->IsInState(CServiceProviderFaxIsdn::kStateSendData));
    provider->Abort();
    EXPECT_EQ(rig.Drive(*provider), 2);
}

} // namespace
