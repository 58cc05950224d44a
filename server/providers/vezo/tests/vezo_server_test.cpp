// The VEZO client against the stand-in: connecting, the fixed information
// and the login, framing of split and joined messages, headers that cannot
// be framed, lost connections and the next session, C-Groups and calls,
// notifications, collected keys and the keep-alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/host_lookup.h"
#include "base/tests/support/test_trace_viewer.h"
#include "server/providers/vezo/tests/support/vezo_test_fixture.h"

namespace {

using provider_test::RigClock;
using vezo_test::VezoFixture;
using Fields = std::map<std::string, std::string>;

// Eight digits and the terminator fill the nine characters exactly.
std::string Hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// A header (big-endian) with this code, reference and total length, and
// `body` zero bytes behind it.
std::string RawMessage(std::uint32_t code, std::uint32_t reference, std::uint32_t length,
                       std::size_t body) {
    // Everything is in hex digits, two to a byte: 4 bytes of code, 4 zero bytes, 4 of reference, 8
    // zero bytes and 4 of length make a header of 24 bytes. The stated length is not checked
    // against the body, so a test can make the two disagree.
    return Hex(code) + "00000000" + Hex(reference) + std::string(16, '0') + Hex(length) +
           std::string(body * 2, '0');
}

// Binding to port 0 lets the system pick a free port, and closing the socket gives it up again.
// Nobody listens there afterwards, so a connect is refused at once instead of running into a
// time-out.
int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class VezoServerTest : public VezoFixture {
protected:
    std::size_t Count(const std::string& name) {
        const std::vector<std::string> names = standIn.Received();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
};

TEST_F(VezoServerTest, ConnectPausesThenAsksForFixedInfosAndLogsIn) {
    const std::uint32_t start = RigClock::Elapsed();
    VezoStep step = VezoStep::Pending;
    std::uint32_t connectedAt = 0;
    // ConnectServer does not block: it is called again and again with the same arguments and
    // reports Pending until the attempt has ended.
    ASSERT_TRUE(StepUntil(
        [&] {
            Server().Service();
            step = Server().ConnectServer("127.0.0.1", standIn.Port());
            // Notes the first step at which the socket is open; 0 means not seen yet. This
            // separates the opening of the socket from the pause that follows.
            if (Server().IsSocketOpen() && connectedAt == 0) {
                connectedAt = RigClock::Elapsed();
            }
        },
        [&] { return step != VezoStep::Pending; }));
    EXPECT_EQ(step, VezoStep::Done);
    // Done comes no sooner than a second after the socket opened, while the opening itself takes
    // less than a second of the test clock.
    EXPECT_GE(RigClock::Elapsed() - connectedAt, 1000U);
    EXPECT_LT(connectedAt - start, 1000U);
    ASSERT_TRUE(ServiceUntil([&] { return Count("Request: Fixed Infos") == 1; }));
    // On a client that is already connected the same call answers Done at once, without another
    // pause.
    EXPECT_EQ(Server().ConnectServer("127.0.0.1", standIn.Port()), VezoStep::Done);
    // The session number is wider than its field: 0x107 arrives as 7, so only the low byte is
    // sent. The serial number "12AB" is filled up with zeros on the left to six bytes.
    EXPECT_TRUE(Server().Login("Valdrin", 0x107, "Sarnivel", "VEZO-API-12", "12AB"));
    EXPECT_EQ(Server().GetLoginState(), 1);
    // Pending: nothing more is sent.
    EXPECT_TRUE(Server().Login("x", 0, "x", "x", ""));
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetLoginState() == 2; }));
    Fields login;
    // A single login with the first call's values proves that the second one, made while the
    // answer was outstanding, was not sent although it returned true.
    ASSERT_EQ(standIn.Last("logins", login), 1);
    EXPECT_EQ(login["serial"], "0000000012ab");
    EXPECT_EQ(login["number"], "7");
    EXPECT_EQ(login["host"], "Sarnivel");
    EXPECT_EQ(login["session"], "Valdrin");
    EXPECT_EQ(login["version"], "VEZO-API-12");
}

