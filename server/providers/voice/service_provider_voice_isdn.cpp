// The ISDN voice call and the ISDN acknowledgement listener. Conversions
// and speech run on the media's workers; the states poll them.
#include "server/providers/voice/service_provider_voice_isdn.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "base/regexp.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/lines/connection/connection_capi.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/standard_messages.h"
#include "server/providers/voice/voice_files.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderVoiceIsdn, CServiceProviderAutomatIsdn)

struct VoiceIsdnStates {
    // The tables below hold plain function pointers taking a CAutomat, so each state gets a static
    // wrapper. The cast is unchecked: these wrappers may be used only in tables run by a
    // CServiceProviderVoiceIsdn.
    static CServiceProviderVoiceIsdn& P(CAutomat& a) {
        return static_cast<CServiceProviderVoiceIsdn&>(a);
    }
    static void PlayMessage(CAutomat& a) { P(a).StatePlayMessage(); }
    static void PauseBetweenMessages(CAutomat& a) { P(a).StatePauseBetweenMessages(); }
    static void RequestSign(CAutomat& a) { P(a).StateRequestSign(); }
    static void InputSignCode(CAutomat& a) { P(a).StateInputSignCode(); }
    static void AcknowledgeSign(CAutomat& a) { P(a).StateAcknowledgeSign(); }
    static void WaitForCall(CAutomat& a) { P(a).StateWaitForCall(); }
    static void AnswerCall(CAutomat& a) { P(a).StateAnswerCall(); }
};

namespace {

using V = CServiceProviderVoiceIsdn;
using D = CVoiceDialogue;

// The last three states also appear in the listener's table. They can be shared because none of
// them goes back to PlayMessage or PauseBetweenMessages, which the listener's table lacks; a new
// transition from them must exist in both tables.
constexpr AutomatStateRecord kSendStates[] = {
    {V::kStatePlayMessage, &VoiceIsdnStates::PlayMessage, "PlayMessage"},
    {V::kStatePauseBetweenMessages, &VoiceIsdnStates::PauseBetweenMessages, "PauseBetweenMessages"},
    {V::kStateRequestSign, &VoiceIsdnStates::RequestSign, "RequestSign"},
    {V::kStateInputSignCode, &VoiceIsdnStates::InputSignCode, "InputSignCode"},
    {V::kStateAcknowledgeSign, &VoiceIsdnStates::AcknowledgeSign, "AcknowledgeSign"},
    kAutomatEndState};

constexpr AutomatStateRecord kListenerStates[] = {
    {V::kStateWaitForCall, &VoiceIsdnStates::WaitForCall, "WaitForCall"},
    {V::kStateAnswerCall, &VoiceIsdnStates::AnswerCall, "AnswerCall"},
    {V::kStateRequestSign, &VoiceIsdnStates::RequestSign, "RequestSign"},
    {V::kStateInputSignCode, &VoiceIsdnStates::InputSignCode, "InputSignCode"},
    {V::kStateAcknowledgeSign, &VoiceIsdnStates::AcknowledgeSign, "AcknowledgeSign"},
    kAutomatEndState};

// Longest piece of a message text that is taken as a file name.
constexpr std::size_t kMaxNameLength = 260;
// Voice used for speech when no setup is installed.
constexpr int kSpeechGender = 2;

// The result is ignored on purpose: a file that is already gone is as good as one removed here,
// and an empty name means there was none.
void RemoveQuietly(const std::string& path) {
    if (!path.empty()) {
        (void)std::remove(path.c_str());
    }
}

// An empty name counts as unreadable, so callers can pass a name that was never set or could not
// be built.
bool IsReadableFile(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

bool DynamicCompression() {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr && setup->m_dynamicCompressionIsdn;
}

// Works on its own copy, so a caller can test the trimmed text and still use the original, as
// CheckCall does with "WAIT".
std::string Trimmed(std::string text) {
    TrimText(text);
    return text;
}

// The line did not start waiting for calls.
constexpr std::int32_t kResultNotWaiting = 47;

} // namespace

// Without a handler of its own the provider uses m_noHandler, so m_handler refers to an object in
// either case and the states call it without a check.
CServiceProviderVoiceIsdn::CServiceProviderVoiceIsdn() : CServiceProviderVoiceIsdn(m_noHandler) {}

CServiceProviderVoiceIsdn::CServiceProviderVoiceIsdn(ReceivedCodeHandler& handler)
    : m_handler(handler) {
    m_nRepeatSetting = GetSettingLong("RepeatCount", 3);
    // When set, keys may break into the first playing too, and hanging up during it ends the call
    // normally instead of as a dropped connection.
    m_bListenPartial = GetSettingLong("ListenPartitial", 0) != 0;
    m_nWaitRinging = GetSettingLong("WaitRinging", 120);
    // m_nWaitRinging keeps the setting; m_nRingTimeout is the value of the current call, which
    // CheckCall sets anew each time.
    m_nRingTimeout = m_nWaitRinging;
}

CServiceProviderVoiceIsdn::~CServiceProviderVoiceIsdn() {
    CServiceProviderVoiceIsdn::Stop();
    CancelPreparation();
    // rmdir removes only an empty folder, so it has to follow Stop, which deletes the call's own
    // files.
    if (!m_sPrivateFolder.empty()) {
        (void)::rmdir(m_sPrivateFolder.c_str());
    }
}

// A media set from outside wins. Otherwise the provider creates its own on first use and keeps it,
// so that tickets are polled on the same object that issued them.
VoiceCallMedia& CServiceProviderVoiceIsdn::Media() {
    if (m_pMedia != nullptr) {
        return *m_pMedia;
    }
    if (!m_pOwnMedia) {
        m_pOwnMedia = std::make_unique<CWorkerVoiceMedia>();
    }
    return *m_pOwnMedia;
}

std::string CServiceProviderVoiceIsdn::SpeechFolder() const {
    if (!m_sSpeechFolder.empty()) {
        return m_sSpeechFolder;
    }
    // Without a folder of its own, the provider takes the directory of the engine's recording 1,
    // and only without that one the "Speech" folder under the data directory.
    const std::string any = GetEngineServices().GetSignFileName(1);
    return any.empty() ? AppendPath(GetDataDirectory(), "Speech") : GetDirectoryPart(any);
}

std::string CServiceProviderVoiceIsdn::GetALawSignFileName(std::int32_t number) {
    const std::string speech = GetEngineServices().GetSignFileName(number);
    // The A-law recording has the same path as the engine's, with the extension replaced:
    // "dir/5.wav" gives "dir/5.alw". An empty name stays empty instead of turning into a bare
    // ".alw".
    return speech.empty() ? speech : RemoveFileExtension(speech) + ".alw";
}

// What the call makes lives in a folder of the provider's own, under names
// nobody can guess or take first.
std::string CServiceProviderVoiceIsdn::PrivateFile(const char* prefix, const char* extension) {
    // The folder is made on first use and kept until the destructor. The member is set only after
    // mkdtemp succeeds, so a failed attempt is repeated by the next call.
    if (m_sPrivateFolder.empty()) {
        std::string folder = GetTempDirectory() + "moltrane-voice-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            TracePrintf("CServiceProviderVoiceIsdn::PrivateFile: no private folder\n");
            return {};
        }
        m_sPrivateFolder = folder;
    }
    std::string path = m_sPrivateFolder + "/" + prefix + "XXXXXX." + extension;
    // mkstemps needs the length of the suffix after the X's, dot included: "ALW" gives 3 + 1 = 4.
    // It also creates the file, which reserves the name until the worker writes to it. On failure
    // the result is empty, which StartConversion and SpeakText treat as an error.
    const int fd = ::mkstemps(path.data(), static_cast<int>(std::string(extension).size()) + 1);
    if (fd < 0) {
        return {};
    }
    (void)::close(fd);
    return path;
}

