// The message-file provider on the provider rig, in a temporary folder:
// receiver numbers and their options, appending and creating, a missing
// folder, "[-]", sizes with insert at start, texts that name a file, the
// expansion of path and text, the character sets byte for byte, paths that
// would leave their folder (inserted "/" and "..", links), two providers on
// one file, a file another writer holds and a write that does not end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/charset.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "script/value_storage.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/output/service_provider_message_file.h"

namespace {

using provider_test::ProviderLineRig;

// Binary mode keeps every byte as given, so a "\n" or a raw Windows-1252 byte reaches the disk
// unchanged. An existing file is replaced, and the temporary stream closes at the end of the
// statement, so the content is there before the next line runs.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The bytes iconv makes of a UTF-8 text in `charset`.
std::string Iconv(const char* charset, const std::string& text) {
    // iconv_open takes the target set first and the source second.
    iconv_t cd = ::iconv_open(charset, "UTF-8");
    // The failure comes back as text, so a comparison against it fails with a readable reason.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return "iconv has no " + std::string(charset);
    }
    std::string in = text;
    std::string out(text.size() * 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    (void)::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    // What iconv left unused is cut off: "ß" is 2 bytes in UTF-8, gets a buffer of 8, leaves 7 in
    // a one-byte set and so ends as 1 byte.
    out.resize(out.size() - outLeft);
    return out;
}

class MessageFileProviderTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. "out" is made in advance so that a
    // missing folder is met just where a test names one; "Texts" lies under the root that
    // MOLTRANE_HOME points to.
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(rig.Folder().Path("Texts"));
    }

    // One call on a new provider, as the line automaton drives it.
    std::int32_t Send(const std::string& number, const std::string& text,
                      CServiceProviderMessageFile* provider = nullptr) {
        // Declared outside the branch because `provider` points into it until the function
        // returns. Without an argument each call starts with a new provider, so nothing carries
        // over from one call to the next except the files.
        std::unique_ptr<CServiceProviderMessageFile> own;
        if (provider == nullptr) {
            own = std::make_unique<CServiceProviderMessageFile>();
            provider = own.get();
        }
        // Receiver and call live on this stack frame and the call is given the receiver's address,
        // so both must stay in scope until Drive has returned.
        CReceiver receiver;
        receiver.m_name = "Logbook";
        receiver.m_providerType = CServiceProviderMessageFile::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", number, false);
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = text;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void. A refused call is recorded as a failure and still sent.
        EXPECT_TRUE(provider->CheckCall(call));
        provider->SendCall(call);
        const std::int32_t result = rig.Drive(*provider, 60000);
        // Copied into the fixture before a provider owned by this function is destroyed, so a test
        // can still compare or print the text after Send.
        errorText = provider->GetErrorText();
        return result;
    }

    [[nodiscard]] std::string File(const std::string& name) const {
        return ReadFile(out + "/" + name);
    }

    // Declared first because `home` and `out` are initialised from its folder, and members are
    // built in the order of declaration. Destruction runs the other way, so `home` goes before the
    // folder it names.
    ProviderLineRig rig;
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
    std::string out = rig.Folder().Path("out");
    std::string errorText;
};

TEST(MessageFileTarget, TheOptionsInBrackets) {
    // Numbers are read with their C prefixes: 0x100 is 256 and 010 is octal 8. A "k" multiplies by
    // 1024, so 100k becomes 102400. What follows the closing bracket is dropped, as "[12]tail"
    // shows.
    const struct {
        const char* number;
        // The path ends at the last opening bracket: "a[b]c.txt[5]" keeps "[b]" in the name and
        // takes 5 as the size.
        const char* path;
        // Set by "-" alone. In "[-!]" the "!" wins: the text is inserted at the start and the old
        // file is not deleted.
        bool deleteFirst;
        bool insert;
        std::uint32_t size;
    } cases[] = {
        {"/var/log/a.txt", "/var/log/a.txt", false, false, 0},
        {"a.txt[-]", "a.txt", true, false, 0},
        {"a.txt[100k]", "a.txt", false, false, 102400},
        {"a.txt[2000!]", "a.txt", false, true, 2000},
        {"a.txt[1k!]", "a.txt", false, true, 1024},
        {"a.txt[0x100]", "a.txt", false, false, 256},
        {"a.txt[010]", "a.txt", false, false, 8},
        {"a.txt[!]", "a.txt", false, true, 0},
        {"a.txt[-!]", "a.txt", false, true, 0},
        {"a.txt[12]tail", "a.txt", false, false, 12},
        {"a[b]c.txt[5]", "a[b]c.txt", false, false, 5},
        {"a.txt[]", "a.txt", false, false, 0},
    };
    for (const auto& c : cases) {
        const MessageFileTarget target = ParseMessageFileTarget(c.number);
        EXPECT_EQ(target.path, c.path) << c.number;
        EXPECT_EQ(target.deleteFirst, c.deleteFirst) << c.number;
        EXPECT_EQ(target.insertAtStart, c.insert) << c.number;
        EXPECT_EQ(target.maximumSize, c.size) << c.number;
    }
}

