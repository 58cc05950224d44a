// Records from the landed senders (the server's trace client, Tambrel's trace
// writer) and from raw test senders, through the pipe into the viewer, read
// back from the document's rows and colours.
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusConnectionInterface>
#include <QTest>

#include "base/trace_record.h"
#include "comm/trace_writer.h"
#include "platform/tests/support/private_bus.h"
#include "tools/tracer/tests/maltrow_fixture.h"

namespace {

// Starts the viewer before each test, so a test body can connect at once and finds an empty
// document whose first text lands in row 0.
class MaltrowRecords : public MaltrowFixture {
protected:
    void SetUp() override {
        MaltrowFixture::SetUp();
        StartViewer();
    }
    // Sends the raw records on a connection of their own, then an end mark.
    void SendRaw(const std::vector<std::string>& records) {
        // The connection stays open until the mark has been shown. As records of one connection
        // are handled in order, the mark's row proves that all the records before it are done.
        platform::PipeConnection connection = Connect();
        for (const std::string& record : records) {
            ASSERT_TRUE(connection.Send(record, std::chrono::milliseconds(2000)).ok());
        }
        // The number makes every mark new within a test: END1, then END2. With a fixed mark, a
        // second call would find the row of the first and return before its own records were read.
        const std::string mark = "END" + std::to_string(++m_marks);
        ASSERT_TRUE(
            connection.Send(TraceRecord::Text(mark + "\n" + '\0'), std::chrono::milliseconds(2000))
                .ok());
        ASSERT_TRUE(WaitForRow(mark));
    }
    int m_marks = 0;
};

} // namespace

TEST_F(MaltrowRecords, AQueryIsAnsweredWithMaskAndVersion) {
    frame->View().SetMask(0x2A);
    platform::PipeConnection connection = Connect();
    ASSERT_TRUE(connection.Send(TraceRecord::Query(), std::chrono::milliseconds(1000)).ok());
    std::string reply;
    ASSERT_TRUE(connection.Receive(reply, 64, std::chrono::milliseconds(2000)).ok());
    // Two 32-bit numbers with the low byte first: the mask 0x2A, then the version 0x1E0, which is
    // 480. The explicit length 8 is needed because the literal contains zero bytes.
    EXPECT_EQ(reply, std::string("\x2A\x00\x00\x00\xE0\x01\x00\x00", 8));

    // The same answer read through the real client, so the raw bytes above and the client's
    // decoding are checked against each other.
    TraceClient client(LocalClient());
    EXPECT_EQ(client.QueryMask(), 0x2Au);
    EXPECT_EQ(client.ViewerVersion(), trace::kViewerVersion);
}

TEST_F(MaltrowRecords, TextsOfTheServersClient) {
    TraceClient client(LocalClient());
    ASSERT_NE(client.QueryMask(), 0u);
    const std::string longText(45000, 'a');
    // Longer than one record can carry, so the client has to split it and the viewer has to join
    // the pieces without a gap or a line break.
    client.WriteText(longText + "\nafter\n");
    ASSERT_TRUE(WaitForRow("after"));
    std::size_t count = 0;
    // Counts letters over all rows, because the text wraps at 80 columns: 45000 / 80 gives 562
    // full rows and a rest of 40.
    for (const std::string& row : Rows()) {
        count += std::size_t(std::count(row.begin(), row.end(), 'a'));
    }
    EXPECT_EQ(count, 45000u + 1) << "the long text whole, in order (plus the a of after)";
    EXPECT_EQ(FindRow(std::string(80, 'a')), 0);

    frame->View().ClearTrace();
    // TraceAlarmPrintf writes through the client shared by the whole process, so that one has to
    // be pointed at this test's pipe first.
    TraceClient::Process().Configure(LocalClient());
    TraceAlarmPrintf(trace::kCategoryProtocolStates, "alarm %d\n", 7);
    ASSERT_TRUE(WaitForRow("alarm 7"));
    EXPECT_EQ(Doc().RowColor(FindRow("alarm 7")), 0x800000FFu) << "inverted red";
    // The shared client outlives the test. Resetting it keeps later tests from writing to a pipe
    // that no longer exists.
    TraceClient::Process().Configure({});
}

