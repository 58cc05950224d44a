// The list is sent at most once, when the bus tells that the new viewer owns
// its name; a viewer that does not appear within the bound gets nothing.
#include "components/panterin/viewer_link.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include "base/trace.h"
#include "base/trace_record.h"
#include "components/panterin/panterin.h"
#include "platform/child_process.h"
#include "platform/tick_count.h"

namespace panterin {
namespace {

// The bound is looked at this often, so the request may give up about 100 ms later than the bound
// says.
constexpr int kBoundCheckMs = 100;
constexpr const char* kCategoryLetters = "SMTUXC0123456789";

// Only builds the message; the caller adds the arguments and sends it.
QDBusMessage ViewerCall(const char* method) {
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(trace::kViewerBusName), QString::fromLatin1(trace::kViewerObjectPath),
        QString::fromLatin1(trace::kViewerInterface), QString::fromLatin1(method));
}

} // namespace

// Order and repeats are kept, and case matters: "S-M x7" gives "SM7", because the dash, the blank
// and the small x are not in the list.
std::string ViewerCategoryLetters(const std::string& params) {
    std::string letters;
    for (const char c : params)
        if (c != '\0' && std::string_view(kCategoryLetters).find(c) != std::string_view::npos)
            letters += c;
    return letters;
}

// The program's path is the first entry of the argument list. Empty letters add no argument at
// all, rather than an empty one. True says that the process was started, not that the viewer is
// already on the bus.
bool StartViewer(const std::string& program, const std::string& letters) {
    platform::ChildSetup setup;
    setup.arguments = {program};
    if (!letters.empty())
        setup.arguments.push_back(letters);
    auto started = platform::ChildProcess::Start(setup);
    if (!started) {
        TracePrintf("CPanterin::OpenMaltrow: %s\n", started.error().c_str());
        return false;
    }
    // Gives up the hold on the child, so the viewer goes on running when this local object ends.
    started.value().LeaveRunning();
    return true;
}

// Needs an existing QCoreApplication, which becomes the parent and deletes the request at the
// latest when it ends itself. The module reference is held from here to the destructor, so the
// module counts as in use while an answer is awaited. The timer is only prepared here;
// OnOwnerKnown starts it if there is something to wait for.
ViewerRequest::ViewerRequest(QDBusConnection bus, std::string program, std::string letters,
                             std::optional<std::string> xmlList, std::uint32_t boundMs)
    : QObject(QCoreApplication::instance()), m_bus(std::move(bus)), m_program(std::move(program)),
      m_letters(std::move(letters)), m_xmlList(std::move(xmlList)), m_boundMs(boundMs) {
    ++ModuleReferences();
    m_boundCheck.setInterval(kBoundCheckMs);
    connect(&m_boundCheck, &QTimer::timeout, this, &ViewerRequest::CheckBound);
}

ViewerRequest::~ViewerRequest() {
    --ModuleReferences();
}

// The question goes to the bus itself, not to the viewer, and returns at once. The answer arrives
// in the event loop, so the request does nothing further without one.
void ViewerRequest::Begin() {
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("NameHasOwner"))
                             << QString::fromLatin1(trace::kViewerBusName);
    // The watcher is a child of the request and the request is the connection's context, so the
    // lambda cannot run on a deleted request.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                // A failed question counts as "not running", which leads to a start of the viewer.
                OnOwnerKnown(!reply.isError() && reply.value());
            });
}

// Decides the rest of the request. A running viewer is raised and gets neither letters nor list; a
// new one without a list needs no waiting; only a new one with a list keeps the request alive
// until OnViewerAppeared or CheckBound ends it.
void ViewerRequest::OnOwnerKnown(bool running) {
    if (running) {
        // Raised only; the letters are for a new viewer.
        m_bus.asyncCall(ViewerCall("Raise"));
        Finish();
        return;
    }
    if (m_xmlList) {
        // Watched before the start, so the name cannot appear unseen.
        auto* names = new QDBusServiceWatcher(QString::fromLatin1(trace::kViewerBusName), m_bus,
                                              QDBusServiceWatcher::WatchForRegistration, this);
        connect(names, &QDBusServiceWatcher::serviceRegistered, this,
                &ViewerRequest::OnViewerAppeared);
    }
    // The start comes first in the condition, so it happens with and without a list. The request
    // ends here if the start failed or there is no list to deliver.
    if (!StartViewer(m_program, m_xmlList ? std::string() : m_letters) || !m_xmlList) {
        Finish();
        return;
    }
    // The sum may wrap around in 32 bits; CheckBound therefore compares with TickReached and not
    // with a plain "less than".
    m_deadline = platform::GetTickCount() + m_boundMs;
    m_boundCheck.start();
}

void ViewerRequest::OnViewerAppeared() {
    // Finish only schedules the deletion, so the name could be registered again before the object
    // is gone; m_sent keeps the list from being sent twice.
    if (m_sent || !m_xmlList)
        return;
    m_sent = true;
    // The list "<a/>" has 4 bytes and goes out as 5.
    QByteArray data = QByteArray::fromStdString(*m_xmlList);
    // The length counts the terminating NUL.
    data.append('\0');
    QDBusMessage copy = ViewerCall("CopyData");
    copy << static_cast<uint>(trace::kViewerDataUserTraceNames) << data;
    m_bus.asyncCall(copy);
    Finish();
}

void ViewerRequest::CheckBound() {
    if (m_sent || !platform::TickReached(platform::GetTickCount(), m_deadline))
        return;
    TracePrintf("CPanterin::OpenMaltrow: the viewer did not appear within %u ms; "
                "the user-trace names are dropped\n",
                m_boundMs);
    Finish();
}

// Runs inside slots called by the request's own children, so the deletion is put off to the event
// loop. The timer is stopped first, so that CheckBound does not fire in between.
void ViewerRequest::Finish() {
    m_boundCheck.stop();
    deleteLater();
}

// A text that begins with "<" is a list of names; anything else is filtered for category letters.
// With a bus, the result comes before the viewer's answer: S_OK says only that the program file
// can be executed, not that a viewer was started or raised.
HRESULT DialogMethods::OpenMaltrow(const std::string& params) {
    if (!OnGuiThread())
        return E_FAIL;
    const std::string program = m_environment.ViewerProgram();
    const bool startable = ::access(program.c_str(), X_OK) == 0;
    const bool list = !params.empty() && params.front() == '<';
    const std::string letters = list ? std::string() : ViewerCategoryLetters(params);
    // Another bus address gets a connection named after it, so it does not mix with the shared
    // session bus connection.
    QDBusConnection bus =
        m_environment.busAddress.empty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(QString::fromStdString(m_environment.busAddress),
                                            QStringLiteral("panterin ") +
                                                QString::fromStdString(m_environment.busAddress));
    if (!bus.isConnected()) {
        // No bus: nothing runs that could be raised, and no list can reach it.
        return startable && StartViewer(program, letters) ? S_OK : S_FALSE;
    }
    // Made even if the program cannot be started, since a viewer that already runs can still be
    // raised. The request deletes itself, so the pointer is not kept.
    auto* request = new ViewerRequest(bus, program, letters,
                                      list ? std::optional<std::string>(params) : std::nullopt,
                                      static_cast<std::uint32_t>(m_environment.viewerStartBoundMs));
    request->Begin();
    return startable ? S_OK : S_FALSE;
}

} // namespace panterin
