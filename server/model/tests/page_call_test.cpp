/*
 * Follows a page call from its creation through scheduling, copying and merging of results to its
 * stored bytes. MakeFullCall fills a call with telling values, StoreBytes and LoadBytes take it
 * through an archive, and ExpectSameRecord compares two calls, both after a round trip and after a
 * full copy. Fixture writes a record byte by byte, so the layout is also checked without Store.
 * The calls take settings, providers and script values from the engine the test class holds, and
 * time from its clock. Short ids come from a counter that outlives the single call.
 */
#include "server/model/page_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>

#include "platform/archive.h"
#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"

namespace {

// Bytes of a status record put together by hand, little-endian.
class Fixture {
public:
    // Each writer appends to the same buffer and returns the fixture, so the order of a chain is
    // the order of the bytes in the record.
    Fixture& U8(std::uint8_t v) {
        m_bytes += static_cast<char>(v);
        return *this;
    }
    // The low byte goes first: 0xFFFE is written as FE FF. U32 and F64 build on this, so the byte
    // order is decided here alone.
    Fixture& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
    Fixture& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // The bits of the double are copied unchanged through memcpy, which avoids reading it through
    // a pointer of another type. The low 32 bits are then written before the high ones.
    Fixture& F64(double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return U32(static_cast<std::uint32_t>(bits)).U32(static_cast<std::uint32_t>(bits >> 32));
    }
    // An 8-bit text: its length byte, then the bytes.
    Fixture& Ansi(const std::string& text) {
        // The length has a single byte, so a text must not exceed 255 bytes. The cast would turn
        // 256 into 0, and the text would then be read as the following fields.
        U8(static_cast<std::uint8_t>(text.size()));
        m_bytes += text;
        return *this;
    }
    // A wide text: 0xFF, the marker 0xFFFE, the length byte, UTF-16LE units.
    Fixture& Wide(const std::u16string& text) {
        // The length counts UTF-16 units, not bytes. "Grün" takes 12 bytes: FF, FE FF, the length
        // 4 and four units of two bytes.
        U8(0xFF).U16(0xFFFE).U8(static_cast<std::uint8_t>(text.size()));
        for (const char16_t unit : text) {
            U16(unit);
        }
        return *this;
    }
    [[nodiscard]] const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// The string is taken while the archive is still open, so whatever Store writes has to be in the
// stream by then and not wait for the archive's destructor.
std::string StoreBytes(const CPageCall& call) {
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    call.Store(archive);
    return stream.str();
}

// Loads into a call that already exists, whose earlier values are replaced. An archive error
// passes through to the caller, which the test with the cut records relies on.
void LoadBytes(const std::string& bytes, CPageCall& call) {
    std::stringstream stream(bytes);
    CArchive archive(stream, CArchive::Mode::Load);
    call.Load(archive);
}

class PageCallTest : public ::testing::Test {
protected:
    // The tests compare stored times with a later reading of the clock for equality, so time has
    // to stand still unless a test moves it.
    PageCallTest() { clock.SetUnixSeconds(1'800'000'000); }
    ManualClock clock;
    RecordingEngine engine;
};

// The new call carries one reference that belongs to the caller. A caller that hands it to a
// counted pointer must then release that first reference, or the call is never freed. The values
// differ from those of a new call wherever possible, so that a field lost on the way shows up.
CPageCall* MakeFullCall() {
    auto* call = new CPageCall("Ops/Night", 2);
    // The receiver is deleted when this function returns, so the call must keep its own copy of
    // the data and not the pointer.
    std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 7, {"49", "30", "1234", false}, "S"));
    receiver->m_id = "{R}";
    receiver->m_signSteps = "1/2&3";
    receiver->m_optionMask = 0x21;
    call->SetReceiver(receiver.get());
    call->m_reserved = 17;
    call->m_clientId = "client-1";
    call->m_reference = "NODE1";
    call->m_jobId = "JOB1";
    call->m_serviceCallId = "svc-9";
    call->m_servicePassword = "pw";
    call->m_priority = 3;
    call->m_messageText = "Boiler pressure high";
    call->m_numericMessage = "4711";
    call->m_signCode = "12";
    call->m_signText = "ok, seen";
    call->m_signStep = 2;
    call->m_source = "Plant";
    call->m_signSource = "Phone";
    call->m_state = 8;
    call->m_result = CCallResult(35, "busy");
    call->m_noticeCode = 4;
    call->m_processorName = "Carl";
    call->m_sendCount = 3;
    call->m_optionValue = 0x2;
    call->m_optionState = 5;
    call->m_optionText = "yes";
    call->m_optionDeadline = COleDateTime(46001.25);
    call->m_inProcessDeadline = COleDateTime(46001.5);
    call->m_doneTime = COleDateTime(46002.0);
    call->m_minSuccess = 2;
    call->m_successSent = 1;
    call->m_successSigned = 1;
    call->m_receiverIndex = 1;
    call->m_groupReceiverIndex = 4;
    // A negative level shows whether the sign survives storing.
    call->m_escalationLevel = -2;
    call->m_escalationText = "level 2";
    call->m_escalationName = "Ops";
    // Eight different numbers, so that two swapped fields or two swapped entries cannot go
    // unnoticed.
    call->m_callTiming = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    call->m_attributes.SetAt("NOSIGN", "1");
    call->m_values.SetAt("Temp", "81");
    // The degree sign lies outside ASCII, so the round trip also covers texts that need more than
    // plain characters.
    call->m_values.SetAt("Unit", "°C");
    return call;
}

// Compares the fields that both a stored record and a full copy must preserve. Values such as
// m_logBase, m_signallingKind and m_chargeUnits are left out on purpose, because Copy does not
// take them over. A field added to the record needs a line here and a telling value in
// MakeFullCall, otherwise its loss goes unseen.
void ExpectSameRecord(const CPageCall& a, const CPageCall& b) {
    EXPECT_EQ(a.m_reserved, b.m_reserved);
    EXPECT_EQ(a.m_callId, b.m_callId);
    EXPECT_EQ(a.m_shortCallId, b.m_shortCallId);
    EXPECT_EQ(a.m_serviceCallId, b.m_serviceCallId);
    EXPECT_EQ(a.m_clientId, b.m_clientId);
    EXPECT_EQ(a.m_reference, b.m_reference);
    EXPECT_EQ(a.m_jobId, b.m_jobId);
    EXPECT_EQ(a.m_servicePassword, b.m_servicePassword);
    EXPECT_EQ(a.m_priority, b.m_priority);
    EXPECT_EQ(a.m_groupName, b.m_groupName);
    EXPECT_EQ(a.m_groupType, b.m_groupType);
    EXPECT_EQ(a.m_receiver.GetId(), b.m_receiver.GetId());
    EXPECT_EQ(a.m_receiver.GetExportLine(), b.m_receiver.GetExportLine());
    EXPECT_EQ(a.m_receiver.m_optionMask, b.m_receiver.m_optionMask);
    EXPECT_EQ(a.m_receiverName, b.m_receiverName);
    EXPECT_EQ(a.m_messageText, b.m_messageText);
    EXPECT_EQ(a.m_numericMessage, b.m_numericMessage);
    EXPECT_EQ(a.m_signCode, b.m_signCode);
    EXPECT_EQ(a.m_signText, b.m_signText);
    EXPECT_EQ(a.m_signStep, b.m_signStep);
    EXPECT_EQ(a.m_state, b.m_state);
    EXPECT_EQ(a.m_noticeCode, b.m_noticeCode);
    EXPECT_EQ(a.m_optionMask, b.m_optionMask);
    EXPECT_EQ(a.m_optionValue, b.m_optionValue);
    EXPECT_EQ(a.m_optionState, b.m_optionState);
    EXPECT_EQ(a.m_optionText, b.m_optionText);
    EXPECT_EQ(a.m_optionDeadline, b.m_optionDeadline);
    EXPECT_EQ(a.m_inProcessDeadline, b.m_inProcessDeadline);
    EXPECT_EQ(a.m_processorName, b.m_processorName);
    EXPECT_EQ(a.m_result, b.m_result);
    EXPECT_EQ(a.m_sendTime, b.m_sendTime);
    EXPECT_EQ(a.m_sendCount, b.m_sendCount);
    EXPECT_EQ(a.m_nextActionTime, b.m_nextActionTime);
    EXPECT_EQ(a.m_callDeadline, b.m_callDeadline);
    EXPECT_EQ(a.m_signDeadline, b.m_signDeadline);
    EXPECT_EQ(a.m_doneTime, b.m_doneTime);
    EXPECT_EQ(a.m_minSuccess, b.m_minSuccess);
    EXPECT_EQ(a.m_successSent, b.m_successSent);
    EXPECT_EQ(a.m_successSigned, b.m_successSigned);
    EXPECT_EQ(a.m_receiverIndex, b.m_receiverIndex);
    EXPECT_EQ(a.m_groupReceiverIndex, b.m_groupReceiverIndex);
    EXPECT_EQ(a.m_source, b.m_source);
    EXPECT_EQ(a.m_signSource, b.m_signSource);
    EXPECT_EQ(a.m_escalationName, b.m_escalationName);
    EXPECT_EQ(a.m_callTiming, b.m_callTiming);
    EXPECT_EQ(a.m_escalationLevel, b.m_escalationLevel);
    EXPECT_EQ(a.m_escalationText, b.m_escalationText);
    // The entries are put into sorted maps first, so the comparison does not depend on the order
    // in which each call lists them.
    EXPECT_EQ(std::map(a.m_attributes.begin(), a.m_attributes.end()),
              std::map(b.m_attributes.begin(), b.m_attributes.end()));
    EXPECT_EQ(std::map(a.m_values.begin(), a.m_values.end()),
              std::map(b.m_values.begin(), b.m_values.end()));
}

TEST_F(PageCallTest, StoredAndReadBackGivesAnEqualCall) {
    CCountedObjectPtr<CPageCall> original(MakeFullCall());
    original->Release(); // the pointer holds the only reference now
    const std::string bytes = StoreBytes(*original);
    CCountedObjectPtr<CPageCall> read(new CPageCall);
    read->Release();
    LoadBytes(bytes, *read);
    ExpectSameRecord(*original, *read);
    // Storing once more must give the same bytes, which also covers stored fields that the
    // comparison above does not name. This needs a state that loading leaves alone: 8 stays 8,
    // while 9 would come back as 14.
    EXPECT_EQ(StoreBytes(*read), bytes);
}

// Fixes the stored layout independently of Store. If Store and Load changed in the same way, the
// round trip would still pass, but this record would no longer load correctly. The numbers beside
// the fields give their order in the record, and each width matters, since one wrong width shifts
// everything after it.
TEST_F(PageCallTest, HandBuiltRecordLoadsWithTheRightValues) {
    Fixture f;
    // 0xFFFFFFFE is -2 as a signed 32-bit number. The text of 32 characters that follows is the
    // call id, the second field.
    f.U32(0xFFFFFFFE) // 1 reserved word -2
        .Ansi("0123456789ABCDEF0123456789ABCDEF")
        .Ansi("00Az")       // 3 short id
        .Ansi("svc")        // 4 service call id
        .Ansi("cli")        // 5 client id
        .Ansi("job")        // 6 reference
        .Ansi("J1")         // 7 job id
        .Ansi("secret")     // 8 service password
        .U16(4)             // 9 priority
        .Wide(u"Gr\u00fcn") // 10 group name
        .U16(1);            // 11 group type
    // 12 receiver: the common record, then its own fields.
    f.Ansi("{R}")
        .Ansi("Bob")
        .Ansi("c")
        .Ansi("K1")
        .U16(6)
        .U8(0)
        .Ansi("N")
        .U32(0xFF00)
        .Ansi("1")
        .U32(5)
        .U32(3)
        .U32(10)
        .U32(100)
        .Ansi("mask")
        .U32(2)
        .Ansi("tmpl");
    // The receiver's own part begins with its type, 12. The phone number is stored in the reverse
    // order of its constructor: 555, then 30, then 49, followed by the flag byte and the three
    // templates.
    f.U16(12)
        .Ansi("555")
        .Ansi("30")
        .Ansi("49")
        .U8(1)
        .Ansi("I")
        .Ansi("N")
        .Ansi("L")
        .Ansi("9&8")
        .U16(7)
        .Ansi("mh");
    f.Ansi("text")      // 13 message text
        .Ansi("42")     // 14 numeric message
        .Ansi("S1")     // 15 sign code
        .Ansi("got it") // 16 sign text
        .U32(1)         // 17 sign step
        .U16(9)         // 18 state: on a line
        .U16(2)         // 19 notice code
        .U32(0x10)      // 20 option mask
        .U32(0x20)      // 21 option value
        .U16(3)         // 22 option state
        .Ansi("opt")    // 23 option text
        .F64(0.0)       // 24 option deadline
        .F64(0.0)       // 25 in-process deadline
        .Ansi("proc");  // 26 processor name
    // The result takes four entries: code 33, its text, class 5 and the retry byte. The byte is 7
    // rather than 1 to show that another value than 1 also reads as true.
    f.U32(33)
        .Ansi("line 2")
        .U32(5)
        .U8(7)         // 27 result, retry byte 7
        .F64(46000.5)  // 28 send time
        .U16(2)        // 29 send count
        .F64(46000.75) // 30 next action time
        .F64(46001.0)  // 31 call deadline
        .F64(46001.25) // 32 sign deadline
        .F64(0.0)      // 33 done time
        .U16(0xFFFF)
        .U16(1)
        .U16(0)
        .U16(0)
        .U16(3) // 34-38
        .Ansi("src")
        .Ansi("ssrc")
        .Ansi("esc"); // 39-41
    // Lists start with a 16-bit count. Here one timing entry of four numbers and one attribute
    // pair follow their counts, and the values consist of a count of 0 with nothing after it.
    f.U16(1)
        .U32(60)
        .U32(10)
        .U32(120)
        .U32(30)         // 42 timing, one entry
        .U32(0xFFFFFFFF) // 43 escalation level -1
        .Ansi("etext")   // 44
        .U16(1)
        .Ansi("NOSIGN")
        .Ansi("1") // 45 attributes
        .U16(0);   // 46 values

    CCountedObjectPtr<CPageCall> call(new CPageCall);
    call->Release();
    LoadBytes(f.Bytes(), *call);
    EXPECT_EQ(call->m_reserved, -2);
    EXPECT_EQ(call->m_callId, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(call->m_shortCallId, "00Az");
    EXPECT_EQ(call->m_servicePassword, "secret");
    EXPECT_EQ(call->m_priority, 4);
    // The UTF-16 unit 0x00FC has to arrive as ü in the narrow text.
    EXPECT_EQ(call->m_groupName, "Grün");
    EXPECT_EQ(call->m_groupType, 1);
    EXPECT_EQ(call->GetReceiverFullName(), "Bob.N");
    EXPECT_EQ(call->m_receiver.m_priority, 6);
    EXPECT_FALSE(call->m_receiver.m_active);
    EXPECT_EQ(call->m_receiver.m_color, 0xFF00u);
    EXPECT_EQ(call->m_receiver.m_combineLength, 100);
    EXPECT_EQ(call->m_receiver.m_logInfoTemplate, "tmpl");
    EXPECT_EQ(call->GetReceiverType(), 12);
    CPhoneNumber number("49", "30", "555", true);
    number.SetTemplates("I", "N", "L");
    EXPECT_EQ(call->GetReceiverNumber(), number);
    EXPECT_EQ(call->GetReceiverSignMode(), 2);
    EXPECT_EQ(call->m_receiver.m_providerOption, 7);
    EXPECT_EQ(call->m_receiver.GetMsgHandling(), "mh");
    EXPECT_EQ(call->m_state, kCallReady); // 9 is put back on the road
    EXPECT_EQ(call->m_optionMask, 0x10u);
    EXPECT_EQ(call->m_result.GetCode(), 33);
    EXPECT_EQ(call->m_result.GetInfoText(), "line 2");
    EXPECT_EQ(call->m_result.GetClass(), 5);
    EXPECT_TRUE(call->m_result.GetRetry());
    EXPECT_EQ(call->m_sendTime, COleDateTime(46000.5));
    EXPECT_EQ(call->m_nextActionTime.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(call->m_signDeadline, COleDateTime(46001.25));
    // The stored 16 bits must be widened without a sign: 65535 and not -1.
    EXPECT_EQ(call->m_minSuccess, 0xFFFF);
    EXPECT_EQ(call->m_groupReceiverIndex, 3);
    EXPECT_EQ(call->m_escalationName, "esc");
    EXPECT_EQ(call->m_callTiming, (CCallTimingArray{{60, 10, 120, 30}}));
    EXPECT_EQ(call->m_escalationLevel, -1);
    std::string value;
    EXPECT_TRUE(call->LookupAttribute("NOSIGN", value));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(call->m_values.GetCount(), 0u);

    // Every shorter cut raises the archive's end-of-file error.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{40}, f.Bytes().size() / 2, f.Bytes().size() - 1}) {
        CCountedObjectPtr<CPageCall> cut(new CPageCall);
        cut->Release();
        try {
            LoadBytes(f.Bytes().substr(0, length), *cut);
            // Reached only when Load returns without an error. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no error at " << length;
        } catch (const CArchiveException& error) {
            EXPECT_EQ(error.GetCause(), CArchiveException::Cause::EndOfFile) << length;
        }
    }
}

TEST_F(PageCallTest, StatesOfCallsOnALineAreRepairedOnLoading) {
    // A stored 3 becomes 4, and 9 and 10 both become 14, which is kCallReady. The other states in
    // the table must come back unchanged, including 0 and 21.
    const struct {
        std::uint16_t stored;
        std::uint16_t loaded;
    } cases[] = {{3, 4}, {9, 14}, {10, 14}, {6, 6}, {8, 8}, {0, 0}, {21, 21}};
    for (const auto& c : cases) {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        call->m_state = c.stored;
        // The bytes are complete before loading begins, so one call can serve as both source and
        // target.
        LoadBytes(StoreBytes(*call), *call);
        EXPECT_EQ(call->m_state, c.loaded) << c.stored;
    }
}

TEST_F(PageCallTest, ANewCallHasFreshIdsAndIsScheduledNow) {
    CCountedObjectPtr<CPageCall> call(new CPageCall("Ops", 2));
    call->Release();
    const auto only = [](const std::string& text, const char* alphabet) {
        // strchr also finds the terminating null of the alphabet, so a null character in the id
        // has to be ruled out first.
        return std::all_of(text.begin(), text.end(), [alphabet](char c) {
            return c != '\0' && std::strchr(alphabet, c) != nullptr;
        });
    };
    EXPECT_EQ(call->GetCallId().size(), 32u);
    EXPECT_TRUE(only(call->GetCallId(), "0123456789ABCDEF"));
    EXPECT_EQ(call->GetShortCallId().size(), 4u);
    EXPECT_TRUE(only(call->GetShortCallId(),
                     "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ(call->m_state, kCallWaiting);
    EXPECT_EQ(call->m_minSuccess, 0xFFFF);
    EXPECT_EQ(call->m_result.GetClass(), 1);
    EXPECT_EQ(call->m_groupName, "Ops");
    const COleDateTime now = COleDateTime::GetCurrentTime();
    EXPECT_EQ(call->m_sendTime, now);
    EXPECT_EQ(call->m_nextActionTime, now);
    EXPECT_EQ(call->m_doneTime, COleDateTime());
    // Group type 2 (made with group type 0, then set): the second timing set.
    CCountedObjectPtr<CPageCall> sequence(new CPageCall("Seq", 2));
    sequence->Release();
    sequence->Schedule(now, now);
    // The times are kept as fractions of a day, where whole seconds are seldom exact. Half a
    // second of tolerance absorbs the rounding without hiding a wrong timing.
    EXPECT_NEAR((sequence->m_signDeadline - now).GetTotalSeconds(), 1800, 0.5);
    EXPECT_NEAR((sequence->m_callDeadline - now).GetTotalSeconds(), 900, 0.5);
    // Schedule looks at the group type anew on each call: the sign deadline moves from 1800 to
    // 3600 seconds and the call deadline from 900 to 600.
    sequence->m_groupType = 3;
    sequence->Schedule(now, now);
    EXPECT_NEAR((sequence->m_signDeadline - now).GetTotalSeconds(), 3600, 0.5);
    EXPECT_NEAR((sequence->m_callDeadline - now).GetTotalSeconds(), 600, 0.5);
    // A finished call is not scheduled again.
    sequence->m_state = kCallSigned;
    // A time far from now, so that any change to the finished call would be plain to see.
    sequence->Schedule(COleDateTime(1.0), COleDateTime(1.0));
    EXPECT_EQ(sequence->m_sendTime, now);
}

TEST_F(PageCallTest, TimingFromTheCallsEntriesOrTheSettings) {
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    call->Release();
    // Without entries of its own the call answers from the settings. Valid indexes run from 0 to
    // 3, and 4 gives 0 instead of an error.
    EXPECT_EQ(call->GetTiming(0), 600);
    EXPECT_EQ(call->GetTiming(3), 900);
    EXPECT_EQ(call->GetTiming(4), 0);
    // Index 5 lies beyond the two entries set next. The call then uses the second entry, 10, 20,
    // 30, 40, and does not fall back to the settings.
    call->m_receiverIndex = 5;
    call->SetCallTiming("Ops", {{1, 2, 3, 4}, {10, 20, 30, 40}});
    EXPECT_EQ(call->m_escalationName, "Ops");
    EXPECT_EQ(call->GetTiming(0), 10);
    EXPECT_EQ(call->GetTiming(3), 40);
    // The deadlines follow the new timing.
    EXPECT_NEAR((call->m_signDeadline - call->m_sendTime).GetTotalSeconds(), 30, 0.5);
    // Within an entry, index 2 sets the sign deadline, counted from the send time, and index 0 the
    // call deadline, counted from the next action time: 30 and 10 seconds here.
    EXPECT_NEAR((call->m_callDeadline - call->m_nextActionTime).GetTotalSeconds(), 10, 0.5);
}

TEST_F(PageCallTest, DefaultTimingsFromTheSettingsFile) {
    TempFolder folder;
    const std::string path = folder.Path("Moltrane.cfg");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the profile reads it.
    std::ofstream(path) << "[Settings]\nSendRetryPeriod=120\nSignRetryInterval2=30\n"
                           "PriorityDefault=7\n";
    engine.SetSettings(ReadEngineSettings(CProfile(path)));
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    call->Release();
    EXPECT_EQ(call->GetTiming(0), 120);
    EXPECT_EQ(call->GetTiming(1), 60); // missing: the built-in default
    EXPECT_EQ(call->GetPriority(), 7);
    // Group type 1 reads the second set of timings, whose keys end in 2. SendRetryPeriod=120
    // therefore does not reach it and index 0 keeps its default of 900, while
    // SignRetryInterval2=30 shows at index 3.
    call->m_groupType = 1;
    EXPECT_EQ(call->GetTiming(0), 900);
    EXPECT_EQ(call->GetTiming(3), 30);
}

TEST_F(PageCallTest, ShortIdsCountInBase62AndWrap) {
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        // insert reports false for an id that is already in the set, so a repeat within the 200
        // fails at once.
        EXPECT_TRUE(ids.insert(NextShortCallId()).second);
    }
    // "zzzz" is the highest of the 62^4 = 14776336 ids, so the counter starts over at "0000". The
    // counter is shared by all calls, and the exact ids below hold only because it is set here
    // first.
    ContinueShortCallIdsAbove("zzzz");
    EXPECT_EQ(NextShortCallId(), "0000");
    EXPECT_EQ(NextShortCallId(), "0001");
    // The digits run 0-9, A-Z, a-z with values 0 to 61. "0010" is 1 * 62 + 0 = 62, and "00Az" is
    // 10 * 62 + 61 = 681.
    EXPECT_EQ(ShortCallIdValue("0010"), 62u);
    EXPECT_EQ(ShortCallIdValue("00Az"), 10u * 62 + 61);
    // A foreign character or a wrong length gives 0, which is also the value of "0000". A caller
    // cannot tell the two apart by the number.
    EXPECT_EQ(ShortCallIdValue("0!00"), 0u);
    EXPECT_EQ(ShortCallIdValue("000"), 0u);
    // Continuing never goes back.
    ContinueShortCallIdsAbove("0001");
    EXPECT_EQ(NextShortCallId(), "0002");
}

TEST_F(PageCallTest, FollowUpCopyAndFullCopy) {
    CCountedObjectPtr<CPageCall> original(MakeFullCall());
    original->Release();
    // Set to values a new call does not have, because the two kinds of copy differ here: the
    // follow-up takes m_logBase over, the full copy takes none of the three.
    original->m_logBase = true;
    original->m_signallingKind = 3;
    original->m_chargeUnits = 9;

    CCountedObjectPtr<CPageCall> followUp(new CPageCall(original));
    followUp->Release();
    EXPECT_NE(followUp->GetCallId(), original->GetCallId());
    EXPECT_NE(followUp->GetShortCallId(), original->GetShortCallId());
    EXPECT_TRUE(followUp->m_logBase);
    EXPECT_EQ(followUp->m_groupName, "Ops/Night");
    EXPECT_EQ(followUp->GetReceiverFullName(), "Anna.S");
    EXPECT_EQ(followUp->m_receiverName, "Anna.S");
    EXPECT_EQ(followUp->m_priority, 3);
    EXPECT_EQ(followUp->m_messageText, original->m_messageText);
    EXPECT_EQ(followUp->m_signDeadline, original->m_signDeadline);
    EXPECT_EQ(followUp->m_doneTime, original->m_doneTime);
    EXPECT_EQ(followUp->m_values.GetCount(), 2u);
    // What a follow-up starts afresh.
    EXPECT_EQ(followUp->m_state, kCallWaiting);
    EXPECT_EQ(followUp->m_result.GetCode(), 0);
    EXPECT_EQ(followUp->m_sendCount, 0);
    EXPECT_TRUE(followUp->m_clientId.empty());
    EXPECT_TRUE(followUp->m_callTiming.empty());
    EXPECT_EQ(followUp->m_optionMask, 0u);

    CCountedObjectPtr<CPageCall> copy(new CPageCall);
    copy->Release();
    // Unlike the follow-up, the full copy takes over the ids too, so both calls then answer to the
    // same call id.
    copy->Copy(*original);
    ExpectSameRecord(*copy, *original);
    EXPECT_FALSE(copy->m_logBase);
    EXPECT_EQ(copy->m_signallingKind, 0);
    EXPECT_EQ(copy->m_chargeUnits, 0u);
    // Copying a call onto itself must not clear its fields before they are read.
    copy->Copy(*copy);
    EXPECT_EQ(copy->GetCallId(), original->GetCallId());

    // A null pointer is refused with an exception, so no half-filled call results.
    EXPECT_THROW(CPageCall(CCountedObjectPtr<CPageCall>()), ComErrorException);
}

TEST_F(PageCallTest, MergeResultKeepsTheMostSevere) {
    // Each row gives the kept result, the new one and what must remain. An equal class replaces as
    // well, so the second row ends with the newer text "again". Rows four and five differ only in
    // whether the kept result already has a text: an empty one is filled with "sent", while "old"
    // stays.
    const struct {
        int keptCode;
        const char* keptInfo;
        int newCode;
        const char* newInfo;
        int code;
        const char* info;
    } cases[] = {
        {4, "", 12, "x", 4, ""},         // class 3 does not replace class 6
        {4, "", 4, "again", 4, "again"}, // class 6 replaces class 6
        {35, "a", 99, "", 99, ""},       // 99 replaces whole
        {41, "", 0, "sent", 41, "sent"}, // informational: only the empty info
        {41, "old", 56, "new", 41, "old"}, {0, "", 12, "", 12, ""}, {12, "", 100, "", 12, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keptCode) + "<-" + std::to_string(c.newCode));
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        call->m_result = CCallResult(c.keptCode, c.keptInfo);
        call->MergeResult(CCallResult(c.newCode, c.newInfo));
        EXPECT_EQ(call->m_result.GetCode(), c.code);
        EXPECT_EQ(call->m_result.GetInfoText(), c.info);
        // The class has to follow the code. It is compared with that of a fresh result, so a merge
        // that changed the code but left the old class would fail.
        EXPECT_EQ(call->m_result.GetClass(), CCallResult(c.code, nullptr).GetClass());
    }
}

TEST_F(PageCallTest, JobIdsAndSources) {
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    call->Release();
    call->m_jobId = "J";
    call->m_clientId = "C";
    // With the reference "job" the part after the dot stays empty. With another reference the call
    // id follows, and the longer form puts the client id in front.
    call->m_reference = "job";
    EXPECT_EQ(call->GetJobCallId(), "J.");
    call->m_reference = "NODE";
    EXPECT_EQ(call->GetJobCallId(), "J." + call->GetCallId());
    EXPECT_EQ(call->GetJobCallCid(), "C.J." + call->GetCallId());

    for (int index = 0; index <= 8; ++index) {
        call->m_source = GetSpecialSourceText(index);
        // Of the indexes 0 to 8, those from 2 to 6 mark notices and 1 alone marks the automatic
        // ring. Index 9 is past the end and gives an empty text.
        EXPECT_EQ(call->IsNoticeCall(), index >= 2 && index <= 6) << index;
        EXPECT_TRUE(call->IsSpecialSource(index));
        EXPECT_EQ(call->IsAutoRing(), index == 1);
    }
    EXPECT_EQ(GetSpecialSourceText(5), "<<LogIn>>");
    EXPECT_EQ(GetSpecialSourceText(9), "");
    EXPECT_EQ(GetManualSourceText(), "<manual>");
}

TEST_F(PageCallTest, MessagePrefixesBecomeAttributes) {
    // The value of a prefix may hold an expression. It is expanded when the text is set, so the
    // attribute holds "Anna" and not "{{$WHO}}".
    engine.GetValueStorage().SetVariable("$WHO", "Anna");
    const struct {
        const char* text;
        const char* rest;
        std::map<std::string, std::string> attributes;
    } cases[] = {
        {"[NOSIGN:1]Pump 3 failed", "Pump 3 failed", {{"NOSIGN", "1"}}},
        {"[NOSIGN:1][ACKSCRIPT:{{$WHO}}]x", "x", {{"NOSIGN", "1"}, {"ACKSCRIPT", "Anna"}}},
        {"[NOSIGN:1]", "[NOSIGN:1]", {}},   // nothing after it
        {"[nosign:1]x", "[nosign:1]x", {}}, // keys are upper case
        {"Text [A:1]x", "Text [A:1]x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        call->SetMessageText(c.text);
        EXPECT_EQ(call->m_messageText, c.rest);
        EXPECT_EQ(std::map(call->m_attributes.begin(), call->m_attributes.end()), c.attributes);
    }
}

TEST_F(PageCallTest, PriorityAndLineKindFromTheReceiver) {
    engine.GetProviders().Register(7, DigitsProviderInfo(0));
    engine.GetProviders().Register(
        8, {"No mask", 0, 0, [] { return std::unique_ptr<ServiceProvider>(new DigitsProvider); }});
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    call->Release();
    std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 7));
    receiver->m_priority = 0;
    call->SetReceiver(receiver.get());
    // The call's own priority comes first, then the receiver's, then the default of the settings.
    // 0 counts as not set, so the answer goes from 5 to 2 to 1 as the nearer values are filled in.
    EXPECT_EQ(call->GetPriority(), 5);
    call->m_receiver.m_priority = 2;
    EXPECT_EQ(call->GetPriority(), 2);
    call->m_priority = 1;
    EXPECT_EQ(call->GetPriority(), 1);
    EXPECT_EQ(call->GetLineKindMask(), 1u);
    call->m_receiver.m_providerType = 8; // the registry has no mask: ask a provider
    EXPECT_EQ(call->GetLineKindMask(), 1u);
    // Type 9 is not registered, so there is neither a mask nor a provider to ask, and the answer
    // is 0.
    call->m_receiver.m_providerType = 9;
    EXPECT_EQ(call->GetLineKindMask(), 0u);

    // A group is no receiver: only the common part is reset.
    std::unique_ptr<CGroup> group(MakeGroup("Ops", {}));
    call->SetReceiver(group.get());
    EXPECT_EQ(call->GetReceiverFullName(), "");
    // The provider type and m_receiverName keep their earlier values, so neither shows that a
    // receiver is currently set. The empty full name does.
    EXPECT_EQ(call->m_receiver.m_providerType, 9);
    EXPECT_EQ(call->m_receiverName, "Anna");
}

} // namespace