TEST_F(MaltrowRecords, CategoriesColoursAndSerialData) {
    TraceClient client(LocalClient());
    ASSERT_NE(client.QueryMask(), 0u);
    // None of these texts ends in a line break. The viewer itself starts a new row when the
    // category changes, and goes on in the same row when it repeats.
    client.WriteCategoryText(trace::kCategoryModem, std::nullopt, "modem");
    client.WriteCategoryText(trace::kCategoryModem, std::nullopt, " again");
    client.WriteCategoryText(trace::kCategoryIsdnExtended, std::nullopt, "isdn-x");
    client.WriteCategoryText(trace::kCategoryProtocolStates, std::nullopt, "state");
    // The first argument of the data calls is the direction, 1 for sent and 0 for received.
    // Control characters show it by their brackets: <CR> was sent, [LF] was received.
    const std::uint8_t sent[] = {0x41, 0x0D};
    client.WriteDataBlock(1, sent);
    client.WriteDataByte(0, 0x0A);
    client.WriteDataByte(0, 0xE4);
    client.WriteCategoryText(trace::UserTraceCategory(3), std::nullopt, "user\nEND\n");
    ASSERT_TRUE(WaitForRow("END"));

    struct Row {
        std::string text;
        std::uint32_t color;
    };
    // Colours are written blue, green, red from the high byte down, so 0xFF0000 is blue. The rows
    // are compared from row 0, which also catches an extra row at the start.
    const std::vector<Row> expected = {
        {"modem again", 0xFF0000},                       // the same category twice: no new line
        {"isdn-x", 0xFF0000},                            // 0x40 alone keeps the colour
        {"state", 0x00FF00},        {"A<CR>", 0x808080}, // sent A and CR
        {"[LF]\xC3\xA4", 0x808080}, // received LF on a line of its own; E4 as ä
        {"user", 0x000000},         {"END", 0x000000},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Doc().RowUtf8(int(i)), expected[i].text) << i;
        EXPECT_EQ(Doc().RowColor(int(i)), expected[i].color) << i;
    }
}

// Runs the second sender library against the same viewer, to show that its records are understood
// like those of the server's client.
TEST_F(MaltrowRecords, TambrelsTraceWriter) {
    TracePipeSenderOptions options;
    options.address = [] {
        return std::optional(*platform::PipeAddress::Local(trace::kTracePipeName));
    };
    tambrel::TraceWriter writer(options);
    ASSERT_NE(writer.QueryMask(), 0u);
    writer.CategoryPrintf(trace::kCategoryModem, "ATZ %d", 1);
    writer.WriteDataByte(1, 'Z');
    // 40000 bytes do not fit one piece of 31999, so a second piece with the remaining 8001
    // follows.
    const std::string longText(40000, 'b');
    writer.WriteText(longText);
    // Sets the category by a record of its own, without text. It has to end the open row of b and
    // colour the text that comes next.
    writer.WriteCategory(0x20);
    writer.WriteText("END\n");
    ASSERT_TRUE(WaitForRow("END"));
    EXPECT_EQ(Doc().RowUtf8(0), "ATZ 1");
    EXPECT_EQ(Doc().RowColor(0), 0xFF0000u);
    // The sent byte Z opens a new row after the modem text, and the long text without a category
    // goes on directly behind it.
    EXPECT_EQ(Doc().RowUtf8(1).substr(0, 2), "Zb") << "a 31999-byte piece goes on in the next";
    EXPECT_EQ(Doc().RowColor(FindRow("END")), 0x800000u);
}