TEST_F(VezoServerTest, LoginCausesAndSerialNumbers) {
    struct Case {
        int cause;
        std::string serial;
        std::int32_t state;
        std::string bytes;
    };
    // Of sixteen digits the last twelve are kept. In the third serial number the reading stops at
    // the G, so only the byte 12 survives and the rest stays zero. Cause 6 logs in just as 0 does,
    // while 5 leaves the state at 0.
    const std::vector<Case> cases = {
        {0, "0123456789ABCDEF", 2, "456789abcdef"},
        {6, "", 2, "000000000000"},
        {5, "12G456789ABC", 0, "120000000000"},
    };
    int logins = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // Each case needs a session of its own, because the answer to the login is what is being
        // tested.
        Server().DisconnectServer();
        ASSERT_EQ(standIn.Command("login " + std::to_string(c.cause)), "ok");
        (void)ConnectAndLogIn(c.serial);
        // The helper's return value is ignored above, since it is false for the refused case; the
        // state tells the cases apart.
        EXPECT_EQ(Server().GetLoginState(), c.state);
        Fields login;
        // The count goes up by one per case, which shows that a refused login is not repeated by
        // the client itself.
        ASSERT_EQ(standIn.Last("logins", login), ++logins);
        EXPECT_EQ(login["serial"], c.bytes);
    }
    // Not connected: refused without a message.
    Server().DisconnectServer();
    // All three need an open connection and report false without one, so a caller can tell that
    // nothing went out.
    EXPECT_FALSE(Server().Login("Valdrin", 0, "Sarnivel", "VEZO-API-12", ""));
    EXPECT_FALSE(Server().Logout());
    EXPECT_FALSE(Server().KeepAlive());
}

TEST_F(VezoServerTest, AConnectNobodyAnswersFailsWithItsTrace) {
    ProcessTraceViewer viewer;
    const int port = UnusedPort();
    VezoStep step = VezoStep::Pending;
    ASSERT_TRUE(StepUntil([&] { step = Server().ConnectServer("127.0.0.1", port); },
                          [&] { return step != VezoStep::Pending; }, 5000));
    EXPECT_EQ(step, VezoStep::Failed);
    EXPECT_FALSE(Server().IsConnected());
    ASSERT_TRUE(ConnectAndLogIn());
    // The first dial on a slot only asks for a C-Group and answers Pending; the call itself would
    // go out with a later Dial.
    EXPECT_EQ(Server().Dial(5, "4711", "", ""), VezoStep::Pending);
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetSlot(5).cGroupId != 0xFFFF; }));
    Server().DisconnectServer();
    // The connection has just been closed, so this fails and leaves the last trace in the list
    // below.
    EXPECT_FALSE(Server().SendNotification(5, "x", 0, 16, 2));
    ASSERT_TRUE(viewer.Settle());
    const std::vector<std::string> texts = viewer.Texts();
    // The system's error number is part of the text, so it is built from ECONNREFUSED and not
    // written out.
    const std::string failed = "VEZO Connecting to server (127.0.0.1:" + std::to_string(port) +
                               ") failed (" + std::to_string(ECONNREFUSED) + ")!\n";
    for (const std::string& expected :
         {failed, std::string("VEZO Connected to server\n"), std::string("VEZO logged in\n"),
          std::string("VEZO Info: max 30 B-Channels, Session:10, Public:20\n"),
          std::string("VEZO Disonnect from server\n"),
          std::string("VEZO Tx: Request: Fixed Infos\n"),
          std::string("VEZO(5) Tx: Request: Activate C-Group\n"),
          std::string("VEZO(5) C-Group Id: 261\n"),
          std::string("VEZO(5) Tx: Command: Notification: socket not opened\n")}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
}

TEST_F(VezoServerTest, AHostNameIsLookedUpAside) {
    // The names resolve here, on the look-up's own thread, and nowhere else.
    ScopedHostLookup lookup([](const std::string& host, const std::string& service,
                               const addrinfo& hints,
                               std::vector<ResolvedAddress>& addresses) -> std::optional<int> {
        if (host == "vezo.invalid") {
            addresses.push_back(LoopbackAddress(service, hints));
            return 0;
        }
        return EAI_NONAME;
    });
    // The unknown name comes first and must fail without spoiling the connect that follows on the
    // same client. While a look-up is pending the fixture does not count the wire as quiet, so the
    // time limit normally waits for the other thread.
    for (const auto& [host, expected] : std::vector<std::pair<std::string, VezoStep>>{
             {"nobody.invalid", VezoStep::Failed}, {"vezo.invalid", VezoStep::Done}}) {
        SCOPED_TRACE(host);
        VezoStep step = VezoStep::Pending;
        ASSERT_TRUE(StepUntil([&] { step = Server().ConnectServer(host, standIn.Port()); },
                              [&] { return step != VezoStep::Pending; }, 5000));
        EXPECT_EQ(step, expected);
    }
    EXPECT_TRUE(Server().IsConnected());
}