void CServiceProviderVoiceIsdn::CancelPreparation() {
    // Speech and conversion tickets are given back through different calls, so m_preparation must
    // still name the kind here and is reset only afterwards. Repeated calls do nothing, because
    // the ticket is then 0.
    if (m_nTicket != 0) {
        if (m_preparation == Preparation::Speak) {
            Media().ForgetSpeech(m_nTicket);
        } else if (m_preparation != Preparation::None) {
            Media().ForgetConversion(m_nTicket);
        }
    }
    m_nTicket = 0;
    m_preparation = Preparation::None;
}

// Playback and the running preparation are ended before the files are deleted, since both may
// still be using them. m_sMessageFile is left alone: it may name a stored recording, and only
// m_sTempFile and m_sSpeechWave belong to the call.
void CServiceProviderVoiceIsdn::ReleaseVoiceFile() {
    if (CConnection* connection = GetConnection()) {
        (void)connection->StopMedia();
    }
    CancelPreparation();
    RemoveQuietly(m_sTempFile);
    RemoveQuietly(m_sSpeechWave);
    m_sTempFile.clear();
    m_sSpeechWave.clear();
}

void CServiceProviderVoiceIsdn::FailCheck(std::int32_t result, const std::string& text) {
    // CheckCall fails before SendCall has started a sequence, so an empty one without states is
    // started for FinishWithError to close.
    StartSequence("CheckCall", nullptr);
    FinishWithError(result, text);
}