TEST_F(MaltrowRecords, PlainTextsAndXml) {
    const std::string tree = "before <a><b>x</b><c>y</c></a> after\n";
    // The first record has neither a type byte nor an ending zero. It begins with a printable
    // letter and has to be shown whole, with its H, as text.
    SendRaw({"Hello without type\n", TraceRecord::Text(tree + '\0'),
             TraceRecord::Text(std::string("<?xml version=\"1.0\"?><r><k>v</k></r>\n") + '\0'),
             TraceRecord::Text(std::string("What? Really! No tags at all here.\n") + '\0')});
    const std::vector<std::string> rows = Rows();
    EXPECT_EQ(rows[0], "Hello without type");
    // Text in front of the first element stays on its row, elements without children keep their
    // value on one row, and what follows the root stays behind its closing tag.
    EXPECT_EQ(rows[1], "before <a>");
    EXPECT_EQ(rows[2], "        <b>x</b>") << "indented by a tab";
    EXPECT_EQ(rows[3], "        <c>y</c>");
    EXPECT_EQ(rows[4], "</a> after");
    // The document starts at its first element; the declaration stays text before it.
    const int declaration = FindRow("<?xml version=\"1.0\"?><r>");
    ASSERT_GE(declaration, 0);
    EXPECT_EQ(Doc().RowUtf8(declaration + 1), "        <k>v</k>");
    // Question and exclamation marks alone must not be taken for markup.
    EXPECT_GE(FindRow("What? Really! No tags at all here."), 0);

    // The option applies to texts that arrive from now on. The view is cleared so that the new
    // text can be found in row 0.
    frame->View().Options().formatXml = false;
    frame->View().ClearTrace();
    SendRaw({TraceRecord::Text(tree + '\0')});
    EXPECT_EQ(Doc().RowUtf8(0), "before <a><b>x</b><c>y</c></a> after");
}

TEST_F(MaltrowRecords, UserTraceNames) {
    std::vector<std::array<std::string, 16>> saved;
    // Collects every save, so the test can count how many of the three lists led to one.
    frame->View().SetSaveUserTraceNames([&](const auto& names) { saved.push_back(names); });
    SendRaw({TraceRecord::UserNames(
                 "<Maltrow>  <TraceUser1>VEZO</TraceUser1>  <TraceUser2>Commands and "
                 "Events</TraceUser2>  <TraceUser3>Expressions</TraceUser3>  "
                 "<TraceUser4>SMTP</TraceUser4></Maltrow>"),
             TraceRecord::UserNames("<Maltrow><TraceUser2>Befehle</TraceUser2></Maltrow>"),
             TraceRecord::UserNames("<Maltrow><TraceUser1>broken</Maltrow>")});
    // Names are merged, not replaced: the second list changes TraceUser2 alone and the other names
    // stay. TraceUser1 is index 0, and names never sent are empty.
    const auto& names = frame->View().UserTraceNames();
    EXPECT_EQ(names[0], "VEZO");
    EXPECT_EQ(names[1], "Befehle");
    EXPECT_EQ(names[2], "Expressions");
    EXPECT_EQ(names[3], "SMTP");
    EXPECT_EQ(names[4], "");
    // The third list closes the wrong element. It is dropped as a whole, so neither its name nor a
    // third save may appear.
    EXPECT_EQ(saved.size(), 2u) << "a list that does not parse changes nothing";
    EXPECT_GE(FindRow("<TraceUser2>Befehle</TraceUser2>"), 0) << "shown as a text too";
}

TEST_F(MaltrowRecords, AutoOnTopOnlyForMessages) {
    frame->View().Options().autoOnTop = true;
    frame->show();
    // The window has to be minimized first, so that being brought forward can be seen as a change
    // of state.
    frame->showMinimized();
    QApplication::processEvents();
    SendRaw({TraceRecord::Text(std::string("plain\n") + '\0')});
    EXPECT_EQ(frame->View().RaiseCount(), 0) << "a text does not bring the window forward";
    EXPECT_TRUE(frame->isMinimized());
    // SendRaw adds its end mark as a text. The count must still be exactly 1, since the category
    // record raises the window and the text does not.
    SendRaw({TraceRecord::Category(trace::kCategoryModem)});
    EXPECT_EQ(frame->View().RaiseCount(), 1);
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowStaysOnTopHint) << "unless AlwaysOnTop";
}