TEST_F(MessageFileProviderTest, TheConstantsAndTheFileWrittenLastAsAccessNumber) {
    CServiceProviderMessageFile provider;
    EXPECT_EQ(provider.GetTypeId(), 53);
    EXPECT_EQ(provider.GetName(), "MessageFile");
    EXPECT_EQ(provider.GetDisplayName(), "Message File");
    EXPECT_EQ(provider.GetLineKindMask(), 32U);
    EXPECT_EQ(provider.GetDefaultAccessNumber().GetNumber(), "-");
    EXPECT_EQ(provider.GetCharacterSet(), 0);
    // The same provider is passed in because its access number, "-" before the call, is expected
    // to change with the file it has written.
    ASSERT_EQ(Send(out + "/a-rather-long-file-name.log", "x", &provider), 0);
    const std::string path = out + "/a-rather-long-file-name.log";
    // The file name with "/out" before it already has 32 characters, so the path is longer than 30
    // wherever the temporary folder lies, and the shortened form with dots must appear.
    EXPECT_EQ(provider.GetAccessNumber().GetNumber(), path.substr(0, 30) + "...");
}

TEST_F(MessageFileProviderTest, AppendsCreatesReplacesAndMissesFolders) {
    ASSERT_EQ(Send(out + "/log.txt", "first"), 0) << errorText;
    // This second call runs on a new provider, so the position after "first" has to come from the
    // file itself.
    ASSERT_EQ(Send(out + "/log.txt", "second"), 0) << errorText;
    EXPECT_EQ(File("log.txt"), "first\r\nsecond\r\n");

    ASSERT_EQ(Send(out + "/log.txt[-]", "alone"), 0) << errorText;
    EXPECT_EQ(File("log.txt"), "alone\r\n");
    // "[-]" on a file that is not there yet creates it.
    ASSERT_EQ(Send(out + "/new.txt[-]", "new"), 0) << errorText;
    EXPECT_EQ(File("new.txt"), "new\r\n");

    // Result 23 stands for a folder that cannot be used, and the error text then names that folder
    // without the file. The next case shows that it is the expanded folder, not the expression as
    // typed.
    EXPECT_EQ(Send(out + "/missing/deeper/log.txt", "lost"), 23);
    EXPECT_EQ(errorText, out + "/missing/deeper");
    EXPECT_EQ(Send(out + "/{{'missing'}}/log.txt", "lost"), 23);
    EXPECT_EQ(errorText, out + "/missing");
    // The failed calls must not have created the folder on the way.
    EXPECT_FALSE(std::filesystem::exists(out + "/missing"));
    // A file where a folder should be.
    EXPECT_EQ(Send(out + "/log.txt/inner.txt", "lost"), 23);
    EXPECT_EQ(errorText, out + "/log.txt");
}