bool CServiceProviderVoiceIsdn::StartConversion(const std::string& source,
                                                const std::string& target,
                                                Preparation preparation) {
    VoiceConversionRequest request{source, target, kVoiceFileALaw, true, DynamicCompression()};
    // Set before the start, so that both a refused start and a later failure in PollPreparation
    // can report which files were involved.
    m_sPreparationError = source + " -> " + target;
    // An empty target, as PrivateFile returns on failure, is handled like a refused conversion:
    // ticket 0.
    m_nTicket = target.empty() ? 0 : Media().StartConversion(request);
    if (m_nTicket == 0) {
        return false;
    }
    // From here on the target belongs to the call and ReleaseVoiceFile deletes it. After a failed
    // start m_sTempFile is unchanged and the target stays with the caller.
    m_sTempFile = target;
    m_preparation = preparation;
    m_tPreparation = TimerStart(kPreparationMs);
    return true;
}

// --- the message ------------------------------------------------------------

bool CServiceProviderVoiceIsdn::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomat::CheckCall(call)) {
        return false;
    }
    // Whatever an earlier call left playing, converting or on disk goes before the new call sets
    // the same members.
    ReleaseVoiceFile();
    m_sPreparationError.clear();
    m_receiverNumber = call.GetReceiverNumber();
    // Each call its own attributes: an earlier call's "MSN" and "WAIT" do
    // not carry over (the line's own number and "WaitRinging" instead).
    std::string msn;
    m_sCallingNumber = call.LookupAttribute("MSN", msn) ? msn : std::string();
    std::string wait;
    m_nRingTimeout = m_nWaitRinging;
    // A blank "WAIT" leaves the setting in force. Otherwise the value is at least 1: "45" gives
    // 45, while "0" or a text without a number gives 1.
    if (call.LookupAttribute("WAIT", wait) && !Trimmed(wait).empty()) {
        m_nRingTimeout = std::max(1, std::atoi(wait.c_str()));
    }
    const std::string text = call.GetMessageText(true, false);
    m_sMessageFile.clear();
    // A text ending in ".ALW" names a ready file that needs no conversion. If it can't be read,
    // m_sMessageFile stays empty and the text goes through PrepareFromRecording like an ordinary
    // one.
    if (D::EndsWithNoCase(text, ".ALW")) {
        const std::string path = D::NamedFile(SpeechFolder(), text.substr(0, kMaxNameLength),
                                              "CServiceProviderVoiceIsdn::CheckCall");
        if (IsReadableFile(path)) {
            m_sMessageFile = path;
        }
    } else if (D::EndsWithNoCase(text, ".WAV")) {
        const std::string path = D::NamedFile(SpeechFolder(), text.substr(0, kMaxNameLength),
                                              "CServiceProviderVoiceIsdn::CheckCall");
        // A ".WAV" file is converted into a private file. Only the start is checked here; whether
        // the conversion succeeds comes out when StatePlayMessage polls it. An empty path falls
        // through to PrepareFromRecording.
        if (!path.empty()) {
            const std::string target = PrivateFile("VMSG", "ALW");
            if (!StartConversion(path, target, Preparation::Convert)) {
                RemoveQuietly(target);
                FailCheck(kResultGeneralError, path + " -> " + target);
                return false;
            }
            m_sMessageFile = target;
            return true;
        }
    }
    if (m_sMessageFile.empty()) {
        return PrepareFromRecording(text);
    }
    return true;
}

// Sources are tried in order: a stored standard message in A-law, the same recording in the
// engine's format converted now, and speech if the text has no standard message. True means only
// that the file exists or its preparation has begun.
bool CServiceProviderVoiceIsdn::PrepareFromRecording(const std::string& text) {
    const bool speech = Media().IsSpeechAvailable();
    const CSetup* setup = GetInstalledSetup();
    const std::int32_t number = GetStdMessageNumber(
        setup != nullptr ? setup->GetStdMessages() : CStdMessageArray{}, text, !speech);
    // Number 0 means that no recording fits, so the text must be spoken; without speech the call
    // fails here, before anything is dialled.
    if (number == 0) {
        if (!speech) {
            FailCheck(kResultFileError,
                      "CServiceProviderVoiceIsdn::CheckCall: no recording and no speech");
            return false;
        }
        const std::int32_t result = SpeakText(D::SpokenPauses(text));
        if (result != 0) {
            FailCheck(result, m_sPreparationError);
            return false;
        }
        return true;
    }
    const std::string alaw = GetALawSignFileName(number);
    if (IsReadableFile(alaw)) {
        m_sMessageFile = alaw;
        return true;
    }
    const std::string modem = GetEngineServices().GetSignFileName(number);
    if (!IsReadableFile(modem)) {
        FailCheck(kResultFileError, "CServiceProviderVoiceIsdn::CheckCall: no recording " + alaw);
        return false;
    }
    // Converted for this call only: the A-law file goes after it.
    if (!StartConversion(modem, alaw, Preparation::Convert)) {
        FailCheck(kResultGeneralError, modem + " -> " + alaw);
        return false;
    }
    m_sMessageFile = alaw;
    return true;
}

