// The controller side of CAPI 2.0 for one process: applications, their
// message queues, the controllers' profiles and one call at a time per
// application, with a far end the tests steer.
#include "server/lines/capi/tests/simulator/capi_simulator.h"

#include <capi20.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace capisim {
namespace {

// The values up to kMessageNotInstalled are return codes of the entry points. The three after them
// mostly travel as Info inside a confirmation, where the call itself has succeeded.
constexpr unsigned kNoError = 0x0000;
constexpr unsigned kRegisterNotInstalled = 0x1009;
constexpr unsigned kIllegalApplication = 0x1101;
constexpr unsigned kIllegalMessage = 0x1102;
constexpr unsigned kQueueEmpty = 0x1104;
constexpr unsigned kMessageNotInstalled = 0x1109;
constexpr std::uint16_t kIllegalController = 0x2002;
constexpr std::uint16_t kIllegalIdentifier = 0x2002;
constexpr std::uint16_t kIllegalCoding = 0x2007;
// Size of the encoding buffer and the longest message Put accepts.
constexpr std::size_t kMaxMessage = 3072;

// One connection as an application sees it. It is created by CONNECT_REQ or an incoming call and
// erased by Disconnect, so references to it end there.
struct Call {
    std::uint32_t plci = 0;
    bool outgoing = false;
    bool active = false; // CONNECT_ACTIVE_IND sent
    bool held = false;
    bool fax = false;       // B3 protocol T.30
    std::uint32_t ncci = 0; // B3 up when not 0
};

// State of one registered program. Erasing it from State::applications drops its queue, listen
// masks and calls together.
struct Application {
    std::deque<std::vector<std::uint8_t>> queue;
    // Owns the bytes behind the pointer that capi20_get_message returned, which keeps that pointer
    // valid until the same application fetches again.
    std::vector<std::uint8_t> fetched;       // the message handed out last
    std::map<int, std::uint32_t> listenMask; // per controller
    std::map<std::uint32_t, Call> calls;
    // 0 when no call is connected or dialling, or when the last one was put on hold; the far-end
    // functions that look for a current call then do nothing.
    std::uint32_t current = 0; // PLCI of the call the far end plays
    // Numbers the controller's own indications. Confirmations do not use it, they repeat the
    // number of the request.
    std::uint16_t messageNumber = 0x8000;
};

// Identifies an indication that still waits for its response; Handle removes it when application,
// command and number match.
struct Indication {
    std::uint16_t application;
    std::uint8_t command;
    std::uint16_t number;
};

// Everything the simulator knows, shared by the driver entry points and the functions the tests
// steer with. Hold the mutex for any access; it is not recursive, so code that already holds it
// must call the variants ending in Locked.
struct State {
    std::mutex mutex;
    bool installed = true;
    std::vector<Profile> controllers{Profile{}};
    std::string manufacturer = "Simulated controller";
    std::array<unsigned, 4> version{2, 0, 1, 5};
    FarEnd farEnd = FarEnd::Answer;
    int cause = 0;
    // Keyed by the name of the confirmation, such as CONNECT_CONF. An entry serves once and is
    // then removed, whereas drop and delay stay until they are switched off.
    std::map<std::string, std::uint16_t> refuse;
    std::set<std::string> drop;
    std::set<std::string> delay;
    // Confirmations held back, already encoded, with the application they belong to;
    // ReleaseConfirmations queues them in this order.
    std::deque<std::pair<std::uint16_t, std::vector<std::uint8_t>>> delayed;
    std::map<std::uint16_t, Application> applications;
    std::uint16_t nextApplication = 1;
    // Shared by all applications and controllers, and used for outgoing and incoming calls alike,
    // so two calls do not get the same number.
    std::uint32_t nextCall = 1;
    std::vector<std::string> records;
    std::map<std::string, std::vector<std::uint8_t>> lastPut;
    std::vector<std::vector<std::uint8_t>> sentData;
    std::string sentDtmf;
    // A queued DATA_B3_IND carries a pointer into one of these blocks, not a copy. A deque keeps
    // its elements in place when others are added at the end or removed from the front, so the
    // pointer holds until the block itself is popped.
    std::deque<std::vector<std::uint8_t>> dataBlocks; // lent to DATA_B3_IND
    std::vector<Indication> unanswered;
    std::string faxId;
    int peer = -1;
    // The far end's commands from another process, and a line not yet whole.
    int control = -1;
    std::string controlText;
    bool keepSent = true;
    bool transferSilent = false;
};

// A program that loads the controller (the built server in an end-to-end
// test) gets its B channel from the Unix socket named by
// "MOLTRANE_CAPISIM_B3_PEER", so that a far end in the test can answer.
int ConnectSocketFromEnvironment(const char* variable) {
    const char* path = std::getenv(variable);
    sockaddr_un address{};
    // A path as long as sun_path would leave no room for the terminating zero. This check is what
    // lets the strcpy below go without a limit.
    if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
        return -1;
    }
    // Close-on-exec keeps the socket out of programs that the host process starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

// Creates the state on first use, so it does not depend on the order in which static objects are
// built.
State& Sim() {
    static State state;
    // Its initialiser runs once per process, which means that the environment is read and the
    // sockets are connected a single time, and not again after Reset.
    static const bool peered = [] {
        state.peer = ConnectSocketFromEnvironment("MOLTRANE_CAPISIM_B3_PEER");
        state.control = ConnectSocketFromEnvironment("MOLTRANE_CAPISIM_CONTROL");
        return state.peer >= 0;
    }();
    (void)peered;
    return state;
}

// Text of a message for the records: name, address in hexadecimal, then the result fields that are
// not zero, as in DISCONNECT_IND(101) Reason=3490. It relies on the message having been zeroed
// before it was filled.
std::string Describe(const _cmsg& m) {
    const char* name = capi_cmd2str(m.Command, m.Subcommand);
    char text[160];
    // n is the length written so far, so the following parts are appended behind it and receive
    // what is left of the buffer.
    int n = std::snprintf(text, sizeof text, "%s(%X)", name != nullptr ? name : "?",
                          static_cast<unsigned>(m.adr.adrController));
    if (m.Info != 0) {
        n += std::snprintf(text + n, sizeof text - n, " Info=%04X", m.Info);
    }
    if (m.Reason != 0) {
        n += std::snprintf(text + n, sizeof text - n, " Reason=%04X", m.Reason);
    }
    if (m.Reason_B3 != 0) {
        n += std::snprintf(text + n, sizeof text - n, " ReasonB3=%04X", m.Reason_B3);
    }
    if (m.Reject != 0) {
        std::snprintf(text + n, sizeof text - n, " Reject=%X", m.Reject);
    }
    return text;
}

// Gives an empty string instead of null for an unknown code, so the result can serve as a key of
// the maps and sets.
std::string Name(std::uint8_t command, std::uint8_t subcommand) {
    const char* name = capi_cmd2str(command, subcommand);
    return name != nullptr ? name : "";
}

// Messages the controller queues for an application.
class Out {
public:
    Out(State& s, std::uint16_t app) : m_s(s), m_app(app) {}

