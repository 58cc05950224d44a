// A simulated CAPI 2.0 controller: a shared object that exports the driver
// entry points of libcapi20 (bound through "MOLTRANE_CAPI_LIBRARY") and,
// for the tests, the control functions below. It plays the controller and
// the network behind it: it confirms requests, raises the indications a
// far end causes, and records every message in both directions.
//
// Records are one line per message: ">" for what the application put, "<"
// for what the controller queued, then the name and the address, e.g.
// ">CONNECT_REQ(1)", "<CONNECT_CONF(101)", then " Info=%04X",
// " Reason=%04X" and " Reject=%X" when not 0. A message the controller
// refuses is recorded as "!" and the error.
//
// A program that loads it with "MOLTRANE_CAPISIM_B3_PEER" set to a Unix
// socket's path (the built server in an end-to-end test) has its B channel
// connected to that socket, as SetB3Peer does within a test. With
// "MOLTRANE_CAPISIM_CONTROL" naming another Unix socket, the far end takes
// its commands from the lines that arrive there: "DTMF <digits>",
// "INCOMING <controller> <cip> <calling> <called>" and "HANGUP".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capisim {

// What the far end of an outgoing call does.
enum class FarEnd {
    Answer,      // alerts (INFO_IND alerting), then answers
    AlertOnly,   // alerts and rings until told otherwise
    Busy,        // DISCONNECT_IND, cause 17 (user busy)
    RejectCause, // DISCONNECT_IND with the cause given to SetFarEnd
};

// Profile words of a controller.
struct Profile {
    std::uint32_t globalOptions = 0x1C; // handset, DTMF, supplementary services
    std::uint32_t b1 = 0x13;            // 64k HDLC, transparent, T.30
    std::uint32_t b2 = 0x13;
    std::uint32_t b3 = 0x11;
};

// Back to the start: installed, one controller with the default profile,
// no applications, no calls, an answering far end, nothing recorded.
void Reset();
void SetInstalled(bool installed);
void SetControllers(int count, const Profile& profile = {});
// What the driver says of itself: the maker text (at most 63 bytes) and the
// four version numbers (CAPI major, CAPI minor, maker major, maker minor).
void SetManufacturer(const std::string& manufacturer);
void SetVersion(unsigned capiMajor, unsigned capiMinor, unsigned makerMajor, unsigned makerMinor);
void SetFarEnd(FarEnd farEnd, int cause = 0);
// The next confirmation of `message` (e.g. "CONNECT_B3_CONF") carries `info`;
// the controller then does nothing more for that request.
void RefuseNext(const std::string& message, std::uint16_t info);
// Confirmations of `message` are not sent while on.
void DropConfirmations(const std::string& message, bool drop);

// Confirmations of `message` wait while on, in order, until released (a
// controller that confirms late).
void DelayConfirmations(const std::string& message, bool delay);
void ReleaseConfirmations();

// While on, a transfer request (supplementary function 6) is confirmed and
// nothing more: the network never joins the calls.
void SetTransferSilent(bool silent);

// An incoming call on a controller: CONNECT_IND to every application that
// listens for the CIP value there. Its PLCI, or 0 when nobody listens.
std::uint32_t IncomingCall(int controller, int cip, const std::string& calling,
                           const std::string& called);
// The caller of an offered call that is not answered yet hangs up.
void CallerReleases(std::uint32_t plci, std::uint16_t reason = 0x3490);
// The far end of the current call: B-channel data, DTMF digits, a charge
// in units, answering a call that alerts, hanging up.
void FarEndData(const std::vector<std::uint8_t>& bytes);
// A DATA_B3_IND that carries no data block.
void FarEndEmptyData();
void FarEndDtmf(const std::string& digits);
void FarEndCharge(std::uint32_t units);
void FarEndAnswers();
void FarEndHangsUp(std::uint16_t reason = 0x3490);
// A plain indication the application has to answer (RESET_B3_IND,
// FACILITY_IND of a selector nobody asked for) on the current NCCI or PLCI.
void RaiseResetB3();
void RaiseFacility(std::uint16_t selector);

// Fax calls (B3 protocol T.30): the far end's station identifier, sent in
// the NCPI of CONNECT_B3_ACTIVE_IND.
void SetFarEndFaxId(const std::string& stationId);
// The far end clears the B3 connection with `reasonB3` (e.g. a fax cut off
// mid-page), then the call with `reason`.
void FarEndCutsOff(std::uint16_t reasonB3, std::uint16_t reason = 0x3490);
// A byte stream behind the B channel (one end of a socketpair, not owned;
// -1 for none): what the application sends is written to it, and what
// arrives on it becomes DATA_B3_IND of the current call as the application
// fetches its messages, up to 2048 bytes at a time.
void SetB3Peer(int fd);
// Whether the blocks of DATA_B3_REQ are kept for SentData (on after Reset).
void KeepSentData(bool keep);

// What the controller saw and sent, in order; Take clears.
std::vector<std::string> Records();
std::vector<std::string> TakeRecords();
// The raw bytes of the last message of that name the application put.
std::vector<std::uint8_t> LastPut(const std::string& message);
// The data blocks of DATA_B3_REQ and the DTMF digits sent, in order.
std::vector<std::vector<std::uint8_t>> SentData();
std::string SentDtmf();
// Indications still waiting for their response.
int UnansweredIndications();

} // namespace capisim