// Starts the first of two steps: speech into a WAV file, which PollPreparation then has converted
// to A-law. The result 0 means started, not finished. Used for the message and also for the answer
// to a query during the call.
std::int32_t CServiceProviderVoiceIsdn::SpeakText(const std::string& text) {
    CancelPreparation();
    RemoveQuietly(m_sSpeechWave);
    m_sPreparationError = "Text-to-Speech";
    const std::string wave = PrivateFile("VTTS", "WAV");
    if (wave.empty()) {
        return kResultGeneralError;
    }
    const CSetup* setup = GetInstalledSetup();
    SpeechConversionRequest request = MakeSpeechRequest(
        Media(), text, setup != nullptr ? static_cast<int>(setup->m_languageId) : 0,
        setup != nullptr ? setup->m_gender : kSpeechGender, wave);
    // Recorded before the start, so that ReleaseVoiceFile deletes the reserved file even if
    // StartSpeech refuses.
    m_sSpeechWave = wave;
    m_nTicket = Media().StartSpeech(std::move(request));
    if (m_nTicket == 0) {
        return kResultGeneralError;
    }
    m_preparation = Preparation::Speak;
    m_tPreparation = TimerStart(kPreparationMs);
    return 0;
}

// Gives no value while the work is running, true once m_sMessageFile can be played, and false
// after a failure. On false the sequence has already been finished with an error, so the caller
// must simply return.
std::optional<bool> CServiceProviderVoiceIsdn::PollPreparation() {
    if (m_preparation == Preparation::None) {
        return true;
    }
    const auto fail = [this](std::int32_t result, const std::string& text) {
        CancelPreparation();
        FinishWithError(result, text);
        return false;
    };
    const std::optional<bool> outcome = m_preparation == Preparation::Speak
                                            ? Media().PollSpeech(m_nTicket)
                                            : Media().PollConversion(m_nTicket);
    if (!outcome) {
        // The time limit is looked at only while there is no outcome, so a result that arrives
        // late is still taken. Each step starts its own timer, so speech followed by conversion
        // may take up to twice kPreparationMs.
        if (TimerTimeout(m_tPreparation) != 0) {
            return fail(kResultGeneralError, m_sPreparationError);
        }
        return std::nullopt;
    }
    // The outcome has been collected, so the ticket is dropped now; otherwise CancelPreparation in
    // fail would give it back a second time.
    m_nTicket = 0;
    if (!*outcome) {
        return fail(kResultGeneralError, m_sPreparationError);
    }
    if (m_preparation == Preparation::Speak) {
        if (!IsReadableFile(m_sSpeechWave)) {
            return fail(kResultFileError, "CServiceProviderVoiceIsdn::SpeakText: no speech file");
        }
        // The previous A-law file goes before StartConversion overwrites its name. When a query is
        // answered this is the file made for the message; left behind, it would keep the
        // destructor from removing the folder.
        RemoveQuietly(m_sTempFile);
        if (!StartConversion(m_sSpeechWave, PrivateFile("VMSG", "ALW"),
                             Preparation::SpeakConvert)) {
            return fail(kResultGeneralError, m_sPreparationError);
        }
        // The speech is done but the conversion has only begun, so the caller keeps polling:
        // Speak, then SpeakConvert, then None.
        return std::nullopt;
    }
    if (m_preparation == Preparation::SpeakConvert) {
        // The WAV file was only the source of the conversion and is not needed once the A-law file
        // exists.
        RemoveQuietly(m_sSpeechWave);
        m_sSpeechWave.clear();
    }
    m_preparation = Preparation::None;
    m_sMessageFile = m_sTempFile;
    if (!IsReadableFile(m_sMessageFile)) {
        return fail(kResultFileError, "CServiceProviderVoiceIsdn::PollPreparation: no A-law file");
    }
    return true;
}

// --- the call's frame -----------------------------------------------------------

void CServiceProviderVoiceIsdn::ConnectToService() {
    ConnectIsdn(kServiceSpeech, m_sCallingNumber, m_nRingTimeout);
}

// Resets only the dialogue. m_nPlaying and the repeat count are left to the callers: SendCall
// starts with playing 1, StateAnswerCall with 0.
void CServiceProviderVoiceIsdn::ResetForDialogue() {
    m_dialogue.Reset();
    m_nPhase = 0;
    m_bQuerySpoken = false;
    m_sQueryAnswer.clear();
}