TEST_F(MessageFileProviderTest, SizesKeepTheNewestAtTheirEnd) {
    for (int i = 0; i < 10; ++i) {
        // Each entry is 300 letters and a line end, 302 bytes. Three make 906, so a fourth no
        // longer fits whole into 1024 and the oldest text falls off the end.
        ASSERT_EQ(Send(out + "/first.txt[1k!]", std::string(300, static_cast<char>('a' + i))), 0)
            << errorText;
        // An entry is 62 bytes here. Four make 248 and a fifth would make 310, above 0x100 = 256,
        // so old lines must go from the front.
        ASSERT_EQ(Send(out + "/last.txt[0x100]", std::string(60, static_cast<char>('a' + i))), 0)
            << errorText;
    }
    const std::string first = File("first.txt");
    EXPECT_LE(first.size(), 1024U);
    EXPECT_EQ(first.substr(0, 302), std::string(300, 'j') + "\r\n");
    EXPECT_EQ(first.substr(302, 302), std::string(300, 'i') + "\r\n");
    const std::string last = File("last.txt");
    EXPECT_LE(last.size(), 256U);
    // Guards the substr below: with fewer than 62 bytes the unsigned subtraction would wrap and
    // substr would throw.
    ASSERT_GE(last.size(), 62U);
    EXPECT_EQ(last.substr(last.size() - 62), std::string(60, 'j') + "\r\n");
    // Trimmed at a line start: every line is whole.
    EXPECT_EQ(last.size() % 62, 0U);
}

TEST_F(MessageFileProviderTest, ATextNamingAFileInTheTextsFolder) {
    const std::string texts = rig.Folder().Path("Texts");
    std::string big;
    // The file must be larger than the 102400 bytes that are taken from it, or the cut would not
    // show.
    for (int i = 0; big.size() < 150000; ++i) {
        big += "line " + std::to_string(i) + "\n";
    }
    WriteText(texts + "/big.TXT", big);
    WriteText(texts + "/short.txt", std::string("K\xE4se", 4)); // Windows-1252
    // This file does exist at the place "../out/outside.txt" leads to from Texts, so the text
    // staying as typed cannot be put down to a missing file.
    WriteText(out + "/outside.txt", "not a text of the Texts folder");

    ASSERT_EQ(Send(out + "/a.log", "big.TXT"), 0) << errorText;
    EXPECT_EQ(File("a.log"), big.substr(0, 102400) + "\r\n");
    ASSERT_EQ(Send(out + "/b.log", "short.txt"), 0) << errorText;
    // The byte E4 arrives as it was in the file: it is not taken for UTF-8, where it would be an
    // incomplete sequence.
    EXPECT_EQ(File("b.log"), std::string("K\xE4se\r\n", 6));
    // A missing file, and one outside the folder, are written as they stand.
    ASSERT_EQ(Send(out + "/c.log", "missing.txt"), 0) << errorText;
    ASSERT_EQ(Send(out + "/c.log", "../out/outside.txt"), 0) << errorText;
    EXPECT_EQ(File("c.log"), "missing.txt\r\n../out/outside.txt\r\n");
}

TEST_F(MessageFileProviderTest, PathAndTextAreExpanded) {
    ASSERT_EQ(Send(out + "/day{{1+1}}.log", "at {{$TIME}}"), 0) << errorText;
    const std::string written = File("day2.log");
    // "at " is 3 bytes, the time 5 and the line end 2. The ASSERT also keeps the index 7 and the
    // substr calls below within the text.
    ASSERT_EQ(written.size(), 10U) << written;
    EXPECT_EQ(written.substr(0, 3), "at ");
    EXPECT_EQ(written.substr(5, 1), ":");
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(written[3])) &&
                std::isdigit(static_cast<unsigned char>(written[7])))
        << written;
    EXPECT_EQ(written.substr(8), "\r\n");
    // The receiver's own variables reach the path.
    ASSERT_EQ(Send(out + "/{{$MESSAGE}}.log", "pump"), 0) << errorText;
    EXPECT_EQ(File("pump.log"), "pump\r\n");

    // The second pass expands what the first brought in, but may only read.
    CDataValueStorage& store = rig.Engine().GetValueStorage();
    // The first pass turns {{product}} into "{{2*3}}" and the second turns that into 6. {{sneaky}}
    // brings in an assignment, which the second pass does not carry out and which leaves nothing
    // behind, hence "6 !".
    store.SetVariable("product", "{{2*3}}");
    store.SetVariable("sneaky", "{{stolen := 5}}");
    ASSERT_EQ(Send(out + "/passes.log", "{{product}} {{sneaky}}!"), 0) << errorText;
    EXPECT_EQ(File("passes.log"), "6 !\r\n");
    std::string value;
    EXPECT_FALSE(store.GetValue("stolen", value));
}