    // Clears and reuses the one message of this object. The returned reference stays usable, but
    // its content belongs to the newest message, so fill and queue one message before starting the
    // next.
    _cmsg& Start(std::uint8_t command, std::uint8_t subcommand, std::uint32_t address,
                 std::uint16_t number) {
        std::memset(&m_msg, 0, sizeof m_msg);
        capi_cmsg_header(&m_msg, m_app, command, subcommand, number, address);
        return m_msg;
    }
    _cmsg& Indication(std::uint8_t command, std::uint32_t address) {
        auto& app = m_s.applications[m_app];
        return Start(command, CAPI_IND, address, app.messageNumber++);
    }
    // Encodes the started message and files it. Pointers set in the message must stay valid up to
    // this call and no longer, since the structures are copied into the encoded bytes; only the
    // data of DATA_B3 stays outside.
    void Queue() {
        const std::string name = Name(m_msg.Command, m_msg.Subcommand);
        // Dropped confirmations leave no record, as if the controller had never answered. This
        // test comes first, so a name that is both dropped and delayed is dropped.
        if (m_msg.Subcommand == CAPI_CONF && m_s.drop.count(name) != 0) {
            return;
        }
        std::vector<std::uint8_t> bytes(kMaxMessage);
        capi_cmsg2message(&m_msg, bytes.data());
        // The buffer starts at its full size and is cut to the length the encoder wrote into the
        // header.
        bytes.resize(CAPIMSG_LEN(bytes.data()));
        // Returns before the record is written, so a delayed confirmation appears in the records
        // at its release, in the order the application can see it.
        if (m_msg.Subcommand == CAPI_CONF && m_s.delay.count(name) != 0) {
            m_s.delayed.emplace_back(m_app, std::move(bytes));
            return;
        }
        m_s.records.push_back("<" + Describe(m_msg));
        if (m_msg.Subcommand == CAPI_IND) {
            // Remembers the number, so that UnansweredIndications can tell whether the application
            // has responded.
            m_s.unanswered.push_back({m_app, m_msg.Command, m_msg.Messagenumber});
        }
        m_s.applications[m_app].queue.push_back(std::move(bytes));
    }

private:
    State& m_s;
    std::uint16_t m_app;
    _cmsg m_msg{};
};

// The answer repeats the number of the request, by which the application pairs the two. The
// address may differ from the request's: CONNECT_CONF brings the new PLCI.
void Confirm(Out& out, const _cmsg& request, std::uint32_t address, std::uint16_t info) {
    _cmsg& c = out.Start(request.Command, CAPI_CONF, address, request.Messagenumber);
    c.Info = info;
    out.Queue();
}

// Returns the Info planned by RefuseNext and removes it, so the next request of this kind succeeds
// again. 0 means no refusal.
std::uint16_t TakeRefusal(State& s, std::uint8_t command) {
    const auto it = s.refuse.find(Name(command, CAPI_CONF));
    if (it == s.refuse.end()) {
        return 0;
    }
    const std::uint16_t info = it->second;
    s.refuse.erase(it);
    return info;
}

// The controller sits in the low 7 bits of every address: 0x101 and 0x10101 both give 1.
int ControllerOf(std::uint32_t address) {
    return static_cast<int>(address & 0x7F);
}

// Controllers count from 1, so an address with controller 0 is refused even when controllers
// exist.
bool ValidController(State& s, std::uint32_t address) {
    const int controller = ControllerOf(address);
    return controller >= 1 && controller <= static_cast<int>(s.controllers.size());
}

// Builds a CAPI struct whose first byte counts what follows: Struct("5551", {0x21, 0x80}) gives 6,
// 0x21, 0x80 and the four digits. One byte has to hold the length, so head and text together must
// stay short of 255 bytes.
std::vector<std::uint8_t> Struct(const std::string& text,
                                 std::initializer_list<std::uint8_t> head) {
    // Sized first: the optimiser's bounds check misreads growing inserts.
    std::vector<std::uint8_t> bytes(1 + head.size() + text.size());
    bytes[0] = static_cast<std::uint8_t>(head.size() + text.size());
    std::copy(head.begin(), head.end(), bytes.begin() + 1);
    std::copy(text.begin(), text.end(),
              bytes.begin() + 1 + static_cast<std::ptrdiff_t>(head.size()));
    return bytes;
}

// Ends a call from the controller's side; an unknown PLCI is ignored. The PLCI is passed by value,
// which matters to callers that hand in app.current, as that field is cleared below.
void Disconnect(Out& out, Application& app, std::uint32_t plci, std::uint16_t reason) {
    auto it = app.calls.find(plci);
    if (it == app.calls.end()) {
        return;
    }
    // The B3 connection goes down before the physical one, so the application gets
    // DISCONNECT_B3_IND first. With ncci already 0 this part is skipped.
    if (it->second.ncci != 0) {
        _cmsg& b3 = out.Indication(CAPI_DISCONNECT_B3, it->second.ncci);
        b3.Reason_B3 = 0;
        out.Queue();
        it->second.ncci = 0;
    }
    _cmsg& d = out.Indication(CAPI_DISCONNECT, plci);
    d.Reason = reason;
    out.Queue();
    // From here on the Call is gone, so callers must not use a reference to it after this
    // function.
    app.calls.erase(it);
    if (app.current == plci) {
        app.current = 0;
    }
}

void ConnectActive(Out& out, Application& app, Call& call) {
    call.active = true;
    _cmsg& a = out.Indication(CAPI_CONNECT_ACTIVE, call.plci);
    // The local bytes outlive the Queue call below, which copies them into the encoded message.
    const auto number = Struct("5551", {0x21, 0x80});
    a.ConnectedNumber = const_cast<unsigned char*>(number.data());
    out.Queue();
    (void)app;
}

// The NCPI of a T.30 B3 connection: rate, resolution, format, pages, then
// the station identifier.
std::vector<std::uint8_t> FaxNcpi(const std::string& stationId) {
    // Byte 0 is the length, filled in at the end. The rate follows in little-endian order: 0x80,
    // 0x25 is 0x2580, or 9600.
    std::vector<std::uint8_t> ncpi{0, 0x80, 0x25, 0, 0, 0, 0, 0, 0};
    ncpi.push_back(static_cast<std::uint8_t>(stationId.size()));
    ncpi.insert(ncpi.end(), stationId.begin(), stationId.end());
    // The length does not count itself: nine leading bytes, the length byte of the identifier and
    // 20 characters make 30 bytes, so 29 is stored.
    ncpi[0] = static_cast<std::uint8_t>(ncpi.size() - 1);
    return ncpi;
}

void QueueB3Active(State& s, Out& out, const Call& call) {
    _cmsg& active = out.Indication(CAPI_CONNECT_B3_ACTIVE, call.ncci);
    // Declared outside the condition because the message points to it until Queue has run.
    const std::vector<std::uint8_t> ncpi = FaxNcpi(s.faxId);
    if (call.fax) {
        active.NCPI = const_cast<unsigned char*>(ncpi.data());
    }
    out.Queue();
}

void StartB3FromFarEnd(Out& out, Call& call) {
    // Puts connection number 1 above the PLCI, so call 0x101 gets NCCI 0x10101. A call has one B3
    // connection at a time.
    call.ncci = 0x10000 | call.plci;
    out.Indication(CAPI_CONNECT_B3, call.ncci);
    out.Queue();
}

// Repeats after a partial or interrupted write until the whole block is out. On any other failure
// the rest is dropped without telling the application; without a peer nothing is written.
void WritePeer(State& s, const std::uint8_t* data, std::size_t length) {
    std::size_t done = 0;
    while (s.peer >= 0 && done < length) {
        const ssize_t n = ::write(s.peer, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

Call* CallOfNcci(Application& app, std::uint32_t ncci) {
    for (auto& [plci, call] : app.calls) {
        // A call without B3 holds 0, so without the second test a search for 0 would find such a
        // call.
        if (call.ncci == ncci && ncci != 0) {
            return &call;
        }
    }
    return nullptr;
}

// Reads the function word behind the length byte, low byte first. A missing or too short parameter
// gives 0xFFFF, which matches none of the functions handled.
std::uint16_t SupplementaryFunction(const _cmsg& m) {
    const unsigned char* p = m.FacilityRequestParameter;
    return p != nullptr && p[0] >= 2 ? static_cast<std::uint16_t>(p[1] | p[2] << 8) : 0xFFFF;
}

void SupplementaryIndication(Out& out, std::uint32_t plci, std::uint16_t function) {
    _cmsg& ind = out.Indication(CAPI_FACILITY, plci);
    ind.FacilitySelector = 3;
    // function, then a struct holding the supplementary-service reason 0
    static const unsigned char kParameters[3][6] = {
        {5, 2, 0, 2, 0, 0}, {5, 3, 0, 2, 0, 0}, {5, 6, 0, 2, 0, 0}};
    // Picks the prepared answer for hold (2) or retrieve (3); other values get the one for
    // function 6, so callers must pass one of these three. Byte 0 is the length 5, the function
    // word comes next, then the inner struct of length 2.
    ind.FacilityIndicationParameter = const_cast<unsigned char*>(kParameters[function == 2   ? 0
                                                                             : function == 3 ? 1
                                                                                             : 2]);
    out.Queue();
}

// Answers FACILITY_REQ in two branches: selector 1 collects DTMF digits, the rest is treated as a
// supplementary service. In both the confirmation is queued, and a service that succeeds then
// causes its indications.
void Facility(State& s, Out& out, Application& app, const _cmsg& m) {
    const std::uint16_t refusal = TakeRefusal(s, CAPI_FACILITY);
    if (m.FacilitySelector == 1) {
        Call* call = CallOfNcci(app, m.adr.adrNCCI);
        const unsigned char* p = m.FacilityRequestParameter;
        // Length byte, function word and two more words fill bytes 0 to 6, so the digits begin at
        // byte 7 with a length byte of their own. Function 3 is the one that sends tones.
        if (refusal == 0 && call != nullptr && p != nullptr && p[0] >= 7 && p[1] == 3) {
            const unsigned char* digits = p + 7;
            s.sentDtmf.append(reinterpret_cast<const char*>(digits + 1), digits[0]);
        }
        _cmsg& c = out.Start(CAPI_FACILITY, CAPI_CONF, m.adr.adrNCCI, m.Messagenumber);
        c.FacilitySelector = 1;
        // A planned refusal wins over the check of the connection, so a test can force its own
        // Info in any state.
        c.Info = refusal != 0 ? refusal : call != nullptr ? 0 : kIllegalIdentifier;
        static const unsigned char kDtmfAnswer[] = {2, 0, 0};
        c.FacilityConfirmationParameter = const_cast<unsigned char*>(kDtmfAnswer);
        out.Queue();
        return;
    }
    const std::uint32_t plci = m.adr.adrPLCI;
    auto it = app.calls.find(plci);
    _cmsg& c = out.Start(CAPI_FACILITY, CAPI_CONF, plci, m.Messagenumber);
    c.FacilitySelector = m.FacilitySelector;
    const std::uint16_t function = SupplementaryFunction(m);
    const bool known = m.FacilitySelector == 3 && (function == 2 || function == 3 || function == 6);
    // A refusal counts first; after it, an unknown call and an unsupported function give the same
    // Info.
    c.Info = refusal != 0 ? refusal : it == app.calls.end() || !known ? kIllegalCoding : 0;
    out.Queue();
    // c still refers to the confirmation just queued, as Queue leaves the message untouched and no
    // new one has been started.
    if (c.Info != 0) {
        return;
    }
    Call& call = it->second;
    if (function == 2) {
        call.held = true;
        SupplementaryIndication(out, plci, 2);
        // A held call is no longer the one the far end plays, so the far-end functions do nothing
        // until a call becomes current again.
        app.current = 0;
    } else if (function == 3) {
        call.held = false;
        SupplementaryIndication(out, plci, 3);
        app.current = plci;
    } else if (!s.transferSilent) {
        SupplementaryIndication(out, plci, 6);
        // The network joins both calls and leaves this application.
        std::vector<std::uint32_t> all;
        // The numbers are collected first because Disconnect erases from the map, which would
        // break a loop running over it.
        for (const auto& [id, c2] : app.calls) {
            all.push_back(id);
        }
        for (const auto id : all) {
            Disconnect(out, app, id, 0);
        }
    }
}

// Plays the controller for one decoded message. Responses are not confirmed and may trigger the
// next stage of a call; anything else is treated as a request, which is confirmed first and
// followed by its indications.
void Handle(State& s, std::uint16_t id, Application& app, const _cmsg& m) {
    Out out(s, id);
    const std::uint32_t address = m.adr.adrController;
    if (m.Subcommand == CAPI_RESP) {
        for (auto it = s.unanswered.begin(); it != s.unanswered.end(); ++it) {
            if (it->application == id && it->command == m.Command &&
                it->number == m.Messagenumber) {
                s.unanswered.erase(it);
                break;
            }
        }
        if (m.Command == CAPI_DATA_B3) {
            // A response to a data indication releases the oldest block, so blocks are expected to
            // be answered in the order they were sent.
            if (!s.dataBlocks.empty()) {
                s.dataBlocks.pop_front();
            }
        } else if (m.Command == CAPI_CONNECT) {
            auto it = app.calls.find(address);
            if (it == app.calls.end()) {
                return;
            }
            if (m.Reject == 0) {
                it->second.fax = m.B3protocol == 4;
                // An incoming call becomes current on acceptance, not while it is ringing. Until
                // then CallerReleases is the way to end it.
                app.current = address;
                ConnectActive(out, app, it->second);
                // For an accepted call the far end opens B3, so the application sees
                // CONNECT_B3_IND. On an outgoing call it has to send CONNECT_B3_REQ itself.
                StartB3FromFarEnd(out, it->second);
            } else {
                // Any value other than 0 ends the call, so ignoring and rejecting have the same
                // effect here.
                Disconnect(out, app, address, 0);
            }
        } else if (m.Command == CAPI_CONNECT_B3) {
            Call* call = CallOfNcci(app, address);
            if (call == nullptr) {
                return;
            }
            if (m.Reject == 0) {
                QueueB3Active(s, out, *call);
            } else {
                call->ncci = 0;
                out.Indication(CAPI_DISCONNECT_B3, address);
                out.Queue();
            }
        }
        return;
    }
    // Facility takes the refusal itself. Taking it here too would use up the single entry before
    // that function could see it.
    const std::uint16_t refusal = m.Command == CAPI_FACILITY ? 0 : TakeRefusal(s, m.Command);
    switch (m.Command) {
    case CAPI_LISTEN: {
        const bool valid = ValidController(s, address);
        if (valid && refusal == 0) {
            // Stored per controller. A mask of 0 stays in the map and matches no incoming call.
            app.listenMask[ControllerOf(address)] = m.CIPmask;
        }
        Confirm(out, m, address, refusal != 0 ? refusal : valid ? 0 : kIllegalController);
        break;
    }
    case CAPI_CONNECT: {
        if (!ValidController(s, address) || refusal != 0) {
            Confirm(out, m, address, refusal != 0 ? refusal : kIllegalController);
            break;
        }
        Call call;
        // The running number goes above the controller: the first call on controller 1 is 0x101,
        // the second 0x201.
        call.plci = (s.nextCall++ << 8) | static_cast<std::uint32_t>(ControllerOf(address));
        call.outgoing = true;
        call.fax = m.B3protocol == 4;
        app.calls[call.plci] = call;
        app.current = call.plci;
        // Queued before anything else about the call, since the application learns the PLCI from
        // this confirmation and needs it to place the indications.
        Confirm(out, m, call.plci, 0);
        if (s.farEnd == FarEnd::Busy || s.farEnd == FarEnd::RejectCause) {
            const int cause = s.farEnd == FarEnd::Busy ? 17 : s.cause;
            // The cause goes into the low 7 bits of 0x3480: busy is 17, or 0x11, which gives
            // Reason 0x3491.
            Disconnect(out, app, call.plci, static_cast<std::uint16_t>(0x3480 | (cause & 0x7F)));
            // A refused call ends here; Disconnect has already removed its map entry.
            break;
        }
        // Alerting at the far end: an INFO_IND of the message type ALERTING.
        _cmsg& info = out.Indication(CAPI_INFO, call.plci);
        info.InfoNumber = 0x8001;
        static const unsigned char kEmpty[] = {0};
        info.InfoElement = const_cast<unsigned char*>(kEmpty);
        out.Queue();
        // With any other setting the call stays at alerting until FarEndAnswers, a hang-up or a
        // disconnect from the application.
        if (s.farEnd == FarEnd::Answer) {
            // Passes the entry in the map and not the local copy, so that the active flag is kept.
            ConnectActive(out, app, app.calls[call.plci]);
        }
        break;
    }
    case CAPI_ALERT: {
        auto it = app.calls.find(address);
        Confirm(out, m, address,
                refusal != 0            ? refusal
                : it == app.calls.end() ? kIllegalIdentifier
                                        : 0);
        break;
    }
    case CAPI_CONNECT_B3: {
        auto it = app.calls.find(address);
        // B3 needs a connected call, so a request sent between CONNECT_CONF and CONNECT_ACTIVE_IND
        // is refused.
        if (it == app.calls.end() || !it->second.active || refusal != 0) {
            Confirm(out, m, address, refusal != 0 ? refusal : kIllegalIdentifier);
            break;
        }
        it->second.ncci = 0x10000 | address;
        // Confirmed under the new NCCI and not the PLCI of the request; the application needs this
        // number for its data.
        Confirm(out, m, it->second.ncci, 0);
        QueueB3Active(s, out, it->second);
        break;
    }
    case CAPI_DATA_B3: {
        Call* call = CallOfNcci(app, address);
        const bool valid = call != nullptr && m.Data != nullptr && m.DataLength <= 2048;
        if (valid && refusal == 0) {
            // Switching this off saves memory in long transfers; the data still goes to the peer.
            if (s.keepSent) {
                s.sentData.emplace_back(m.Data, m.Data + m.DataLength);
            }
            WritePeer(s, m.Data, m.DataLength);
        }
        // Built here and not by Confirm, because the application matches the answer to its buffer
        // by DataHandle.
        _cmsg& c = out.Start(CAPI_DATA_B3, CAPI_CONF, address, m.Messagenumber);
        c.DataHandle = m.DataHandle;
        c.Info = refusal != 0 ? refusal : valid ? 0 : kIllegalIdentifier;
        out.Queue();
        break;
    }
    case CAPI_RESET_B3: {
        Call* call = CallOfNcci(app, address);
        Confirm(out, m, address, refusal != 0 ? refusal : call != nullptr ? 0 : kIllegalIdentifier);
        if (call != nullptr && refusal == 0) {
            out.Indication(CAPI_RESET_B3, address);
            out.Queue();
        }
        break;
    }
    case CAPI_DISCONNECT_B3: {
        Call* call = CallOfNcci(app, address);
        Confirm(out, m, address, refusal != 0 ? refusal : call != nullptr ? 0 : kIllegalIdentifier);
        if (call != nullptr && refusal == 0) {
            // Cleared before a later DISCONNECT, so that the end of this B3 connection is not
            // reported twice.
            call->ncci = 0;
            out.Indication(CAPI_DISCONNECT_B3, address);
            out.Queue();
        }
        break;
    }
    case CAPI_DISCONNECT: {
        // Looked up before the confirmation, as Disconnect removes the call afterwards.
        const bool known = app.calls.count(address) != 0;
        Confirm(out, m, address, refusal != 0 ? refusal : known ? 0 : kIllegalIdentifier);
        if (known && refusal == 0) {
            Disconnect(out, app, address, 0);
        }
        break;
    }
    case CAPI_FACILITY:
        Facility(s, out, app, m);
        break;
    default:
        Confirm(out, m, address, kIllegalCoding);
        break;
    }
}

// Returns null for an unregistered id; the entry points turn that into kIllegalApplication.
Application* FindApplication(State& s, unsigned id) {
    auto it = s.applications.find(static_cast<std::uint16_t>(id));
    return it == s.applications.end() ? nullptr : &it->second;
}

// The one application the far end plays against: the one with a current
// call, else the first.
std::pair<std::uint16_t, Application*> FarEndApplication(State& s) {
    // The map is ordered, so with several current calls the application with the lowest id is
    // taken. Without any, the pointer is null and callers must test it before use.
    for (auto& [id, app] : s.applications) {
        if (app.current != 0) {
            return {id, &app};
        }
    }
    return {0, nullptr};
}

// Checks a message from the application, decodes it and lets Handle react before returning, so the
// answers are already queued when the caller gets control back.
unsigned Put(unsigned id, unsigned char* message) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    if (!s.installed) {
        return kMessageNotInstalled;
    }
    Application* app = FindApplication(s, id);
    if (app == nullptr) {
        return kIllegalApplication;
    }
    if (message == nullptr) {
        s.records.push_back("!1102");
        return kIllegalMessage;
    }
    const unsigned length = CAPIMSG_LEN(message);
    // Header and address take 8 + 4 = 12 bytes, the shortest message possible. Bytes 4 and 5 are
    // command and subcommand.
    if (length < 12 || length > kMaxMessage || capi_cmd2str(message[4], message[5]) == nullptr) {
        s.records.push_back("!1102");
        return kIllegalMessage;
    }
    // Parsed from a zero-filled copy of the declared length, so a struct
    // running past the end reads zeros, never foreign memory; a message
    // whose parameters do not fill exactly its length is refused.
    std::vector<std::uint8_t> copy(kMaxMessage + 256, 0);
    std::memcpy(copy.data(), message, length);
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    // The decoded structure points into copy, which must therefore stay alive until Handle has
    // finished.
    capi_message2cmsg(&m, copy.data());
    std::vector<std::uint8_t> again(kMaxMessage + 256, 0);
    // Encoding the result again gives the length the parameters really need; comparing it with the
    // declared one finds missing or surplus bytes.
    capi_cmsg2message(&m, again.data());
    const std::string name = Name(m.Command, m.Subcommand);
    if (CAPIMSG_LEN(again.data()) != length || m.ApplId != id) {
        s.records.push_back("!2007 " + name);
        if (m.Subcommand == CAPI_REQ) {
            Out out(s, static_cast<std::uint16_t>(id));
            // A coding error is reported as the controller would, through the confirmation, while
            // the call itself returns success. Other subcommands have no confirmation and are just
            // recorded.
            Confirm(out, m, m.adr.adrController, kIllegalCoding);
        }
        return kNoError;
    }
    s.records.push_back(">" + Describe(m));
    // Keeps the bytes as they were put, so a test can check the encoding and not just the decoded
    // fields.
    s.lastPut[name].assign(message, message + length);
    Handle(s, static_cast<std::uint16_t>(id), *app, m);
    return kNoError;
}

// Bytes waiting on the peer become one DATA_B3_IND of the current call.
void ReadPeer(State& s, std::uint16_t id, Application& app) {
    if (s.peer < 0 || app.current == 0) {
        return;
    }
    const auto call = app.calls.find(app.current);
    if (call == app.calls.end() || call->second.ncci == 0) {
        return;
    }
    pollfd p{s.peer, POLLIN, 0};
    // A time-out of 0 makes this a mere question; with the mutex held, waiting here would stop the
    // tests' steering functions too.
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) {
        return;
    }
    // The largest data block that capi20_register allows. More waiting bytes stay in the socket
    // for a later call.
    std::vector<std::uint8_t> bytes(2048);
    const ssize_t n = ::read(s.peer, bytes.data(), bytes.size());
    if (n <= 0) {
        return;
    }
    bytes.resize(static_cast<std::size_t>(n));
    s.dataBlocks.push_back(std::move(bytes));
    Out out(s, id);
    _cmsg& ind = out.Indication(CAPI_DATA_B3, call->second.ncci);
    // Points to the block inside dataBlocks, which must stay there until DATA_B3_RESP releases it.
    ind.Data = s.dataBlocks.back().data();
    ind.DataLength = static_cast<_cword>(s.dataBlocks.back().size());
    ind.DataHandle = static_cast<_cword>(s.dataBlocks.size());
    out.Queue();
}

} // namespace

// Returns to the defaults and forgets the registered applications, so their ids are no longer
// valid. The peer is dropped without being closed, and the control socket stays as it is.
void Reset() {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    s.installed = true;
    s.controllers = {Profile{}};
    s.manufacturer = "Simulated controller";
    s.version = {2, 0, 1, 5};
    s.farEnd = FarEnd::Answer;
    s.cause = 0;
    s.refuse.clear();
    s.drop.clear();
    s.applications.clear();
    s.nextApplication = 1;
    s.nextCall = 1;
    s.records.clear();
    s.lastPut.clear();
    s.sentData.clear();
    s.sentDtmf.clear();
    s.dataBlocks.clear();
    s.unanswered.clear();
    s.faxId.clear();
    s.delay.clear();
    s.delayed.clear();
    s.peer = -1;
    s.keepSent = true;
    s.transferSilent = false;
}

// Switching the delay off affects later confirmations; those already held back still wait for
// ReleaseConfirmations.
void DelayConfirmations(const std::string& message, bool delay) {
    std::lock_guard lock(Sim().mutex);
    if (delay) {
        Sim().delay.insert(message);
    } else {
        Sim().delay.erase(message);
    }
}

void ReleaseConfirmations() {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    for (auto& [id, bytes] : s.delayed) {
        const auto app = s.applications.find(id);
        // An application released in the meantime gets nothing, and its held messages are
        // discarded.
        if (app == s.applications.end()) {
            continue;
        }
        _cmsg m;
        std::memset(&m, 0, sizeof m);
        std::vector<std::uint8_t> copy(bytes);
        // Padded with zeros for the decoder, as in Put. The copy serves the record, while the
        // original bytes move into the queue.
        copy.resize(kMaxMessage + 256, 0);
        capi_message2cmsg(&m, copy.data());
        s.records.push_back("<" + Describe(m));
        app->second.queue.push_back(std::move(bytes));
    }
    s.delayed.clear();
}

void SetFarEndFaxId(const std::string& stationId) {
    std::lock_guard lock(Sim().mutex);
    // A T.30 station identifier has 20 characters; the cut also bounds the length byte in FaxNcpi.
    Sim().faxId = stationId.substr(0, 20);
}

// Like FarEndHangsUp, but with a reason of its own for the B3 connection, as when a transfer
// breaks off.
void FarEndCutsOff(std::uint16_t reasonB3, std::uint16_t reason) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr) {
        return;
    }
    Out out(s, id);
    Call& call = app->calls[app->current];
    if (call.ncci != 0) {
        _cmsg& b3 = out.Indication(CAPI_DISCONNECT_B3, call.ncci);
        b3.Reason_B3 = reasonB3;
        out.Queue();
        // Makes Disconnect skip its own DISCONNECT_B3_IND, which would be a second one with reason
        // 0.
        call.ncci = 0;
    }
    Disconnect(out, *app, app->current, reason);
}