TEST_F(VezoServerTest, APeerThatHangsUpInThePauseFailsTheConnect) {
    // The socket opens and is then closed by the peer before the one-second pause is over, so Done
    // must not be reported for it.
    ASSERT_EQ(standIn.Command("refuse on"), "ok");
    VezoStep step = VezoStep::Pending;
    ASSERT_TRUE(StepUntil(
        [&] {
            Server().Service();
            step = Server().ConnectServer("127.0.0.1", standIn.Port());
        },
        [&] { return step != VezoStep::Pending; }, 5000));
    EXPECT_EQ(step, VezoStep::Failed);
    ASSERT_EQ(standIn.Command("refuse off"), "ok");
    // After the failed attempt the same client has to be able to start again from the beginning.
    EXPECT_TRUE(ConnectAndLogIn());
}

TEST_F(VezoServerTest, SplitAndJoinedMessagesAreFramedWhole) {
    ASSERT_TRUE(ConnectAndLogIn());
    // Each byte on its own: the header-only logout response and a C-Group.
    ASSERT_EQ(standIn.Command("split on"), "ok");
    EXPECT_TRUE(Server().Logout());
    // The logout is complete only when the response has been put together from its single bytes.
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetLoginState() == 0; }));
    // The client is logged out by now but still connected, and it asks for a C-Group all the same.
    EXPECT_EQ(Server().Dial(3, "4711", "", ""), VezoStep::Pending);
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetSlot(3).cGroupId != 0xFFFF; }));
    EXPECT_EQ(Server().GetSlot(3).cGroupId, 0x103);
    // Several in one read: events and keys for the slot.
    ASSERT_EQ(standIn.Command("split off"), "ok");
    ASSERT_EQ(standIn.Command("batch on"), "ok");
    ASSERT_EQ(standIn.Command("events 1 4 10"), "ok");
    // The slot already has its C-Group from the dial above, so this one goes out at once and
    // answers Done.
    ASSERT_EQ(Server().Dial(3, "4711", "", ""), VezoStep::Done);
    ASSERT_TRUE(ServiceUntil([&] { return standIn.GetStats().pending == 4; }));
    ASSERT_EQ(standIn.Command("flush"), "ok");
    ASSERT_EQ(standIn.Command("input 3 1*2"), "ok");
    ASSERT_TRUE(ServiceUntil([&] { return !Server().GetSlot(3).input.empty(); }));
    // State 10 is the last of the three events, so they were handled in the order in which they
    // were joined.
    EXPECT_EQ(Server().GetConnectionState(3), 10);
    EXPECT_EQ(Server().GetSlot(3).connectionId, 0x200);
    // Of the keys "1*2" only the 2 is left: the star discards what was entered before it.
    EXPECT_EQ(Server().TakeInput(3), "2");
    // Taking the keys empties the slot, so the second call finds none.
    EXPECT_EQ(Server().TakeInput(3), "");
    // Slots out of range are answered with nothing, on both sides of the range.
    EXPECT_EQ(Server().TakeInput(240), "");
    EXPECT_EQ(Server().TakeFirstInputChar(-1), 0);
}