TEST_F(MaltrowRecords, TheBusInterfaceStandsForTheWindowMessages) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon missing (Debian package dbus)";
    }
    // A bus daemon of its own keeps the test away from the user's session bus, where a running
    // viewer may already hold the name.
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    // Two named connections in one process play the two sides. One connection for both would not
    // show that a call crosses the bus.
    QDBusConnection viewerBus =
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "maltrow-viewer");
    QDBusConnection callerBus =
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "maltrow-caller");
    ASSERT_TRUE(frame->StartBus(viewerBus));
    frame->View().SetMask(0x1234);
    // Asynchronous calls: the viewer answers on this same thread.
    auto call = [&](const QString& method, const QList<QVariant>& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(trace::kViewerBusName),
                                           QString::fromLatin1(trace::kViewerObjectPath),
                                           QString::fromLatin1(trace::kViewerInterface), method);
        message.setArguments(arguments);
        QDBusPendingCall pending = callerBus.asyncCall(message, 5000);
        // Pumping is what lets the viewer's side handle the call. A blocking call would wait for
        // an answer that this same thread has to give.
        EXPECT_TRUE(PumpUntil([&] { return pending.isFinished(); }));
        return QDBusMessage(pending.reply());
    };
    // Message 2 returns the current mask, here the value set just above.
    const QDBusMessage mask = call("TraceMessage", {2u, 0u});
    ASSERT_EQ(mask.type(), QDBusMessage::ReplyMessage) << mask.errorMessage().toStdString();
    EXPECT_EQ(mask.arguments().value(0).toUInt(), 0x1234u);
    (void)call("TraceMessage", {9u, trace::kCategoryModem});
    (void)call("TraceMessage", {4u, 0x1000u}); // no text between processes
    // A piece without its end waits for the rest from the same caller.
    (void)call("CopyData", {4u, QByteArray(int(trace::kMaxTextPiece) + 4, 'w')});
    (void)call("CopyData", {4u, QByteArray("tail\n", 6)});
    (void)call("CopyData", {10u, QByteArray("<Maltrow><TraceUser5>Bus</TraceUser5></Maltrow>")});
    EXPECT_EQ(call("CopyData", {99u, QByteArray("x", 1)}).arguments().value(0).toBool(), false);
    // The second piece has length 6 for five characters, so the literal's closing zero goes along
    // and ends the text. The joined row shows that both calls became one text.
    EXPECT_GE(FindRow("wwwwtail"), 0);
    // The colour comes from the category sent by message 9 before the text, so the order of the
    // calls matters.
    EXPECT_EQ(Doc().RowColor(0), 0xFF0000u);
    EXPECT_EQ(frame->View().UserTraceNames()[4], "Bus");
    EXPECT_EQ(call("Raise", {}).type(), QDBusMessage::ReplyMessage);
    // Qt keeps named connections in a list of its own. Without this, a later connect under the
    // same name would get the old connection back.
    QDBusConnection::disconnectFromBus("maltrow-viewer");
    QDBusConnection::disconnectFromBus("maltrow-caller");
}

TEST_F(MaltrowRecords, ASecondViewerTakesTheBusNameOverWhenTheFirstEnds) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon missing (Debian package dbus)";
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    const QString address = QString::fromStdString(bus.Address());
    QDBusConnection second = QDBusConnection::connectToBus(address, "maltrow-second");
    QDBusConnection watcher = QDBusConnection::connectToBus(address, "maltrow-watcher");
    CMaltrowFrame other(MaltrowSettings{});
    QString firstName;
    {
        // Only the bus's own list keeps this connection once the block ends.
        QDBusConnection first = QDBusConnection::connectToBus(address, "maltrow-first");
        ASSERT_TRUE(frame->StartBus(first));
        // The unique name is kept as a string, because a copy of the connection object would hold
        // the connection open beyond the disconnect below.
        firstName = first.baseService();
    }
    // Starting has to succeed although the name is taken: the second viewer waits in line for it.
    ASSERT_TRUE(other.StartBus(second));
    const QString name = QString::fromLatin1(trace::kViewerBusName);
    // Asks the bus daemon through a third connection, so the answer does not depend on what either
    // viewer believes. An invalid reply, as when nobody owns the name, gives an empty string.
    auto owner = [&] {
        const QDBusReply<QString> reply = watcher.interface()->serviceOwner(name);
        return reply.isValid() ? reply.value() : QString();
    };
    EXPECT_EQ(owner(), firstName);
    QDBusConnection::disconnectFromBus("maltrow-first");
    // The daemon hands the name on some time after the disconnect, so the owner is asked again
    // until it is the second viewer.
    EXPECT_TRUE(PumpUntil([&] { return owner() == second.baseService(); }));
    QDBusConnection::disconnectFromBus("maltrow-second");
    QDBusConnection::disconnectFromBus("maltrow-watcher");
}