void SetTransferSilent(bool silent) {
    std::lock_guard lock(Sim().mutex);
    Sim().transferSilent = silent;
}

void SetB3Peer(int fd) {
    std::lock_guard lock(Sim().mutex);
    Sim().peer = fd;
}

void KeepSentData(bool keep) {
    std::lock_guard lock(Sim().mutex);
    Sim().keepSent = keep;
}

void SetInstalled(bool installed) {
    std::lock_guard lock(Sim().mutex);
    Sim().installed = installed;
}

void SetControllers(int count, const Profile& profile) {
    std::lock_guard lock(Sim().mutex);
    // A count of 0 or less leaves an empty list, so no controller address is valid.
    Sim().controllers.assign(static_cast<std::size_t>(count > 0 ? count : 0), profile);
}

void SetManufacturer(const std::string& manufacturer) {
    std::lock_guard lock(Sim().mutex);
    // 63 characters and the terminating zero fill the 64 bytes written by capi20_get_manufacturer.
    Sim().manufacturer = manufacturer.substr(0, 63);
}

void SetVersion(unsigned capiMajor, unsigned capiMinor, unsigned makerMajor, unsigned makerMinor) {
    std::lock_guard lock(Sim().mutex);
    Sim().version = {capiMajor, capiMinor, makerMajor, makerMinor};
}