void CServiceProviderVoiceIsdn::SendCall(CPageCall& call) {
    m_pCall = &call;
    ResetForDialogue();
    m_nPlaying = 1;
    m_nRepeatCount = m_nRepeatSetting;
    StartSequence("SendVoice", kSendStates);
    // The file can be checked now only if nothing is being prepared. A pending conversion has not
    // finished its file yet, and PollPreparation checks that one later.
    if (m_preparation == Preparation::None && !IsReadableFile(m_sMessageFile)) {
        FinishWithError(kResultFileError, "CServiceProviderVoiceIsdn::SendCall: no A-law file");
    }
}

void CServiceProviderVoiceIsdn::AfterCall(CPageCall& call) {
    ReleaseVoiceFile();
    CServiceProviderAutomatIsdn::AfterCall(call);
    m_pCall = nullptr;
}

void CServiceProviderVoiceIsdn::Abort() {
    ReleaseVoiceFile();
    CServiceProviderAutomatIsdn::Abort();
}

void CServiceProviderVoiceIsdn::Stop() {
    ReleaseVoiceFile();
    CServiceProviderAutomatIsdn::Stop();
}

void CServiceProviderVoiceIsdn::WaitForSignCall() {
    m_pCall = nullptr;
    CConnection* connection = GetConnection();
    bool waiting = false;
    if (connection != nullptr) {
        // Only a CAPI connection is told its controller, taken from the line's setup or 1 without
        // one.
        if (dynamic_cast<CConnectionCAPI*>(connection) != nullptr) {
            const CLineSetup* line = FindLineSetup();
            connection->SetController(line != nullptr ? line->m_controller : 1);
        }
        (void)connection->Open();
        (void)connection->SetCallParameter(1, "*");
        waiting = connection->WaitForCall(true);
    }
    StartSequence("WaitForSignCall", kListenerStates);
    if (!waiting) {
        FinishWithError(kResultNotWaiting,
                        "CServiceProviderVoiceIsdn::WaitForSignCall: not waiting for calls");
        return;
    }
    GoState(kStateWaitForCall);
}

// --- steps -----------------------------------------------------------------------

bool CServiceProviderVoiceIsdn::Entering() {
    // Both flags are read and cleared before they are combined. With a short-circuit on the call
    // itself, m_bReenter would survive a state change and run the entry part a second time.
    const bool changed = TakeStateChanged();
    const bool again = m_bReenter;
    m_bReenter = false;
    return changed || again;
}

bool CServiceProviderVoiceIsdn::IsHungUp() {
    CConnection* connection = GetConnection();
    // No connection counts as hung up, so the states end instead of waiting for one.
    return connection == nullptr || !connection->IsCallActive();
}

// Takes at most one event per pass; 0 means there was none. Besides keys, StateWaitForCall
// receives the ring 'R' and the release 'H' this way.
char CServiceProviderVoiceIsdn::TakeKey() {
    CConnection* connection = GetConnection();
    if (connection == nullptr || !connection->HasEvents()) {
        return 0;
    }
    return connection->TakeEvent();
}

// The tone stands in whenever the recording is missing or does not start, so the caller hears a
// signal even without recordings.
void CServiceProviderVoiceIsdn::PlayPrompt(std::int32_t number, int frequency, int duration) {
    CConnection* connection = GetConnection();
    const std::string prompt = GetALawSignFileName(number);
    if (!IsReadableFile(prompt) || !connection->PlaySpeech(prompt)) {
        (void)connection->PlayTone(frequency, duration);
    }
}

// True means that the key ends the listening and leads to the code entry. '*' only asks for three
// more playings, so 3 become 6. Digits and letters count only in the fast-and-easy mode, where the
// key is already the first character of the code.
bool CServiceProviderVoiceIsdn::OnMessageKey(char key) {
    if (key == '*') {
        m_nRepeatCount += 3;
        return false;
    }
    if (D::IsDigitKey(static_cast<unsigned char>(key)) ||
        D::IsLetterKey(static_cast<unsigned char>(key))) {
        if (!D::IsFastAndEasy()) {
            return false;
        }
        m_dialogue.m_sCode += key;
        return true;
    }
    return key == '#';
}

void CServiceProviderVoiceIsdn::ClearCode() {
    m_dialogue.m_sCode.clear();
    if (CConnection* connection = GetConnection()) {
        connection->ClearEvents();
    }
}

bool CServiceProviderVoiceIsdn::EvaluateCode() {
    return m_dialogue.EvaluateCode(GetLineLabel(), m_pCall.Get());
}

