// The automation class, its class factory, its registration and the event
// pump.
#include "server/app/moltrane_com.h"

#include <algorithm>
#include <exception>

#include "base/caught_exception.h"
#include "base/trace.h"
#include "server/engine/page_engine.h"

// Enters the object in the server's list and takes a client id from the engine; the destructor
// undoes both. The number in the name comes from a counter that goes up before use, so the first
// object gets 1.
CMoltrane::CMoltrane(CMoltraneComServer& server, CPageEngine& engine)
    : m_server(server), m_engine(engine) {
    m_server.AddObject(this);
    m_clientId = m_engine.NewClientId(ClientKind::Com);
    m_clientName =
        CClientIds::GetClientName(m_clientId, std::to_string(m_server.NextObjectNumber()));
}

// Private, so that objects end through Release and not by an outside delete. Server and engine
// must both still exist at this point.
CMoltrane::~CMoltrane() {
    m_server.RemoveObject(this);
    m_engine.ReleaseClientId(m_clientId);
}

// Both ids give the same IMoltrane pointer, with a reference the caller must release. An unknown
// id sets the output to null.
HRESULT CMoltrane::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (platform::SameComId(iid, IID_IUnknown) || platform::SameComId(iid, IID_IMoltrane)) {
        AddRef();
        *object = static_cast<IMoltrane*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CMoltrane::Release() {
    // Kept in a local because the member is gone after the delete.
    const std::uint32_t left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CMoltrane::RunCommand(const std::string& command, std::string* reply) {
    if (reply == nullptr) {
        return E_POINTER;
    }
    *reply = m_engine.ExecuteCommand(m_clientId, m_clientName, command);
    return reply->empty() ? S_FALSE : S_OK;
}

// Accepts just RunCommand with one string. The reply goes out at once through `out`, or later
// through a deferred reply when records must reach the disk first, earlier replies to this client
// are held, or a forwarded command is still to be answered.
HRESULT CMoltrane::Invoke(const platform::ComCaller& /*caller*/, std::string_view interfaceName,
                          std::string_view method, const std::vector<platform::ComValue>& in,
                          std::vector<platform::ComValue>& out) {
    if (interfaceName != platform::MoltraneBusInterface().name || method != "RunCommand" ||
        in.size() != 1 || !std::holds_alternative<std::string>(in.front())) {
        return E_NOTIMPL;
    }
    CDurableReplies& replies = m_engine.GetDurableReplies();
    const std::uint64_t client =
        CDurableReplies::ClientKey(CDurableReplies::Road::Automation, m_clientId);
    // Taken before the command runs; the second mark after it shows whether the command wrote
    // records that the reply has to wait for.
    const CDurableReplies::Sequence before = replies.Mark();
    std::string reply;
    std::shared_ptr<CAwaitedReply> awaited;
    HRESULT hr = S_OK;
    {
        // The scope must surround the command so that Finish can tell whether its answer is still
        // to come over the remote link.
        CRemoteLink::Awaiting scope(m_engine.GetRemoteLink());
        hr = RunCommand(std::get<std::string>(in.front()), &reply);
        awaited = scope.Finish(reply);
    }
    const CDurableReplies::Sequence needed = CDurableReplies::Needed(before, replies.Mark());
    std::shared_ptr<platform::ComDeferredReply> deferred;
    // A held client defers even a reply that needs no records, or it would overtake the earlier
    // ones.
    if (needed != 0 || replies.IsHeld(client) || awaited != nullptr) {
        deferred = platform::DeferComReply();
    }
    if (deferred && awaited) {
        // A forwarded command's answer completes the reply.
        replies.Reply(client, needed, awaited, [deferred, awaited] {
            // The text is read when the answer is there, and S_OK or S_FALSE is worked out anew
            // from it, as hr belongs to the reply before that.
            std::string text = awaited->Text();
            const HRESULT result = text.empty() ? S_FALSE : S_OK;
            deferred->Complete(result, {platform::ComValue(std::move(text))});
        });
        return hr;
    }
    // Reached with nothing to wait for, or when no deferred reply could be had.
    if (!deferred) {
        if (awaited != nullptr) {
            reply = awaited->Text(); // no way to answer later: what came so far
        }
        out.emplace_back(std::move(reply));
        return hr;
    }
    // The job id leaves once its records are on disk, after the client's earlier replies.
    replies.Reply(client, needed, [deferred, hr, reply = std::move(reply)] {
        deferred->Complete(hr, {platform::ComValue(reply)});
    });
    return hr;
}

// Before a channel is set the event is not sent, and the caller gets an error status.
platform::Status CMoltrane::Fire_OnEvent(const std::string& text) {
    if (m_channel == nullptr) {
        return platform::Error{"CMoltrane::Fire_OnEvent: not published"};
    }
    return m_channel->EmitSignal(platform::MoltraneBusInterface().name, "OnEvent", {text});
}

platform::Status CMoltraneComServer::Register(const std::string& programPath,
                                              const platform::ComRegistrationPlace& place) {
    return platform::RegisterComLocalServer(platform::MoltraneClassInfo(programPath),
                                            {programPath, "-Embedding"}, place);
}

platform::Status CMoltraneComServer::Unregister(const platform::ComRegistrationPlace& place) {
    return platform::UnregisterComLocalServer(platform::MoltraneClassInfo(std::string()), place);
}

platform::Status CMoltraneComServer::Open(const platform::BusLocation& bus) {
    platform::ComServedClass served;
    served.info = platform::MoltraneClassInfo(std::string());
    served.interfaces = {platform::MoltraneBusInterface()};
    // The bus server calls back into CreateInstance here, so this object must stay in place while
    // the bus is open.
    served.factory = this;
    return m_bus.Open(bus, std::move(served));
}

void CMoltraneComServer::Close() {
    m_bus.Close();
}

// The new object starts with one reference, which passes to the caller, and enters itself in the
// server's list.
HRESULT CMoltraneComServer::CreateInstance(const platform::ComCaller& /*caller*/,
                                           platform::IComBusObject** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = new CMoltrane(*this, m_engine);
    return S_OK;
}

void CMoltraneComServer::RemoveObject(CMoltrane* object) {
    std::erase(m_objects, object);
}

// Takes at most kMaxEventsPerCall events, so a full queue cannot hold up the loop; the rest wait
// for the next call. With 12 waiting, one call returns 10 and the next 2.
int CMoltraneComServer::FireComEvents() {
    int taken = 0;
    for (; taken < kMaxEventsPerCall; ++taken) {
        // An event with both texts empty is the sign that the queue has run dry, and it is not
        // counted.
        const CPageEngineEvent event = m_engine.GetEventQueue().Pop();
        if (event.Text.empty() && event.XmlText.empty()) {
            break;
        }
        if ((TraceGetMask() & kTraceCategory) != 0) {
            TraceCategoryPrintf(kTraceCategory, "%s: Event(%s)\n", m_engine.GetEngineName().c_str(),
                                event.Text.c_str());
        }
        // A copy with a reference each: an object released while firing
        // stays valid until its turn has passed.
        std::vector<CMoltrane*> objects = m_objects;
        // All references are taken before the first object fires, since firing one could release
        // another further down the list.
        for (CMoltrane* object : objects) {
            object->AddRef();
        }
        for (CMoltrane* object : objects) {
            try {
                (void)object->Fire_OnEvent(event.Text);
            } catch (...) {
                // The next object still gets the event.
                TraceCaughtException("CMoltraneComServer::FireComEvents",
                                     "an object missed the event");
            }
            // May destroy the object, which then removes itself from m_objects; the loop runs over
            // the copy and is not disturbed.
            object->Release();
        }
    }
    return taken;
}