void SetFarEnd(FarEnd farEnd, int cause) {
    std::lock_guard lock(Sim().mutex);
    Sim().farEnd = farEnd;
    Sim().cause = cause;
}

// The name is that of the confirmation, such as LISTEN_CONF. A second call before the request
// replaces the first value, and an info of 0 is used up without refusing anything.
void RefuseNext(const std::string& message, std::uint16_t info) {
    std::lock_guard lock(Sim().mutex);
    Sim().refuse[message] = info;
}

void DropConfirmations(const std::string& message, bool drop) {
    std::lock_guard lock(Sim().mutex);
    if (drop) {
        Sim().drop.insert(message);
    } else {
        Sim().drop.erase(message);
    }
}

namespace {

// Offers a call to the applications listening for its service and returns the PLCI, or 0 when none
// did. It expects the mutex to be held, because ReadControl calls it from inside
// capi20_get_message.
std::uint32_t IncomingCallLocked(State& s, int controller, int cip, const std::string& calling,
                                 const std::string& called) {
    const std::uint32_t plci = (s.nextCall++ << 8) | static_cast<std::uint32_t>(controller & 0x7F);
    bool offered = false;
    for (auto& [id, app] : s.applications) {
        const auto mask = app.listenMask.find(controller);
        // Bit number cip of the mask decides: under 0x1FFF03FF a CIP of 16 is offered and one of
        // 10 is not. The value must lie between 0 and 31.
        if (mask == app.listenMask.end() || (mask->second & (1u << cip)) == 0) {
            continue;
        }
        Call call;
        call.plci = plci;
        // Each listening application gets its own entry under the same PLCI and answers it
        // independently.
        app.calls[plci] = call;
        Out out(s, id);
        _cmsg& ind = out.Indication(CAPI_CONNECT, plci);
        ind.CIPValue = static_cast<_cword>(cip);
        const auto calledNumber = Struct(called, {0x80});
        const auto callingNumber = Struct(calling, {0x21, 0x80});
        static const unsigned char kBearer[] = {3, 0x80, 0x90, 0xA3};
        ind.CalledPartyNumber = const_cast<unsigned char*>(calledNumber.data());
        ind.CallingPartyNumber =
            calling.empty() ? nullptr : const_cast<unsigned char*>(callingNumber.data());
        ind.BC = const_cast<unsigned char*>(kBearer);
        out.Queue();
        offered = true;
    }
    return offered ? plci : 0;
}

} // namespace