TEST_F(MessageFileProviderTest, CharacterSetsByteForByte) {
    // Code page 437 has no "§" in iconv's table; the German set has it.
    const std::string text = "Grüße: ÄÖÜ äöü ß é £ ½";
    const struct {
        int charset;
        std::string expected;
    } cases[] = {
        {0, Iconv("WINDOWS-1252", text) + "\r\n"},
        {1, Iconv("CP437", text) + "\r\n"},
        // DIN 66003 in the system's form: Ä [, Ö \, Ü ], ä {, ö |, ü }, ß ~, § `.
        {2, std::string("Gr}~e: [\\] {|} ~ ")},
    };
    for (const auto& c : cases) {
        // Set before the provider is constructed, and each case builds a new one, so that the
        // provider meets the value of its own case.
        rig.SetSetting("MessageFile", "CharSet", std::to_string(c.charset));
        CServiceProviderMessageFile provider;
        EXPECT_EQ(provider.GetCharacterSet(), c.charset);
        const std::string name = "set" + std::to_string(c.charset) + ".txt";
        ASSERT_EQ(Send(out + "/" + name, text, &provider), 0) << errorText;
        // The German set is compared up to the blank after "~"; what becomes of "é £ ½" is left
        // open.
        if (c.charset == 2) {
            EXPECT_EQ(File(name).substr(0, c.expected.size()), c.expected);
        } else {
            EXPECT_EQ(File(name), c.expected) << c.charset;
        }
    }
    // The input bytes are "ÄÖÜäöüß" in Windows-1252, so this checks the step from that set to code
    // page 437 without a provider.
    EXPECT_EQ(ConvertCharsetForOutput("\xC4\xD6\xDC\xE4\xF6\xFC\xDF"), Iconv("CP437", "ÄÖÜäöüß"));
}

TEST_F(MessageFileProviderTest, NothingIsWrittenOutsideTheConfiguredFolder) {
    const std::string outside = rig.Folder().Path("outside.txt");
    WriteText(outside, "kept\n");
    std::filesystem::create_directories(out + "/sub/inner");
    // Two ways out by link: "up" is a folder link to the root, "evil.txt" a file link straight to
    // the file that must stay as it is.
    std::filesystem::create_symlink(rig.Folder().Root(), out + "/up");
    std::filesystem::create_symlink(outside, out + "/evil.txt");
    // The message is both the inserted part of the path and the text. "sub/../../outside.txt"
    // begins in a real folder and still leaves; ".." and the empty message name no file. In the
    // last row the configured ".." steps follow an inserted part and are refused as well.
    const struct {
        const char* number;
        const char* message;
        std::int32_t result;
    } cases[] = {
        {"/{{$MESSAGE}}", "../outside.txt", 46},
        {"/{{$MESSAGE}}", "sub/../../outside.txt", 46},
        {"/{{$MESSAGE}}", "..", 46},
        {"/{{$MESSAGE}}", "", 46},
        {"/{{$MESSAGE}}/outside.txt", "up", 46},
        {"/{{$MESSAGE}}", "evil.txt", 46},
        {"/{{$MESSAGE}}[-]", "evil.txt", 0},
        {"/sub/{{$MESSAGE}}/../../../outside.txt", "inner", 46},
    };
    // The order of the rows matters: "evil.txt" must be refused while it is still a link, because
    // the "[-]" row then replaces it with a plain file.
    for (const auto& c : cases) {
        EXPECT_EQ(Send(out + c.number, c.message), c.result)
            << c.number << " " << c.message << ": " << errorText;
        EXPECT_EQ(ReadFile(outside), "kept\n") << c.number << " " << c.message;
    }
    // "[-]" took the link away, not what it pointed to, and wrote the file.
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/evil.txt"));
    EXPECT_EQ(File("evil.txt"), "evil.txt\r\n");
    // A folder the operator configured is taken as it stands, link or not.
    ASSERT_EQ(Send(out + "/up/outside.txt", "operator's"), 0) << errorText;
    EXPECT_EQ(ReadFile(outside), "kept\noperator's\r\n");
}