TEST_F(VezoServerTest, HeadersThatCannotBeFramedCloseAndTheNextSessionStartsClean) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // A header has 24 bytes, so 0 and 23 cannot be right, and the two large lengths are beyond
    // what the client accepts. The next case states 25 bytes, too few for its code. With such a
    // header the start of the next message is unknown, so the client can only close.
    const std::vector<Case> cases = {
        {"length 0", RawMessage(0x81000201, 0xFFFFFFFF, 0, 0)},
        {"length 23", RawMessage(0x81000201, 0xFFFFFFFF, 23, 0)},
        {"length 100001", RawMessage(0x83000402, 0xFFFFFFFF, 100001, 2)},
        {"length 0x7FFFFFFF", RawMessage(0x83000402, 0xFFFFFFFF, 0x7FFFFFFF, 2)},
        {"below the code's size", RawMessage(0x81000200, 0xFFFFFFFF, 25, 1)},
        // Half a header, then the peer closes; and an orderly close.
        {"cut off", RawMessage(0x81000200, 0xFFFFFFFF, 26, 2).substr(0, 20)},
        {"orderly", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case builds a full session first, so it also shows that the one before left
        // nothing behind, such as half a header in the receive buffer.
        ASSERT_TRUE(ConnectAndLogIn());
        // Gives slot 5 a C-Group, so that the check below can see it being forgotten with the
        // connection.
        ASSERT_EQ(Server().Dial(5, "4711", "", ""), VezoStep::Pending);
        ASSERT_TRUE(ServiceUntil([&] { return Server().GetSlot(5).cGroupId != 0xFFFF; }));
        if (!c.bytes.empty()) {
            ASSERT_EQ(standIn.Command("raw " + c.bytes), "ok");
        }
        if (std::string(c.what) == "cut off" || c.bytes.empty()) {
            ASSERT_EQ(standIn.Command("close"), "ok");
        }
        ASSERT_TRUE(ServiceUntil([&] { return !Server().IsSocketOpen(); }));
        EXPECT_EQ(Server().GetLoginState(), 0);
        // A C-Group belongs to its connection. If the slot kept it, the next session would dial
        // with an id that the server has not given out.
        EXPECT_EQ(Server().GetSlot(5).cGroupId, 0xFFFF);
        EXPECT_FALSE(Server().IsConnected());
        // The stand-in may still hold the old connection: it ends it.
        ASSERT_EQ(standIn.Command("close"), "ok");
    }
    // The next session's first messages are framed from their first byte.
    ASSERT_TRUE(ConnectAndLogIn());
}

TEST_F(VezoServerTest, AWholeMessageTheSizeCheckRefusesIsDroppedAndTheLinkStays) {
    ASSERT_TRUE(ConnectAndLogIn());
    // A logout response that states 30 bytes: framed, refused, dropped.
    ASSERT_EQ(standIn.Command("raw " + RawMessage(0x81000201, 0xFFFFFFFF, 30, 6)), "ok");
    // An unknown code is traced and ignored.
    ASSERT_EQ(standIn.Command("raw " + RawMessage(0x8300ABCD, 0xFFFFFFFF, 28, 4)), "ok");
    // Waits until the client has read all that was sent; before that, the checks below would hold
    // simply because nothing had arrived.
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetBytesReceived() >= standIn.GetStats().tx; }));
    EXPECT_TRUE(Server().IsConnected());
    // The refused message had the code of a logout response, so a state still at 2 shows that it
    // was dropped and not acted on.
    EXPECT_EQ(Server().GetLoginState(), 2);
    // A real logout still works, so the client found the start of the next message after both odd
    // ones.
    EXPECT_TRUE(Server().Logout());
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetLoginState() == 0; }));
}

TEST_F(VezoServerTest, ACGroupThatDoesNotComeWithinASecondFailsTheDial) {
    ASSERT_TRUE(ConnectAndLogIn());
    ASSERT_EQ(standIn.Command("cgroup none"), "ok");
    const std::uint32_t start = RigClock::Elapsed();
    VezoStep step = VezoStep::Pending;
    ASSERT_TRUE(StepUntil(
        [&] {
            Server().Service();
            step = Server().Dial(0, "4711", "", "");
        },
        [&] { return step != VezoStep::Pending; }, 5000));
    EXPECT_EQ(step, VezoStep::Failed);
    // The clock moves in steps of 50 ms, so the one-second deadline is seen a little late; the 200
    // ms above it leave room for that.
    EXPECT_GE(RigClock::Elapsed() - start, 1000U);
    EXPECT_LT(RigClock::Elapsed() - start, 1200U);
    // Without a C-Group the call itself must never be sent.
    EXPECT_EQ(Count("Request: Outgoing call"), 0U);
    // Slots out of range fail at the first call and do not wait for the second to pass.
    EXPECT_EQ(Server().Dial(240, "4711", "", ""), VezoStep::Failed);
    EXPECT_EQ(Server().Dial(-1, "4711", "", ""), VezoStep::Failed);
}