std::uint32_t IncomingCall(int controller, int cip, const std::string& calling,
                           const std::string& called) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    return IncomingCallLocked(s, controller, cip, calling, called);
}

// Works by PLCI in each application that knows the call, so it also ends calls that are still
// ringing or on hold.
void CallerReleases(std::uint32_t plci, std::uint16_t reason) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    for (auto& [id, app] : s.applications) {
        if (app.calls.count(plci) != 0) {
            Out out(s, id);
            Disconnect(out, app, plci, reason);
        }
    }
}

void FarEndData(const std::vector<std::uint8_t>& bytes) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr || app->calls[app->current].ncci == 0) {
        return;
    }
    // The block is stored before the message is built, because the indication lends out its
    // address.
    s.dataBlocks.push_back(bytes);
    Out out(s, id);
    _cmsg& ind = out.Indication(CAPI_DATA_B3, app->calls[app->current].ncci);
    ind.Data = s.dataBlocks.back().data();
    ind.DataLength = static_cast<_cword>(bytes.size());
    ind.DataHandle = static_cast<_cword>(s.dataBlocks.size());
    out.Queue();
}

void FarEndEmptyData() {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr || app->calls[app->current].ncci == 0) {
        return;
    }
    // Nothing is lent, yet an empty block is queued: the response pops one entry, and without this
    // one it would release the next real block.
    s.dataBlocks.emplace_back();
    Out out(s, id);
    _cmsg& ind = out.Indication(CAPI_DATA_B3, app->calls[app->current].ncci);
    ind.Data = nullptr;
    ind.DataLength = 0;
    out.Queue();
}