// The caller's number counts as code only as far as the engine finds it a
// configured receiver's, and then for that receiver's calls only.
void CServiceProviderVoiceIsdn::EvaluateOnHangUp() {
    CConnection* connection = GetConnection();
    const std::string caller = connection != nullptr ? connection->GetCallingNumber() : "";
    const std::string label = GetLineLabel();
    // An empty caller number is not passed to the handler. The lambda holds references to the
    // locals above, so it must run before this method returns.
    m_dialogue.EvaluateOnHangUp(label, m_pCall.Get(), [&] {
        return !caller.empty() && m_handler.HandleCallerCode(label, caller, m_pCall.Get());
    });
}

std::string CServiceProviderVoiceIsdn::GetLineLabel() const {
    std::string label = FormatText("ISDN[%d]", GetLine() + 1);
    CConnection* connection = GetConnection();
    const std::string caller = connection != nullptr ? connection->GetCallingNumber() : "";
    if (!caller.empty()) {
        label += "/" + caller;
    }
    return label;
}

// Without any entry every called number is accepted, and a list of blanks such as "; ;" counts as
// empty. With "12;34" a call for 99 is refused. An entry whose pattern is invalid matches nothing
// but still counts, so it does not open the line to all numbers.
bool CServiceProviderVoiceIsdn::IsOwnNumber(const std::string& ownNumbers,
                                            const std::string& called) {
    bool any = false;
    const int count = CountTokens(ownNumbers, ';');
    for (int i = 1; i <= count; ++i) {
        const std::string token = Trimmed(GetToken(ownNumbers, i, ';'));
        if (token.empty()) {
            continue;
        }
        any = true;
        CRegExp pattern(EscapeRegexChars(token));
        if (pattern.IsValid() && pattern.Match(called)) {
            return true;
        }
    }
    return !any;
}

// --- "SendVoice" --------------------------------------------------------------