TEST_F(VezoServerTest, ACallReusesItsCGroupAndBusyNumbersAreRefused) {
    ASSERT_TRUE(ConnectAndLogIn());
    ASSERT_EQ(standIn.Command("events 1"), "ok");
    VezoStep step = VezoStep::Pending;
    // The first Dial asks for the C-Group and the ones after it wait; Done means that the outgoing
    // call has been sent, not that anybody has answered.
    ASSERT_TRUE(StepUntil(
        [&] {
            Server().Service();
            step = Server().Dial(2, "0301234", "Leitstand", "0309876");
        },
        [&] { return step != VezoStep::Pending; }));
    ASSERT_EQ(step, VezoStep::Done);
    EXPECT_EQ(Server().GetConnectionState(2), 1);
    EXPECT_TRUE(Server().IsNumberBusy("0301234"));
    Fields call;
    ASSERT_EQ(standIn.Last("calls", call), 1);
    EXPECT_EQ(call["called"], "0301234");
    EXPECT_EQ(call["callingName"], "Leitstand");
    EXPECT_EQ(call["callingNumber"], "0309876");
    // 0x102, the C-Group of slot 2: the call has to name the group that was given to its own slot.
    EXPECT_EQ(call["cgroup"], std::to_string(0x102));
    // Five fields of one digit each, joined so that a single comparison covers them.
    EXPECT_EQ(call["b26"] + call["b27"] + call["b54"] + call["b176"] + call["b252"], "24123");
    // Another slot may dial the same number until the flag forbids it.
    Server().SetDisableMultipleCalls(true);
    // The number is still in use on slot 2, so with the flag set slot 4 is refused at once. The
    // flag is taken back, because the dials below need the normal behaviour.
    EXPECT_EQ(Server().Dial(4, "0301234", "", ""), VezoStep::Failed);
    Server().SetDisableMultipleCalls(false);
    // The connection ends; the C-Group stays, so a second dial goes at once.
    ASSERT_EQ(standIn.Command("disc 2 1 16 17"), "ok");
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetConnectionState(2) == 0; }));
    // The slot keeps the cause after the connection has ended, so the provider can still turn it
    // into a result.
    EXPECT_EQ(Server().GetCause(2), 17);
    EXPECT_FALSE(Server().IsNumberBusy("0301234"));
    // Done at the first call, and still just one request for a C-Group in all: the group outlives
    // the connection.
    EXPECT_EQ(Server().Dial(2, "0301235", "", ""), VezoStep::Done);
    EXPECT_EQ(Count("Request: Activate C-Group"), 1U);
    // Release: disconnect and delete; the indications free the slot.
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetSlot(2).connectionId != 0xFFFF; }));
    Server().ReleaseConnection(2);
    // The slot is free only when the server has confirmed, not when the release was asked for, so
    // the client has to be serviced until then.
    ASSERT_TRUE(ServiceUntil([&] { return Server().GetSlot(2).cGroupId == 0xFFFF; }));
    EXPECT_EQ(Count("Command: Disconnect"), 1U);
    EXPECT_EQ(Count("Command: Delete C-Group"), 1U);
    // A refused outgoing call frees the connection and releases the C-Group.
    ASSERT_EQ(standIn.Command("call 34"), "ok");
    step = VezoStep::Pending;
    // The release above took the C-Group away, so this dial starts with a new request and is
    // Pending again.
    ASSERT_TRUE(StepUntil(
        [&] {
            Server().Service();
            step = Server().Dial(2, "0301236", "", "");
        },
        [&] { return step != VezoStep::Pending; }));
    // The refusal arrives after the call was sent, so Dial still reports Done. The failure shows
    // only in the slot, once the answer has been handled.
    ASSERT_EQ(step, VezoStep::Done);
    ASSERT_TRUE(ServiceUntil([&] { return Count("Command: Delete C-Group") == 2; }));
    EXPECT_EQ(Server().GetConnectionState(2), 0);
    // An emptied number also stops counting as busy for other slots.
    EXPECT_EQ(Server().GetSlot(2).calledNumber, "");
}