namespace {

void FarEndDtmfLocked(State& s, const std::string& digits) {
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr) {
        return;
    }
    const Call& call = app->calls[app->current];
    Out out(s, id);
    // Addressed to the B3 connection if there is one, otherwise to the call, so digits can arrive
    // before B3 is up.
    _cmsg& ind = out.Indication(CAPI_FACILITY, call.ncci != 0 ? call.ncci : call.plci);
    ind.FacilitySelector = 1;
    const auto parameter = Struct(digits, {});
    ind.FacilityIndicationParameter = const_cast<unsigned char*>(parameter.data());
    out.Queue();
}

} // namespace

void FarEndDtmf(const std::string& digits) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    FarEndDtmfLocked(s, digits);
}

void FarEndCharge(std::uint32_t units) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr) {
        return;
    }
    Out out(s, id);
    _cmsg& ind = out.Indication(CAPI_INFO, app->current);
    ind.InfoNumber = 0x4000;
    unsigned char element[5] = {4};
    for (int i = 0; i < 4; ++i) {
        // The units go out low byte first behind the length 4: 300, or 0x12C, becomes 0x2C, 0x01,
        // 0, 0.
        element[1 + i] = static_cast<unsigned char>(units >> (8 * i));
    }
    ind.InfoElement = element;
    out.Queue();
}