void CServiceProviderVoiceIsdn::StatePlayMessage() {
    CConnection* connection = GetConnection();
    if (Entering()) {
        // The call may be connected before its file is ready. Reenter makes the next pass run this
        // entry part again, until PollPreparation gives a result.
        const std::optional<bool> ready = PollPreparation();
        if (!ready) {
            Reenter();
            return;
        }
        if (!*ready) {
            return;
        }
        m_dialogue.m_bKeyPressed = false;
        m_dialogue.m_bRemoteControl = false;
        m_dialogue.m_bQueryPending = false;
        m_dialogue.m_bRemoteResultPending = false;
        // A failed start is only traced. The following passes treat it like a playing that has
        // ended as soon as the connection is ready.
        if (!connection->PlaySpeech(m_sMessageFile)) {
            TracePrintf("CServiceProviderVoiceIsdn::PlayMessage: the message did not start\n");
        }
        return;
    }
    if (IsAbortRequested()) {
        (void)connection->StopMedia();
        Finish(kResultAborted);
        return;
    }
    if (IsHungUp()) {
        // Hanging up during the first playing means the message was not heard in full, which is an
        // error unless partial listening is allowed. Later the message has been played once, so
        // the call is a success and the dialogue evaluates the hang-up.
        if (m_nPlaying == 1 && !m_bListenPartial) {
            FinishWithError(kResultConnectionDropped,
                            "CServiceProviderVoiceIsdn::PlayMessage: hung up");
            return;
        }
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    // OnMessageKey stands first so that it sees every key: '*' and code digits count even during
    // the first playing, when a key may not yet stop the message.
    if (OnMessageKey(TakeKey()) && (m_nPlaying >= 2 || m_bListenPartial)) {
        (void)connection->StopMedia();
        connection->ClearEvents();
        m_dialogue.m_bKeyPressed = true;
    }
    if (!connection->IsReady()) {
        return;
    }
    // The flag carries the key press over the passes until the stopped playback has ended and the
    // connection is ready.
    if (m_dialogue.m_bKeyPressed) {
        GoState(kStateRequestSign);
        return;
    }
    // Compared before it is incremented: with a count of 3 the values 1 and 2 lead to a pause and
    // 3 ends the call, so the message is played three times.
    if (m_nPlaying++ < m_nRepeatCount) {
        GoState(kStatePauseBetweenMessages);
        return;
    }
    Finish(kResultOk);
}

void CServiceProviderVoiceIsdn::StatePauseBetweenMessages() {
    if (Entering()) {
        m_tDeadline = TimerStart(kPauseMs);
        return;
    }
    if (IsHungUp()) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    if (OnMessageKey(TakeKey())) {
        // Keys not yet read are dropped; a digit already taken by OnMessageKey stays in the code.
        GetConnection()->ClearEvents();
        GoState(kStateRequestSign);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        GoState(kStatePlayMessage);
    }
}

void CServiceProviderVoiceIsdn::StateRequestSign() {
    CConnection* connection = GetConnection();
    if (Entering()) {
        // m_bQuerySpoken keeps the repeated passes from starting the speech again while the answer
        // is being prepared.
        if (m_dialogue.m_bQueryPending) {
            // The answer is spoken first; the entry goes on once it is ready.
            if (!m_bQuerySpoken) {
                m_bQuerySpoken = true;
                const std::int32_t result = SpeakText(m_sQueryAnswer);
                if (result != 0) {
                    FinishWithError(result, m_sPreparationError);
                    return;
                }
            }
            const std::optional<bool> ready = PollPreparation();
            if (!ready) {
                Reenter();
                return;
            }
            if (!*ready) {
                return;
            }
        }
        // In the fast-and-easy mode the digits typed during the message already belong to the code
        // and must survive the entry; otherwise each request starts with an empty code.
        if (!D::IsFastAndEasy()) {
            m_dialogue.m_sCode.clear();
        }
        m_dialogue.m_bCodeAwaited = true;
        m_dialogue.m_bHashInPrompt = false;
        m_nPhase = 0;
        (void)connection->StopMedia();
        // After a query the answer is played in place of the prompt. PollPreparation has put it
        // into m_sMessageFile, replacing the message, which no later state plays again.
        if (m_dialogue.m_bQueryPending) {
            (void)connection->PlaySpeech(m_sMessageFile);
        } else {
            PlayPrompt(m_dialogue.ChoosePrompt(GetEngineServices().IsAnyCallSignPending()), 2000,
                       10);
        }
        m_dialogue.m_bCodeAccepted = false;
        return;
    }
    if (IsHungUp()) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    if (IsAbortRequested()) {
        (void)connection->StopMedia();
        Finish(kResultAborted);
        return;
    }
    // Keys are collected while the prompt is still playing. '#' cuts it short, but the code is
    // judged only after the connection is ready again.
    const char key = TakeKey();
    if (key == '#') {
        if (D::HasRemotePassword()) {
            connection->ClearEvents();
            m_dialogue.m_bKeyPressed = true;
        }
        if (m_dialogue.m_sCode.empty()) {
            m_dialogue.m_bRemoteControl = false;
        }
        (void)connection->StopMedia();
        m_dialogue.m_bHashInPrompt = true;
    } else if (key == '*') {
        m_nRepeatCount += 3;
    } else if (D::IsDigitKey(static_cast<unsigned char>(key)) ||
               D::IsLetterKey(static_cast<unsigned char>(key))) {
        m_dialogue.m_sCode += key;
    }
    if (!connection->IsReady()) {
        return;
    }
    // The answer has been played; entering again with the flag cleared now gives the ordinary
    // prompt.
    if (m_dialogue.m_bQueryPending) {
        m_dialogue.m_bQueryPending = false;
        m_bQuerySpoken = false;
        Reenter();
        return;
    }
    // A '#' without a code asks for the prompt again. The entry part clears m_bHashInPrompt, so
    // one key press repeats it once.
    if (m_dialogue.m_bHashInPrompt && m_dialogue.m_sCode.empty()) {
        m_dialogue.m_bKeyPressed = true;
        Reenter();
        return;
    }
    // What was typed during the prompt is evaluated at once.
    if (m_dialogue.m_bHashInPrompt) {
        connection->AddEvent('#');
    }
    GoState(kStateInputSignCode);
}

// Each collected key restarts the time limit, so it runs between keys and not over the whole code.
// If it expires, the call ends normally without an acknowledgement.
void CServiceProviderVoiceIsdn::StateInputSignCode() {
    if (Entering()) {
        m_tDeadline = TimerStart(kCodeInputMs);
        return;
    }
    if (IsHungUp()) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    std::string answer;
    switch (m_dialogue.OnInputKey(static_cast<unsigned char>(TakeKey()), GetLineLabel(),
                                  m_pCall.Get(), m_receiverNumber, answer)) {
    case D::InputOutcome::Collected:
        m_tDeadline = TimerStart(kCodeInputMs);
        return;
    case D::InputOutcome::Query:
        // Kept for StateRequestSign, which speaks it before it asks for the next code.
        m_sQueryAnswer = answer;
        m_bQuerySpoken = false;
        GoState(kStateRequestSign);
        return;
    case D::InputOutcome::Request:
        GoState(kStateRequestSign);
        return;
    case D::InputOutcome::Acknowledge:
        GoState(kStateAcknowledgeSign);
        return;
    case D::InputOutcome::None:
        break;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        Finish(kResultOk);
    }
}

void CServiceProviderVoiceIsdn::StateAcknowledgeSign() {
    CConnection* connection = GetConnection();
    if (Entering()) {
        m_nPhase = 1;
        (void)connection->StopMedia();
        const bool accepted = m_dialogue.m_bCodeAccepted;
        // The two results differ in recording and in tone: -2 or 2000 for an accepted code, -3 or
        // 400 for a refused one.
        PlayPrompt(accepted ? -2 : -3, accepted ? 2000 : 400, 200);
        m_tDeadline = TimerStart(kCodeInputMs);
        return;
    }
    if (IsHungUp()) {
        Finish(kResultOk);
        return;
    }
    if (IsAbortRequested()) {
        (void)connection->StopMedia();
        Finish(kResultAborted);
        return;
    }
    if (connection->IsReady()) {
        // A refused code leads back to the prompt for another try, until the dialogue reports too
        // many wrong ones.
        if (m_dialogue.m_bCodeAccepted || m_dialogue.IsTooManyWrongCodes()) {
            Finish(kResultOk);
        } else {
            GoState(kStateRequestSign);
        }
        return;
    }
    // Ends the call even if the connection does not become ready after the prompt.
    if (TimerTimeout(m_tDeadline) != 0) {
        Finish(kResultOk);
    }
}

// --- "WaitForSignCall" ------------------------------------------------------------

void CServiceProviderVoiceIsdn::StateWaitForCall() {
    CConnection* connection = GetConnection();
    if (Entering()) {
        m_nRings = 0;
        m_tRing = 0;
        return;
    }
    if (IsAbortRequested()) {
        (void)connection->WaitForCall(false);
        Finish(kResultAborted);
        return;
    }
    const CSetup* setup = GetInstalledSetup();
    const char event = TakeKey();
    if (event == 'R') {
        const std::string called = connection->GetCalledNumber();
        // The notification and the number check run only on the first ring of a series, so further
        // rings do not repeat them.
        if (m_nRings == 0) {
            if (setup != nullptr && setup->m_incomingCall) {
                const std::string text =
                    FormatText("[IncommingCall(%d,%s,%s)]", GetLine() + 1, called.c_str(),
                               connection->GetCallingNumber().c_str());
                PageEngineServices& engine = GetEngineServices();
                engine.PostEvent(text, engine.BuildXmlNotificationForListeners(text));
            }
            const std::string own = setup != nullptr ? setup->GetIsdnOwnNumber(GetLine()) : "";
            if (!IsOwnNumber(own, called)) {
                TracePrintf("CServiceProviderVoiceIsdn::WaitForCall: a call for %s rejected\n",
                            called.c_str());
                (void)connection->AnswerCall(-1, kAnswerSeconds);
                // Called on CAutomat itself, past this class's own Abort.
                CAutomat::Abort();
            }
        }
        ++m_nRings;
        // Each ring restarts the timer. If no other follows within kRingSequenceMs, the count
        // returns to 0 and the next ring is treated as a new call.
        m_tRing = TimerStart(kRingSequenceMs);
    } else if (event == 'H') {
        // The caller hung up before the call was answered; the handler gets the number, and
        // entering again clears the ring count.
        m_handler.HandleReleasedCall(GetLineLabel(), connection->GetCallingNumber());
        Reenter();
        return;
    }
    // At least one ring is needed: a setting of 0 becomes 1, and without a setup it is 2.
    const std::int32_t waitRings =
        std::max<std::int32_t>(1, setup != nullptr ? setup->m_waitRings : 2);
    // Abort is checked again because a call refused above may have requested it in this same pass;
    // such a call must not be answered.
    if (m_nRings >= waitRings && connection->IsReady() && !IsAbortRequested()) {
        GoState(kStateAnswerCall);
        return;
    }
    if (m_tRing != 0 && TimerTimeout(m_tRing) != 0) {
        m_nRings = 0;
        m_tRing = 0;
    }
}

void CServiceProviderVoiceIsdn::StateAnswerCall() {
    CConnection* connection = GetConnection();
    if (Entering()) {
        if (!connection->AnswerCall(kServiceSpeech, kAnswerSeconds)) {
            FinishWithError(kResultNoConnection,
                            "CServiceProviderVoiceIsdn::AnswerCall: not answered");
        }
        return;
    }
    if (IsAbortRequested()) {
        (void)connection->WaitForCall(false);
        Finish(kResultAborted);
        return;
    }
    if (!connection->IsReady()) {
        return;
    }
    // The answered caller starts with a fresh dialogue and goes straight to the code prompt, as
    // the listener has no message to play. While the line is neither active nor idle, the state
    // keeps polling.
    if (connection->IsCallActive()) {
        ResetForDialogue();
        m_nPlaying = 0;
        GoState(kStateRequestSign);
        return;
    }
    if (connection->IsLineIdle()) {
        FinishWithError(kResultNoConnection, "CServiceProviderVoiceIsdn::AnswerCall: idle line");
    }
}