TEST_F(VezoServerTest, NotificationModesAndThePaddingRule) {
    ASSERT_TRUE(ConnectAndLogIn());
    struct Case {
        int mode;
        std::string text;
        int count;
        std::string sent;
        std::string b69b84;
    };
    // Texts of up to 16 characters sent with count 2 get 16 spaces and a dot: 16 characters become
    // 33, while 17 stay as they are. With count 1 the short text is left alone. 300 characters are
    // cut to 256, and a mode without a rule of its own gives 0 and 0.
    const std::vector<Case> cases = {
        {0, "Feuer", 2, "Feuer" + std::string(16, ' ') + ".", "01"},
        {1, std::string(17, 'x'), 2, std::string(17, 'x'), "21"},
        {2, "Feuer", 1, "Feuer", "30"},
        {7, std::string(16, 'y'), 2, std::string(16, 'y') + std::string(16, ' ') + ".", "00"},
        {0, std::string(300, 'z'), 2, std::string(256, 'z'), "01"},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Slot 9 has never dialled here; the client sends the notification without asking for a
        // connection first.
        ASSERT_TRUE(Server().SendNotification(9, c.text, c.mode, 16, c.count));
        Fields notification;
        // Each poll also refills the fields, so when the count has gone up they belong to the
        // notification of this case.
        ASSERT_TRUE(
            ServiceUntil([&] { return standIn.Last("notifications", notification) > sent; }));
        ++sent;
        EXPECT_EQ(notification["text"], c.sent);
        EXPECT_EQ(notification["b69"] + notification["b84"], c.b69b84);
        EXPECT_EQ(notification["b81"], std::to_string(c.count));
        // The number handed over as the fourth argument reaches the message unchanged, and so does
        // the count above.
        EXPECT_EQ(notification["b82"], "16");
        EXPECT_EQ(notification["list0"], std::to_string(0xE104));
        EXPECT_EQ(notification["w70"], "1023");
        // These seven fields are the same for all modes and texts; joined, they give one string to
        // compare.
        EXPECT_EQ(notification["b64"] + notification["b65"] + notification["b72"] +
                      notification["b78"] + notification["b79"] + notification["b80"] +
                      notification["b83"],
                  "10141011");
    }
    EXPECT_FALSE(Server().SendNotification(240, "x", 0, 16, 2));
}

TEST_F(VezoServerTest, WhatTheSocketDoesNotTakeGoesOnAtTheNextStepInOrder) {
    ASSERT_TRUE(ConnectAndLogIn());
    ASSERT_EQ(standIn.Command("deaf on"), "ok");
    int sent = 0;
    // A send counts as successful when its bytes are only queued. The upper bound ends the loop
    // should the socket never fill up.
    while (!Server().HasQueuedOutput() && sent < 100000) {
        ASSERT_TRUE(Server().SendNotification(1, "n" + std::to_string(sent++), 0, 16, 1));
    }
    ASSERT_TRUE(Server().HasQueuedOutput());
    // These find a queue already there and must line up behind it; written directly, they would
    // overtake it and break into a message sent halfway.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(Server().SendNotification(1, "n" + std::to_string(sent++), 0, 16, 1));
    }
    ASSERT_EQ(standIn.Command("deaf off"), "ok");
    Fields last;
    // Every notification has to arrive, and the newest must carry the highest number, as the
    // numbers start at 0.
    ASSERT_TRUE(ServiceUntil([&] { return standIn.Last("notifications", last) == sent; }));
    EXPECT_EQ(last["text"], "n" + std::to_string(sent - 1));
    EXPECT_FALSE(Server().HasQueuedOutput());
    // A peer that takes nothing for long: beyond a megabyte queued, the send
    // fails and the connection is closed.
    ASSERT_EQ(standIn.Command("deaf on"), "ok");
    bool failed = false;
    // The loop goes on until the queue's limit is reached; until then every send is accepted,
    // although the peer takes nothing.
    for (int i = 0; i < 100000 && !failed; ++i) {
        failed = !Server().SendNotification(1, "m", 0, 16, 1);
    }
    EXPECT_TRUE(failed);
    // After the failed send the client has closed the connection itself and is logged out, so a
    // caller has to connect again.
    EXPECT_FALSE(Server().IsSocketOpen());
    EXPECT_EQ(Server().GetLoginState(), 0);
}

TEST_F(VezoServerTest, AKeepAliveGoesAfterAMinuteWithoutSending) {
    ASSERT_TRUE(ConnectAndLogIn());
    // Returns true because the connection is up, not because something was sent: the login went
    // out just before.
    EXPECT_TRUE(Server().KeepAlive());
    RigClock::Advance(59000);
    EXPECT_TRUE(Server().KeepAlive());
    EXPECT_EQ(standIn.GetStats().keepAlives, 0);
    // 59000 and 1100 ms make 60100, just past the minute, so the next call is the first that has
    // to send.
    RigClock::Advance(1100);
    EXPECT_TRUE(Server().KeepAlive());
    ASSERT_TRUE(ServiceUntil([&] { return standIn.GetStats().keepAlives == 1; }));
    // The keep-alive restarted the deadline.
    EXPECT_TRUE(Server().KeepAlive());
    // A single service step is enough here; it would send on anything the call above had queued.
    ASSERT_TRUE(ServiceUntil([&] { return true; }));
    EXPECT_EQ(standIn.GetStats().keepAlives, 1);
}

} // namespace