// Connects a call left at alerting. B3 is not started, that remains up to the application on an
// outgoing call.
void FarEndAnswers() {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr) {
        return;
    }
    Out out(s, id);
    ConnectActive(out, *app, app->calls[app->current]);
}

namespace {

void FarEndHangsUpLocked(State& s, std::uint16_t reason) {
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr) {
        return;
    }
    Out out(s, id);
    Disconnect(out, *app, app->current, reason);
}

} // namespace

void FarEndHangsUp(std::uint16_t reason) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    FarEndHangsUpLocked(s, reason);
}

namespace {

// The commands of "MOLTRANE_CAPISIM_CONTROL", a line each: "DTMF <digits>",
// "INCOMING <controller> <cip> <calling> <called>", "HANGUP". Read as the
// application fetches its messages; an unknown line is dropped.
void ReadControl(State& s) {
    if (s.control < 0) {
        return;
    }
    pollfd p{s.control, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) {
        return;
    }
    char bytes[512];
    const ssize_t n = ::read(s.control, bytes, sizeof bytes);
    // End of file or an error closes the socket, and the -1 keeps later fetches from polling it
    // again.
    if (n <= 0) {
        (void)::close(s.control);
        s.control = -1;
        return;
    }
    s.controlText.append(bytes, static_cast<std::size_t>(n));
    // Handles the complete lines; an unfinished one stays in controlText until its rest arrives
    // with a later read.
    for (std::size_t end = s.controlText.find('\n'); end != std::string::npos;
         end = s.controlText.find('\n')) {
        const std::string line = s.controlText.substr(0, end);
        s.controlText.erase(0, end + 1);
        std::vector<std::string> words;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t next = std::min(line.find(' ', at), line.size());
            // Skips empty words, so several spaces count as one. An INCOMING line therefore cannot
            // carry an empty calling number.
            if (next > at) {
                words.push_back(line.substr(at, next - at));
            }
            at = next + 1;
        }
        if (words.size() == 2 && words[0] == "DTMF") {
            FarEndDtmfLocked(s, words[1]);
        } else if (words.size() == 5 && words[0] == "INCOMING") {
            (void)IncomingCallLocked(s, std::atoi(words[1].c_str()), std::atoi(words[2].c_str()),
                                     words[3], words[4]);
        } else if (words.size() == 1 && words[0] == "HANGUP") {
            // Reason 0x3490 is cause 16 in the low bits of 0x3480, the normal end of a call.
            FarEndHangsUpLocked(s, 0x3490);
        }
    }
}

} // namespace

void RaiseResetB3() {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr || app->calls[app->current].ncci == 0) {
        return;
    }
    Out out(s, id);
    out.Indication(CAPI_RESET_B3, app->calls[app->current].ncci);
    out.Queue();
}

// Sends the selector without a parameter, which lets a test try selectors the simulator has no
// other use for.
void RaiseFacility(std::uint16_t selector) {
    State& s = Sim();
    std::lock_guard lock(s.mutex);
    auto [id, app] = FarEndApplication(s);
    if (app == nullptr) {
        return;
    }
    Out out(s, id);
    _cmsg& ind = out.Indication(CAPI_FACILITY, app->current);
    ind.FacilitySelector = selector;
    out.Queue();
}