TEST_F(MessageFileProviderTest, TwoProvidersOnOneFileInTurn) {
    CServiceProviderMessageFile first;
    CServiceProviderMessageFile second;
    const std::string number = out + "/shared.txt[600]";
    for (int i = 0; i < 40; ++i) {
        // The prefix is 14 characters, followed by 10 to 16 equal digits. For i = 13 it is "line
        // two says " and sixteen times "3", 32 bytes with the line end. Forty lines are at least
        // 1040 bytes, so the limit of 600 is passed.
        const std::string text = (i % 2 == 0 ? "line one says " : "line two says ") +
                                 std::string(static_cast<std::size_t>(10 + i % 7), '0' + i % 10);
        // Both providers stay alive throughout, so neither may keep the file locked or rely on an
        // old position after its call.
        ASSERT_EQ(Send(number, text, i % 2 == 0 ? &first : &second), 0) << errorText;
    }
    const std::string written = File("shared.txt");
    EXPECT_LE(written.size(), 600U);
    // The lower bound catches a trim that throws away far more than the limit asks for.
    EXPECT_GT(written.size(), 400U);
    std::size_t start = 0;
    while (start < written.size()) {
        const std::size_t end = written.find("\r\n", start);
        // Without this stop a missing line end would make `end + 2` wrap round to 1, and the loop
        // would start over.
        ASSERT_NE(end, std::string::npos);
        const std::string line = written.substr(start, end - start);
        const std::string digits = line.substr(std::min<std::size_t>(line.size(), 14));
        EXPECT_TRUE(line.rfind("line one says ", 0) == 0 || line.rfind("line two says ", 0) == 0)
            << line;
        // The length is tested first, so front() is not reached with an empty string.
        EXPECT_TRUE(digits.size() >= 10 && digits.size() <= 16 &&
                    digits.find_first_not_of(digits.front()) == std::string::npos)
            << line;
        start = end + 2;
    }
}

TEST_F(MessageFileProviderTest, AFileHeldOrRefusedByTheSystem) {
    WriteText(out + "/held.txt", "");
    {
        const platform::UniqueFd holder(::open((out + "/held.txt").c_str(), O_RDWR | O_CLOEXEC));
        // A flock lock belongs to the open file description, not to the process, so it also holds
        // against a provider in this same process.
        ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
        EXPECT_EQ(Send(out + "/held.txt", "waits"), 10);
        EXPECT_NE(errorText.find("another writer"), std::string::npos) << errorText;
    }
    EXPECT_EQ(Send(out + "/held.txt", "now"), 0);
    // "waits" is absent: the refused call did not leave its text behind to be written later.
    EXPECT_EQ(File("held.txt"), "now\r\n");

    // A folder as the file: neither missing nor refused.
    std::filesystem::create_directories(out + "/folder");
    EXPECT_EQ(Send(out + "/folder", "x"), 17);
    // Root is not bound by the permission bits, so the refusal can be tested under an ordinary
    // user alone.
    if (::geteuid() != 0) {
        WriteText(out + "/readonly.txt", "");
        std::filesystem::permissions(out + "/readonly.txt", std::filesystem::perms::owner_read);
        EXPECT_EQ(Send(out + "/readonly.txt", "x"), 46);
    }
}

TEST_F(MessageFileProviderTest, AWriteThatDoesNotEndEndsTheCall) {
    // A pipe that nobody reads stalls the write as a stalled mount would.
    const std::string fifo = out + "/stalled";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A Linux pipe takes 65536 bytes by default, so this text cannot fit and the write stays
    // blocked.
    const std::string text(100000, 'x');
    const std::uint32_t before = provider_test::RigClock::Elapsed();
    EXPECT_EQ(Send(fifo, text), 17);
    EXPECT_NE(errorText.find("has not ended within 10000 ms"), std::string::npos) << errorText;
    EXPECT_GE(provider_test::RigClock::Elapsed() - before, 10000U);
    // Drained, the left thread ends on its own.
    const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.IsValid());
    std::size_t drained = 0;
    std::vector<char> buffer(65536);
    // Up to 20000 rounds with 500 µs of sleep give the thread about ten seconds. An end of file
    // and an empty pipe are treated alike: wait and read again.
    for (int spin = 0; drained < text.size() + 2 && spin < 20000; ++spin) {
        const ssize_t n = ::read(reader.Get(), buffer.data(), buffer.size());
        if (n > 0) {
            drained += static_cast<std::size_t>(n);
        } else {
            ::usleep(500);
        }
    }
    // The provider of that call is already destroyed, yet the text and its line end arrive
    // complete, so the thread must not depend on the provider's memory.
    EXPECT_EQ(drained, text.size() + 2);
}

} // namespace