std::vector<std::string> Records() {
    std::lock_guard lock(Sim().mutex);
    return Sim().records;
}

std::vector<std::string> TakeRecords() {
    std::lock_guard lock(Sim().mutex);
    // Hands out the records and empties them in one step under the mutex, so no line is lost or
    // seen twice.
    return std::exchange(Sim().records, {});
}

std::vector<std::uint8_t> LastPut(const std::string& message) {
    std::lock_guard lock(Sim().mutex);
    const auto it = Sim().lastPut.find(message);
    // An empty result means that no message of this name has passed the checks in Put since the
    // last reset.
    return it == Sim().lastPut.end() ? std::vector<std::uint8_t>{} : it->second;
}

std::vector<std::vector<std::uint8_t>> SentData() {
    std::lock_guard lock(Sim().mutex);
    return Sim().sentData;
}

std::string SentDtmf() {
    std::lock_guard lock(Sim().mutex);
    return Sim().sentDtmf;
}

int UnansweredIndications() {
    std::lock_guard lock(Sim().mutex);
    return static_cast<int>(Sim().unanswered.size());
}

} // namespace capisim

// The driver entry points, under libcapi20's names.
extern "C" {

__attribute__((visibility("default"))) unsigned capi20_isinstalled() {
    std::lock_guard lock(capisim::Sim().mutex);
    return capisim::Sim().installed ? capisim::kNoError : capisim::kRegisterNotInstalled;
}

__attribute__((visibility("default"))) unsigned capi20_register(unsigned maxLogicalConnections,
                                                                unsigned maxDataBlocks,
                                                                unsigned maxDataLength,
                                                                unsigned* applicationId) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    if (!s.installed) {
        return capisim::kRegisterNotInstalled;
    }
    if (applicationId == nullptr || maxLogicalConnections == 0 || maxDataBlocks == 0 ||
        maxDataBlocks > 7 || maxDataLength < 128 || maxDataLength > 2048) {
        return 0x1002; // logical block size too small or too large
    }
    *applicationId = s.nextApplication++;
    // Indexing the map creates the empty application; without this line the new id would be
    // unknown to the other entry points.
    s.applications[static_cast<std::uint16_t>(*applicationId)];
    return capisim::kNoError;
}

__attribute__((visibility("default"))) unsigned capi20_release(unsigned applicationId) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    return s.applications.erase(static_cast<std::uint16_t>(applicationId)) != 0
               ? capisim::kNoError
               : capisim::kIllegalApplication;
}

__attribute__((visibility("default"))) unsigned capi20_put_message(unsigned applicationId,
                                                                   unsigned char* message) {
    return capisim::Put(applicationId, message);
}

// Never waits. If the queue is empty, the control socket and then the peer are asked for something
// new, so outside events enter the simulation through this call.
__attribute__((visibility("default"))) unsigned capi20_get_message(unsigned applicationId,
                                                                   unsigned char** message) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    capisim::Application* app = capisim::FindApplication(s, applicationId);
    if (app == nullptr) {
        return capisim::kIllegalApplication;
    }
    if (app->queue.empty()) {
        capisim::ReadControl(s);
    }
    // Asked again because a control command may just have queued a message; the peer's data then
    // waits for a later fetch.
    if (app->queue.empty()) {
        capisim::ReadPeer(s, static_cast<std::uint16_t>(applicationId), *app);
    }
    if (app->queue.empty()) {
        return capisim::kQueueEmpty;
    }
    // Moved out of the queue before it is popped, so the returned pointer refers to storage that
    // survives the pop.
    app->fetched = std::move(app->queue.front());
    app->queue.pop_front();
    if (message != nullptr) {
        *message = app->fetched.data();
    }
    return capisim::kNoError;
}

// Looks at the queue and returns at once, whatever time-out is given. The sockets are not examined
// here, only when a message is fetched.
__attribute__((visibility("default"))) unsigned capi20_waitformessage(unsigned applicationId,
                                                                      struct timeval*) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    capisim::Application* app = capisim::FindApplication(s, applicationId);
    return app == nullptr       ? capisim::kIllegalApplication
           : app->queue.empty() ? capisim::kQueueEmpty
                                : capisim::kNoError;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_manufacturer(unsigned,
                                                                              unsigned char* buf) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    std::snprintf(reinterpret_cast<char*>(buf), 64, "%s", s.manufacturer.c_str());
    return buf;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_version(unsigned,
                                                                         unsigned char* buf) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    // Copies four unsigned values, so the caller's buffer must hold at least 16 bytes where
    // unsigned has four.
    std::memcpy(buf, s.version.data(), sizeof(unsigned) * s.version.size());
    return buf;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_serial_number(unsigned,
                                                                               unsigned char* buf) {
    // Seven digits and the terminating zero fill the 8 bytes exactly.
    std::snprintf(reinterpret_cast<char*>(buf), 8, "0000001");
    return buf;
}

__attribute__((visibility("default"))) unsigned capi20_get_profile(unsigned controller,
                                                                   unsigned char* buf) {
    auto& s = capisim::Sim();
    std::lock_guard lock(s.mutex);
    if (!s.installed) {
        return capisim::kMessageNotInstalled;
    }
    // The caller must provide 64 bytes; what is not set below reads as zero.
    std::memset(buf, 0, 64);
    const auto count = static_cast<unsigned>(s.controllers.size());
    // Controller 0 asks how many controllers exist, so the count is written and the rest stays
    // zero.
    if (controller == 0) {
        capimsg_setu16(buf, 0, static_cast<_cword>(count));
        return capisim::kNoError;
    }
    if (controller > count) {
        return capisim::kIllegalController;
    }
    const capisim::Profile& p = s.controllers[controller - 1];
    capimsg_setu16(buf, 0, static_cast<_cword>(count));
    // Number of B channels, at byte 2. The option masks follow from byte 4 on, four bytes apart.
    capimsg_setu16(buf, 2, 2);
    capimsg_setu32(buf, 4, p.globalOptions);
    capimsg_setu32(buf, 8, p.b1);
    capimsg_setu32(buf, 12, p.b2);
    capimsg_setu32(buf, 16, p.b3);
    return capisim::kNoError;
}

} // extern "C"
