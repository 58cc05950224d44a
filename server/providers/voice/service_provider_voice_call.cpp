// The voice call: the message assembled (a recording named in the text, a
// WAV file converted, a standard message's recording, or the text spoken),
// played over the voice modem and followed by the dialogue on the
// telephone keys. Conversions and speech run on the media's workers; the
// states poll them and never wait.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/model/engine_services.h"
#include "server/model/standard_messages.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/voice_files.h"

// Runs a voice call as a state machine, polled one step at a time. CheckCall finds a playable file
// or starts a worker ticket for one, SendCall resets the per-call fields and starts the sending
// table, and StateAnswerCall leads an answered caller into the same key dialogue with m_pCall
// null. OnStep leaves the latest modem event in m_nEvent; a state uses EntryStep to tell its
// entry, where it sends a command and arms m_tDeadline, from later steps, where it reacts to the
// event or the timeout. One voice file, one ticket and one pair of temporary files are shared by
// message, prompts and spoken answers, so each new use must release the previous one.
struct VoiceCallStates {
    static CServiceProviderVoice& P(CAutomat& a) { return static_cast<CServiceProviderVoice&>(a); }
    static void PlayMessage(CAutomat& a) { P(a).StatePlayMessage(); }
    static void PlayMessageData(CAutomat& a) { P(a).StatePlayMessageData(); }
    static void EndMessage(CAutomat& a) { P(a).StateEndMessage(); }
    static void PauseBetweenMessages(CAutomat& a) { P(a).StatePauseBetweenMessages(); }
    static void RequestSign(CAutomat& a) { P(a).StateRequestSign(); }
    static void PlaySignMessageData(CAutomat& a) { P(a).StatePlaySignMessageData(); }
    static void InputSignCode(CAutomat& a) { P(a).StateInputSignCode(); }
    static void AcknowledgeSign(CAutomat& a) { P(a).StateAcknowledgeSign(); }
    static void InitModem(CAutomat& a) { P(a).StateInitModem(); }
    static void WaitForCall(CAutomat& a) { P(a).StateWaitForCall(); }
    static void AnswerCall(CAutomat& a) { P(a).StateAnswerCall(); }
};

namespace {

using V = CServiceProviderVoice;

// The last four rows recur in the listener's table, so those states have to work both with a
// current call and with m_pCall null.
constexpr AutomatStateRecord kSendStates[] = {
    {V::kStatePlayMessage, &VoiceCallStates::PlayMessage, "PlayMessage"},
    {V::kStatePlayMessageData, &VoiceCallStates::PlayMessageData, "PlayMessageData"},
    {V::kStateEndMessage, &VoiceCallStates::EndMessage, "EndMessage"},
    {V::kStatePauseBetweenMessages, &VoiceCallStates::PauseBetweenMessages, "PauseBetweenMessages"},
    {V::kStateRequestSign, &VoiceCallStates::RequestSign, "RequestSign"},
    {V::kStatePlaySignMessageData, &VoiceCallStates::PlaySignMessageData, "PlaySignMessageData"},
    {V::kStateInputSignCode, &VoiceCallStates::InputSignCode, "InputSignCode"},
    {V::kStateAcknowledgeSign, &VoiceCallStates::AcknowledgeSign, "AcknowledgeSign"},
    kAutomatEndState};

// The listener: short messages and rings, and on analog lines the answered
// caller's dialogue.
constexpr AutomatStateRecord kListenerStates[] = {
    {V::kStateInitModem, &VoiceCallStates::InitModem, "InitModem"},
    {V::kStateWaitForCall, &VoiceCallStates::WaitForCall, "WaitForCall"},
    {V::kStateAnswerCall, &VoiceCallStates::AnswerCall, "AnswerCall"},
    {V::kStateRequestSign, &VoiceCallStates::RequestSign, "RequestSign"},
    {V::kStatePlaySignMessageData, &VoiceCallStates::PlaySignMessageData, "PlaySignMessageData"},
    {V::kStateInputSignCode, &VoiceCallStates::InputSignCode, "InputSignCode"},
    {V::kStateAcknowledgeSign, &VoiceCallStates::AcknowledgeSign, "AcknowledgeSign"},
    kAutomatEndState};

// In a voice data stream DLE introduces a control code, so a data byte of this value has to be
// sent twice.
constexpr std::uint8_t kDle = 0x10;
// DLE ETX tells the modem that the voice data has ended and takes it out of data mode.
constexpr const char kEndOfData[] = "\x10\x03";
// The number under which the states register the text VCON with ModemSetUserPrompt, and the event
// they then compare against.
constexpr std::uint32_t kVcon = 1 * MODEM_RESULT_PROMPT;
constexpr std::size_t kMaxNameLength = 260;
// Used when no setup is installed; otherwise the setup's m_gender applies.
constexpr int kSpeechGender = 2;

using D = CVoiceDialogue;

// An empty path means no file was made, so callers can pass a member that was not set. A failed
// removal is ignored.
void RemoveQuietly(const std::string& path) {
    if (!path.empty()) {
        (void)std::remove(path.c_str());
    }
}

// Can be null, so callers carry a default for each value they read from it.
const CSetup* Setup() {
    return GetInstalledSetup();
}

} // namespace

// Drops the received text and traces just its source, not its content.
void CServiceProviderVoice::NoReceivedCodes::HandleReceivedText(const std::string& source,
                                                                const std::string&,
                                                                const std::string&) {
    TracePrintf("CServiceProviderVoice::HandleReceivedText: no handler for a text from %s\n",
                source.c_str());
}

CServiceProviderVoice::CServiceProviderVoice() : m_handler(m_noHandler) {
    // ConnectToService multiplies this by 10 for the ringback wait, so the default of 6 gives 60.
    m_nWaitPlay = GetSettingLong("WaitPlay", 6);
    m_nRepeatSetting = GetSettingLong("RepeatCount", 3);
    // When set, a key breaks off even the first playing, and a hang-up during it goes on to the
    // dialogue's evaluation instead of ending as a dropped connection.
    m_bListenPartial = GetSettingLong("ListenPartitial", 0) != 0;
}

// Doubles each DLE so that the modem reads it as data: 41 10 42 becomes 41 10 10 42. The reserve
// covers the worst case, in which the whole block is DLE.
std::string CServiceProviderVoice::ShieldDle(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += static_cast<char>(bytes[i]);
        if (bytes[i] == kDle) {
            out += static_cast<char>(kDle);
        }
    }
    return out;
}

// A media object set from outside takes precedence; the provider's own is built on first use and
// then kept, so tickets stay with the object that issued them.
VoiceCallMedia& CServiceProviderVoice::Media() {
    if (m_pMedia != nullptr) {
        return *m_pMedia;
    }
    if (!m_pOwnMedia) {
        m_pOwnMedia = std::make_unique<CWorkerVoiceMedia>();
    }
    return *m_pOwnMedia;
}

bool CServiceProviderVoice::IsPlusSet() const {
    return m_modemCommand.m_nVoiceCommandSet == CModemCommand::kVoicePlusVSet;
}

// Both forms have to mean the same command, because the states treat the answers alike apart from
// the differences IsPlusSet covers.
std::string CServiceProviderVoice::Command(const char* hashForm, const char* plusForm) const {
    return IsPlusSet() ? plusForm : hashForm;
}

// Sends the text as it stands, so an AT command must bring its own carriage return while
// kEndOfData goes without one. With no modem handle nothing is sent.
void CServiceProviderVoice::SendModem(const std::string& text) {
    if (m_linePort.modemHandle != 0) {
        (void)ModemSendCommand(m_linePort.modemHandle, text.c_str());
    }
}

std::string CServiceProviderVoice::SpeechFolder() const {
    // An explicitly set folder wins, then the directory in which recording 1 lies, and last the
    // Speech folder under the data directory.
    if (!m_sSpeechFolder.empty()) {
        return m_sSpeechFolder;
    }
    const std::string any = GetEngineServices().GetSignFileName(1);
    return any.empty() ? AppendPath(GetDataDirectory(), "Speech") : GetDirectoryPart(any);
}

// Files the call makes live in a folder of the provider's own, with names
// nobody can guess or take first.
std::string CServiceProviderVoice::PrivateFile(const char* prefix, const char* extension) {
    // The folder is made once, on the first request, and its name kept for later files.
    if (m_sPrivateFolder.empty()) {
        std::string folder = GetTempDirectory() + "moltrane-voice-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            TracePrintf("CServiceProviderVoice::PrivateFile: no private folder\n");
            return {};
        }
        m_sPrivateFolder = folder;
    }
    std::string path = m_sPrivateFolder + "/" + prefix + "XXXXXX." + extension;
    // mkstemps needs the length of the suffix including its dot, so "RW4" gives 3 + 1 = 4. It
    // creates the file and fills in the X characters in place; the descriptor is closed because
    // the workers are given the path. The caller has to delete the file.
    const int fd = ::mkstemps(path.data(), static_cast<int>(std::string(extension).size()) + 1);
    if (fd < 0) {
        return {};
    }
    (void)::close(fd);
    return path;
}

bool CServiceProviderVoice::OpenVoiceFile(const std::string& path) {
    // Closing first also resets the playback fields, so a new file does not inherit unsent bytes
    // from the previous one.
    CloseVoiceFile();
    if (path.empty()) {
        return false;
    }
    m_pVoiceFile = std::fopen(path.c_str(), "rb");
    if (m_pVoiceFile == nullptr) {
        return false;
    }
    (void)std::fseek(m_pVoiceFile, 0, SEEK_END);
    const long length = std::ftell(m_pVoiceFile);
    (void)std::fseek(m_pVoiceFile, 0, SEEK_SET);
    // A failed ftell (-1) and a length of 0x7FFFFFFF or more both count as 0. The method still
    // returns true then, so callers test m_nFileLength separately, and only after a successful
    // open, since a failed one leaves the old length standing.
    m_nFileLength = length > 0 && length < 0x7FFFFFFF ? static_cast<std::uint32_t>(length) : 0;
    return true;
}

// Sends nothing to the modem. With m_bPlaying cleared here, a later StopPlayback does nothing, so
// while the modem is in data mode StopPlayback has to come first.
void CServiceProviderVoice::CloseVoiceFile() {
    if (m_pVoiceFile != nullptr) {
        (void)std::fclose(m_pVoiceFile);
        m_pVoiceFile = nullptr;
    }
    m_nBytesLeft = 0;
    m_bPlaying = false;
    m_sPending.clear();
    m_bEndPending = false;
}

void CServiceProviderVoice::CancelPreparation() {
    if (m_nTicket != 0) {
        // Speech and conversion tickets go back to different services and m_preparation tells
        // which one issued this ticket. SpeakConvert is already in its conversion, so it takes the
        // second branch.
        if (m_preparation == Preparation::Speak) {
            Media().ForgetSpeech(m_nTicket);
        } else if (m_preparation != Preparation::None) {
            Media().ForgetConversion(m_nTicket);
        }
    }
    m_nTicket = 0;
    m_preparation = Preparation::None;
}

// The file is closed and the ticket given up before the temporary files are deleted. Recordings
// and files from the speech folder are not touched, as their paths are kept in m_sMessageFile,
// which also keeps its value here.
void CServiceProviderVoice::ReleaseVoiceFile() {
    CloseVoiceFile();
    CancelPreparation();
    RemoveQuietly(m_sTempFile);
    RemoveQuietly(m_sSpeechWave);
    m_sTempFile.clear();
    m_sSpeechWave.clear();
}

// --- the message ------------------------------------------------------------

bool CServiceProviderVoice::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomat::CheckCall(call)) {
        return false;
    }
    // An earlier call's file must go first: further down, an open m_pVoiceFile is taken to mean
    // that this call's text named a file.
    ReleaseVoiceFile();
    m_sPreparationError.clear();
    m_receiverNumber = call.GetReceiverNumber();
    const std::string text = call.GetMessageText(true, false);
    m_sMessageFile = text;
    // A file named in the text is a bare name in the speech folder; any
    // other is taken as no file at all.
    const auto bareName = [this](const std::string& name) {
        return D::NamedFile(SpeechFolder(), name, "CServiceProviderVoice::CheckCall");
    };
    // An .SPC file is played as it is, without conversion. If the name is refused or the file does
    // not open, the text falls through to the recording and speech path below.
    if (D::EndsWithNoCase(text, ".SPC")) {
        const std::string path = bareName(text.substr(0, kMaxNameLength));
        if (!path.empty() && OpenVoiceFile(path)) {
            m_sMessageFile = path;
        }
    } else if (D::EndsWithNoCase(text, ".WAV")) {
        const std::string path = bareName(text.substr(0, kMaxNameLength));
        if (!path.empty()) {
            const std::string target = PrivateFile("VMSG", "RW4");
            const CSetup* setup = Setup();
            // Dynamic compression is on unless an installed setup turns it off.
            VoiceConversionRequest request{path, target, kVoiceFileRockwell, true,
                                           setup == nullptr || setup->m_dynamicCompression};
            // Ticket 0 means that no conversion was started, either because there was no target
            // file or because the media refused.
            m_nTicket = target.empty() ? 0 : Media().StartConversion(request);
            if (m_nTicket == 0) {
                RemoveQuietly(target);
                FailCheck(kResultGeneralError, path + " -> " + target);
                return false;
            }
            m_sTempFile = target;
            m_sSpeechWave.clear();
            m_preparation = Preparation::Convert;
            // Kept for PollPreparation, which may have to report the failure long after these
            // local paths are gone.
            m_sPreparationError = path + " -> " + target;
            m_tPreparation = TimerStart(kPreparationMs);
            m_sMessageFile = target;
            // Success here means just that the conversion has started; its outcome is seen when
            // StatePlayMessage polls it.
            return true;
        }
    }
    // Reached with the file closed when the text named no usable file; the whole text is then
    // looked up as a standard message or spoken.
    if (m_pVoiceFile == nullptr && !PrepareFromRecording(text)) {
        return false;
    }
    // Speech is still being made by a worker, so there is no file yet whose length could be
    // checked.
    if (m_preparation != Preparation::None) {
        return true;
    }
    if (m_pVoiceFile == nullptr || m_nFileLength == 0) {
        CloseVoiceFile();
        FailCheck(kResultFileError, "CServiceProviderVoice::CheckCall: empty voice file");
        return false;
    }
    // The file was opened just to prove that it exists and is not empty. SendCall opens it again
    // from m_sMessageFile.
    CloseVoiceFile();
    return true;
}

void CServiceProviderVoice::FailCheck(std::int32_t result, const std::string& text) {
    // The check fails before SendCall has started a sequence, so one without states is started
    // here for FinishWithError to end.
    StartSequence("CheckCall", nullptr);
    FinishWithError(result, text);
}

bool CServiceProviderVoice::PrepareFromRecording(const std::string& text) {
    const bool speech = Media().IsSpeechAvailable();
    const CSetup* setup = Setup();
    // A recording takes precedence over speech: text is spoken only when this number is 0.
    const std::int32_t number = GetStdMessageNumber(
        setup != nullptr ? setup->GetStdMessages() : CStdMessageArray{}, text, !speech);
    if (number != 0) {
        const std::string path = GetEngineServices().GetSignFileName(number);
        // A matched recording that cannot be opened fails the check even where speech is
        // available.
        if (!OpenVoiceFile(path)) {
            FailCheck(kResultFileError, "CServiceProviderVoice::CheckCall: no recording " + path);
            return false;
        }
        m_sMessageFile = path;
        return true;
    }
    if (!speech) {
        FailCheck(kResultFileError, "CServiceProviderVoice::CheckCall: no recording and no speech");
        return false;
    }
    const std::int32_t result = SpeakText(D::SpokenPauses(text));
    if (result != 0) {
        FailCheck(result, m_sPreparationError);
        return false;
    }
    return true;
}

std::int32_t CServiceProviderVoice::SpeakText(const std::string& text) {
    // The text argument may refer to m_sMessageFile, as it does in StateRequestSign. This works
    // because ReleaseVoiceFile leaves that member alone; clearing it there would leave nothing to
    // speak.
    ReleaseVoiceFile();
    m_sPreparationError = "Text-to-Speech";
    const std::string wave = PrivateFile("VTTS", "WAV");
    if (wave.empty()) {
        return kResultGeneralError;
    }
    const CSetup* setup = Setup();
    SpeechConversionRequest request = MakeSpeechRequest(
        Media(), text, setup != nullptr ? static_cast<int>(setup->m_languageId) : 0,
        setup != nullptr ? setup->m_gender : kSpeechGender, wave);
    m_nTicket = Media().StartSpeech(std::move(request));
    // Recorded before the ticket is tested, so that ReleaseVoiceFile deletes the wave file even
    // when the speech was refused.
    m_sSpeechWave = wave;
    if (m_nTicket == 0) {
        return kResultGeneralError;
    }
    m_preparation = Preparation::Speak;
    // This one deadline covers both the speaking and the conversion that follows it.
    m_tPreparation = TimerStart(kPreparationMs);
    return 0;
}

std::optional<bool> CServiceProviderVoice::PollPreparation() {
    // With nothing in preparation the result is true but no file is opened, so callers check
    // m_pVoiceFile themselves. An empty result means still working; false means the sequence has
    // already been finished with an error, and the caller just returns.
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
        // The deadline is looked at only while there is no outcome, so a result that arrives late
        // but before this poll still counts.
        if (TimerTimeout(m_tPreparation) != 0) {
            return fail(kResultGeneralError, m_sPreparationError);
        }
        return std::nullopt;
    }
    // The outcome has been delivered, so the ticket is spent; a cancel from here on must not give
    // it back a second time.
    m_nTicket = 0;
    if (!*outcome) {
        return fail(kResultGeneralError, m_sPreparationError);
    }
    // Speech yields a wave file, which the modem cannot be sent directly, so a second job converts
    // it and the caller keeps waiting.
    if (m_preparation == Preparation::Speak) {
        const std::string target = PrivateFile("VMSG", "RW4");
        const CSetup* setup = Setup();
        VoiceConversionRequest request{m_sSpeechWave, target, kVoiceFileRockwell, true,
                                       setup == nullptr || setup->m_dynamicCompression};
        m_sPreparationError = m_sSpeechWave + " -> " + target;
        // Set before the conversion is started, so the target file is deleted by ReleaseVoiceFile
        // even if the start fails.
        m_sTempFile = target;
        m_nTicket = target.empty() ? 0 : Media().StartConversion(request);
        if (m_nTicket == 0) {
            return fail(kResultGeneralError, m_sPreparationError);
        }
        m_preparation = Preparation::SpeakConvert;
        return std::nullopt;
    }
    if (m_preparation == Preparation::SpeakConvert) {
        // The wave file was the conversion's input and can go only now that the conversion is
        // done.
        RemoveQuietly(m_sSpeechWave);
        m_sSpeechWave.clear();
    }
    m_preparation = Preparation::None;
    // From here the call is in the same position as with a ready recording: a path in
    // m_sMessageFile and the file open.
    m_sMessageFile = m_sTempFile;
    if (!OpenVoiceFile(m_sMessageFile) || m_nFileLength == 0) {
        CloseVoiceFile();
        return fail(kResultFileError, "CServiceProviderVoice::PollPreparation: empty voice file");
    }
    return true;
}

// --- connecting and the call's frame ----------------------------------------

void CServiceProviderVoice::ConnectToService() {
    CServiceProviderAutomat::ConnectToService();
    // The base class may have ended the run, in which case the dial settings are left alone.
    if (!CanRun()) {
        return;
    }
    const CLineSetup* line = FindLineSetup();
    m_modemCommand.m_nConnectWait = 120;
    // A mobile line dials as data and keeps its baud rate and ringback wait; just the connect wait
    // above applies to both kinds.
    if (line != nullptr && IsMobileLine(*line)) {
        m_modemCommand.m_nDialMode = CModemCommand::kDialData;
        return;
    }
    m_modemCommand.m_nDialMode = CModemCommand::kDialVoice;
    m_modemCommand.m_nRingbackWait = m_nWaitPlay * 10;
    m_nBaudRate = 38400;
}

void CServiceProviderVoice::SendCall(CPageCall& call) {
    m_pCall = &call;
    // Makes OnStep pass modem results on as events instead of merely polling.
    m_bVoiceCall = true;
    // Counts playings from 1. With a repeat count of 3 the message is played as 1, 2 and 3, and
    // StateEndMessage finishes after the third.
    m_nPlaying = 1;
    // A copy for this call, because the star key raises it and the next call must start from the
    // setting again.
    m_nRepeatCount = m_nRepeatSetting;
    // Shared by the states of the whole call and not refilled between them.
    m_nAttemptBudget = 3;
    m_dialogue.m_sCode.clear();
    m_dialogue.m_sRemark.clear();
    m_dialogue.m_bCodeAwaited = false;
    m_bToneReport = false;
    m_dialogue.m_bCodeAccepted = false;
    m_dialogue.m_bKeyPressed = false;
    m_dialogue.m_bHashInPrompt = false;
    m_dialogue.m_bRemoteControl = false;
    m_dialogue.m_bPasswordKeyed = false;
    m_dialogue.m_bQueryPending = false;
    m_bQuerySpoken = false;
    m_dialogue.m_bRemoteResultPending = false;
    m_bDeferredEntry = false;
    m_dialogue.m_nWrongCodes = 0;
    m_tGuard = 0;
    m_nEvent = 0;
    StartSequence("SendVoice", kSendStates);
    // While a worker is still preparing the file there is nothing to open; PollPreparation does it
    // later.
    if (m_preparation == Preparation::None && !OpenVoiceFile(m_sMessageFile)) {
        FinishWithError(kResultFileError, "CServiceProviderVoice::SendCall: no voice file");
        return;
    }
    if (m_linePort.modemHandle != 0) {
        // Drops results left from dialling, so that the first state does not take an old one for
        // an answer to its command.
        ModemResultReset(m_linePort.modemHandle);
    }
}

void CServiceProviderVoice::AfterCall(CPageCall& call) {
    ReleaseVoiceFile();
    m_bVoiceCall = false;
    CServiceProviderAutomat::AfterCall(call);
    m_pCall = nullptr;
}

void CServiceProviderVoice::Abort() {
    // The modem leaves its data mode before the file goes.
    StopPlayback();
    ReleaseVoiceFile();
    CServiceProviderAutomat::Abort();
}

void CServiceProviderVoice::Stop() {
    ReleaseVoiceFile();
    m_bVoiceCall = false;
    CServiceProviderAutomat::Stop();
}

const AutomatStateRecord* CServiceProviderVoice::GetListenerStates() {
    return kListenerStates;
}

void CServiceProviderVoice::StateAnswerCall() {
    // Entry starts the answering; the steps after it drive m_modemCommand until it reports an end.
    if (TakeStateChanged()) {
        m_modemCommand.m_nDialMode = CModemCommand::kDialVoice;
        m_modemCommand.m_nConnectWait = 120;
        m_modemCommand.StartAnswer(GetLine(), &m_linePort);
        return;
    }
    if (IsAbortRequested()) {
        m_modemCommand.Abort();
        Finish(kResultAborted);
        return;
    }
    if (!m_modemCommand.Run()) {
        return;
    }
    if (m_modemCommand.GetResult() != 0) {
        FinishWithError(kResultNoConnection, "CServiceProviderVoice::AnswerCall: not connected");
        return;
    }
    // The caller is nobody the server knows: codes go to every waiting
    // call, outputs switch only after the password.
    m_pCall = nullptr;
    m_bVoiceCall = true;
    m_dialogue.m_bKeyPressed = false;
    m_dialogue.m_bRemoteControl = false;
    m_dialogue.m_bQueryPending = false;
    m_bQuerySpoken = false;
    m_dialogue.m_bRemoteResultPending = false;
    m_dialogue.m_bPasswordKeyed = false;
    m_dialogue.m_bCodeAccepted = false;
    m_bToneReport = false;
    m_bDeferredEntry = false;
    m_dialogue.m_nWrongCodes = 0;
    m_nAttemptBudget = 3;
    m_nPlaying = 0;
    // Zero means no guard time is running, so StateRequestSign can send its first command at once.
    m_tGuard = 0;
    m_nEvent = 0;
    ModemResultReset(m_linePort.modemHandle);
    GoState(kStateRequestSign);
}

// --- playback ----------------------------------------------------------------

void CServiceProviderVoice::StartPlayback() {
    if (m_pVoiceFile == nullptr) {
        // m_bPlaying stays false, so SendNextBlock has nothing to do.
        m_nBytesLeft = 0;
        return;
    }
    (void)std::fseek(m_pVoiceFile, 0, SEEK_SET);
    m_nBytesLeft = m_nFileLength;
    m_sPending.clear();
    m_bEndPending = false;
    m_bPlaying = true;
    // One deadline for the whole playing, not for each block.
    m_tDeadline = TimerStart(kPlayDeadlineMs);
    SendNextBlock();
}

// One block a step, never more than the port has room for: the doubled
// DLE bytes the port cannot take now go first on the next step.
void CServiceProviderVoice::SendNextBlock() {
    if (!m_bPlaying || IsAbortRequested()) {
        return;
    }
    const int serial = m_linePort.serialHandle;
    // A negative answer counts as no room; cast directly to an unsigned size it would turn into a
    // huge one.
    std::size_t room = static_cast<std::size_t>(std::max(SerSendReady(serial), 0));
    if (!m_sPending.empty()) {
        const std::size_t n = std::min(room, m_sPending.size());
        const int sent =
            n == 0 ? 0
                   : SerSendBuffer(serial, reinterpret_cast<const std::uint8_t*>(m_sPending.data()),
                                   static_cast<int>(n));
        m_sPending.erase(0, static_cast<std::size_t>(std::max(sent, 0)));
        if (!m_sPending.empty()) {
            return;
        }
        // Reached only after the whole remainder went out, so sent is positive here and no larger
        // than room.
        room -= static_cast<std::size_t>(sent);
    }
    // The file has been read to its end. The end mark waits until the remainder is out, and
    // clearing the flag keeps it from being sent twice.
    if (m_nBytesLeft == 0) {
        if (m_bEndPending) {
            m_bEndPending = false;
            SendModem(kEndOfData);
        }
        return;
    }
    // Counts raw bytes, before doubling. With room for 100, a block of 100 bytes holding 5 DLE
    // grows to 105: 100 can go now and 5 wait in m_sPending.
    const std::size_t n = std::min<std::size_t>({kMaxBlock, m_nBytesLeft, room});
    if (n == 0) {
        return;
    }
    std::string raw(n, '\0');
    const std::size_t got = std::fread(raw.data(), 1, n, m_pVoiceFile);
    // The length was measured when the file was opened, so fewer bytes mean that it shrank or
    // could not be read.
    if (got < n) {
        m_nBytesLeft = 0;
        m_bPlaying = false;
        FinishWithError(kResultFileError, "CServiceProviderVoice::SendNextBlock: short read");
        return;
    }
    std::string block = ShieldDle(reinterpret_cast<const std::uint8_t*>(raw.data()), n);
    const std::size_t now = std::min(room, block.size());
    const int sent = SerSendBuffer(serial, reinterpret_cast<const std::uint8_t*>(block.data()),
                                   static_cast<int>(now));
    // The cut may fall between the two bytes of a doubled DLE. That does no harm as long as the
    // remainder is sent before anything else.
    m_sPending = block.substr(static_cast<std::size_t>(std::max(sent, 0)));
    m_nBytesLeft -= static_cast<std::uint32_t>(n);
    if (m_nBytesLeft == 0) {
        // m_bPlaying stays true after the end mark, until the modem reports the end of the
        // playing.
        m_bEndPending = true;
        if (m_sPending.empty()) {
            m_bEndPending = false;
            SendModem(kEndOfData);
        }
    }
}

void CServiceProviderVoice::StopPlayback() {
    // A second call does nothing, so the modem is not sent another end mark after it has left data
    // mode.
    if (!m_bPlaying) {
        return;
    }
    m_nBytesLeft = 0;
    m_sPending.clear();
    m_bEndPending = false;
    m_bPlaying = false;
    SerSendFlush(m_linePort.serialHandle);
    // The calling state usually stays where it is: the modem still has to answer this with VCON or
    // OK, and IsPlayingEnd then moves the call on.
    SendModem(kEndOfData);
}

// Started after the carriage return that ends a playing, to hold back the next state's command for
// a moment.
void CServiceProviderVoice::ArmGuard() {
    m_tGuard = TimerStart(kCommandGuardMs);
}

bool CServiceProviderVoice::GuardPassed() const {
    return m_tGuard == 0 || TimerTimeout(m_tGuard) != 0;
}

void CServiceProviderVoice::TakeAttempt(std::int32_t repeatState) {
    // A budget of 3 allows three repeats across the call's states; the next failure ends it as no
    // answer.
    if (m_nAttemptBudget <= 0) {
        FinishWithError(kResultNoAnswer,
                        "CServiceProviderVoice::" + GetCurrentStateName() + ": no voice channel");
        return;
    }
    --m_nAttemptBudget;
    GoState(repeatState);
}

int CServiceProviderVoice::EntryStep(bool guarded) {
    // Returns 1 for an entry, 0 for an entry put off and -1 for an ordinary step. TakeStateChanged
    // reports a change once, so an entry that cannot be carried out yet is remembered in
    // m_bDeferredEntry; the states also set that flag themselves while a file is being prepared.
    const bool entering = TakeStateChanged() || m_bDeferredEntry;
    m_bDeferredEntry = false;
    if (!entering) {
        return -1;
    }
    if (guarded && !GuardPassed()) {
        m_bDeferredEntry = true;
        return 0;
    }
    return 1;
}

// --- events ------------------------------------------------------------------

bool CServiceProviderVoice::IsDtmfKey(std::uint32_t event) {
    return D::IsDigitKey(event) || D::IsLetterKey(event) || event == '*' || event == '#';
}

bool CServiceProviderVoice::IsHangUp(std::uint32_t event, bool busyCounts) const {
    // A busy tone counts only if the caller says so. While sending or opening voice data the
    // states pass !IsPlusSet(), so on the plus set 'b' does not end the call there.
    return event == 'h' || (event == 'b' && busyCounts);
}

bool CServiceProviderVoice::IsPlayingEnd(std::uint32_t event) const {
    // The hash set reports the end with VCON alone, the plus set with OK as well.
    return event == kVcon || (event == MODEM_RESULT_OK && IsPlusSet());
}

void CServiceProviderVoice::OnStep() {
    if (!m_bVoiceCall) {
        // While m_modemCommand runs, or without a modem, nothing is polled here. Otherwise the
        // modem is polled even outside a voice call, but its results do not become events.
        if (m_modemCommand.CanRun() || m_linePort.modemHandle == 0) {
            return;
        }
        (void)ModemPoll(m_linePort.modemHandle);
        return;
    }
    if (m_modemCommand.CanRun() || m_linePort.modemHandle == 0) {
        return;
    }
    ModemPoll(m_linePort.modemHandle);
    std::uint32_t event = ModemResult(m_linePort.modemHandle);
    // Opens a tone report, which admits one key: '/' then '5' yields 5, while a further '5'
    // without a new '/' is dropped.
    if (event == '/') {
        m_bToneReport = true;
    } else if (IsDtmfKey(event) && IsPlusSet()) {
        // The V.253 set reports a key inside a tone report only.
        if (!m_bToneReport) {
            TracePrintf("CServiceProviderVoice::OnStep: a key outside a tone report skipped\n");
            event = 0;
        }
        m_bToneReport = false;
    } else if (event != 0 && event < 0x100 && !IsDtmfKey(event) && event != 'b' && event != 'h') {
        TracePrintf("CServiceProviderVoice::OnStep: DLE event 0x%02X skipped\n",
                    static_cast<unsigned>(event));
        event = 0;
    }
    // Overwritten on each polled step, so a state has to react to an event in the step that brings
    // it.
    m_nEvent = event;
}

// The keys while the message plays or pauses.
bool CServiceProviderVoice::OnMessageKey(std::uint32_t event) {
    const CSetup* setup = Setup();
    const bool fastAndEasy = setup != nullptr && setup->m_signFastAndEasy;
    if (event == '*') {
        // Three more playings for this call, for example 3 becoming 6. The result is false because
        // the message goes on.
        m_nRepeatCount += 3;
        return false;
    }
    if (D::IsDigitKey(event) || D::IsLetterKey(event)) {
        // Digits and letters count during the message only in the fast and easy mode; otherwise
        // the listener has to press '#' first.
        if (!fastAndEasy) {
            return false;
        }
        m_dialogue.m_sCode += static_cast<char>(event);
        // The key is collected either way, but it interrupts only on the hash set. On the plus set
        // the message plays on until '#'.
        return !IsPlusSet();
    }
    return event == '#';
}

bool CServiceProviderVoice::OpenPrompt(std::int32_t number) {
    // A missing prompt and an empty one both give false, and the callers then sound a tone
    // instead.
    return OpenVoiceFile(GetEngineServices().GetSignFileName(number)) && m_nFileLength > 0;
}

// --- the states ---------------------------------------------------------------

void CServiceProviderVoice::StatePlayMessage() {
    const int entry = EntryStep(true);
    if (entry == 0) {
        return;
    }
    if (entry == 1) {
        const std::optional<bool> ready = PollPreparation();
        if (!ready) {
            // Makes the next step count as an entry again, so the preparation is polled until it
            // ends one way or the other.
            m_bDeferredEntry = true;
            return;
        }
        if (!*ready) {
            return;
        }
        // The file is often open already, from SendCall, from PollPreparation or from the previous
        // playing; StartPlayback rewinds it.
        if (m_pVoiceFile == nullptr && !OpenVoiceFile(m_sMessageFile)) {
            FinishWithError(kResultFileError, "CServiceProviderVoice::PlayMessage: no voice file");
            return;
        }
        m_bToneReport = false;
        // Registered before the command goes out, because VCON in place of CONNECT is how a
        // refused voice channel is noticed below.
        ModemSetUserPrompt(m_linePort.modemHandle, kVcon, "VCON");
        SendModem(Command("AT#VTX\r", "AT+VTX\r"));
        m_tDeadline = TimerStart(2000);
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (event == MODEM_RESULT_CONNECT) {
        GoState(kStatePlayMessageData);
        return;
    }
    // Busy is an outcome only before the first playing; later the message has already been heard
    // once.
    if (event == 'b' && m_nPlaying == 1) {
        FinishWithError(kResultBusy, "CServiceProviderVoice::PlayMessage: busy");
        return;
    }
    if (event == kVcon || (event == MODEM_RESULT_OK && IsPlusSet())) {
        TakeAttempt(kStatePlayMessage);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        // In this state an abort takes effect when the deadline passes, not in the middle of the
        // command.
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        TakeAttempt(kStatePlayMessage);
    }
}

void CServiceProviderVoice::StatePlayMessageData() {
    if (IsAbortRequested()) {
        StopPlayback();
        Finish(kResultAborted);
        return;
    }
    if (EntryStep(false) == 1) {
        m_dialogue.m_bKeyPressed = false;
        m_dialogue.m_bRemoteControl = false;
        m_dialogue.m_bQueryPending = false;
        m_dialogue.m_bRemoteResultPending = false;
        StartPlayback();
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (OnMessageKey(event)) {
        // The first playing has to run through unless partial listening is set. Stopping does not
        // change the state: m_bKeyPressed is read when the modem reports the end and then leads to
        // the code prompt.
        if (m_nPlaying >= 2 || m_bListenPartial) {
            StopPlayback();
            m_dialogue.m_bKeyPressed = true;
        }
        return;
    }
    if (IsHangUp(event, !IsPlusSet())) {
        StopPlayback();
        // Hanging up during the first playing means that the message was not heard in full, so the
        // call fails.
        if (m_nPlaying == 1 && !m_bListenPartial) {
            FinishWithError(kResultConnectionDropped,
                            "CServiceProviderVoice::PlayMessageData: hung up");
            return;
        }
        EvaluateOnHangUp();
        // With the count at its limit StateEndMessage finishes on its OK instead of playing the
        // message to a dead line.
        m_nPlaying = m_nRepeatCount;
        return;
    }
    if (IsPlayingEnd(event)) {
        // The modem has ended the playing itself, so the flag is cleared directly; StopPlayback
        // would send another end mark.
        m_bPlaying = false;
        SendModem("\r");
        ArmGuard();
        GoState(m_dialogue.m_bKeyPressed ? kStateRequestSign : kStateEndMessage);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        StopPlayback();
        FinishWithError(kResultNoConfirmation,
                        "CServiceProviderVoice::PlayMessageData: the playing did not end");
        return;
    }
    SendNextBlock();
}

void CServiceProviderVoice::StateEndMessage() {
    const int entry = EntryStep(true);
    if (entry == 0) {
        return;
    }
    if (entry == 1) {
        // VCON has no meaning for the tone command, so its text is withdrawn while this state
        // waits for OK.
        ModemSetUserPrompt(m_linePort.modemHandle, kVcon, nullptr);
        SendModem(Command("AT#VTS=[1000,0,10]\r", "AT+VTS=[1000,0,10]\r"));
        m_tDeadline = TimerStart(5000);
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (event == MODEM_RESULT_OK) {
        // With a repeat count of 3, playings 1 and 2 lead to the pause and playing 3 finishes the
        // call.
        if (m_nPlaying >= m_nRepeatCount) {
            Finish(kResultOk);
            return;
        }
        ++m_nPlaying;
        GoState(kStatePauseBetweenMessages);
        return;
    }
    // The message has been played at least once by now, so a key opens the dialogue without the
    // test for a first playing.
    if (OnMessageKey(event)) {
        GoState(kStateRequestSign);
        return;
    }
    if (IsHangUp(event, true)) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        if (m_nAttemptBudget > 0) {
            --m_nAttemptBudget;
            GoState(kStatePlayMessage);
        } else {
            GoState(kStatePauseBetweenMessages);
        }
    }
}

void CServiceProviderVoice::StatePauseBetweenMessages() {
    if (EntryStep(false) == 1) {
        ModemSetUserPrompt(m_linePort.modemHandle, kVcon, nullptr);
        m_tDeadline = TimerStart(3000);
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (OnMessageKey(event)) {
        GoState(kStateRequestSign);
        return;
    }
    // Unlike a hang-up during the first playing this is a success, because a playing has already
    // ended.
    if (IsHangUp(event, true)) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        GoState(kStatePlayMessage);
    }
}

void CServiceProviderVoice::StateRequestSign() {
    const int entry = EntryStep(true);
    if (entry == 0) {
        return;
    }
    const CSetup* setup = Setup();
    const bool fastAndEasy = setup != nullptr && setup->m_signFastAndEasy;
    const bool hasPassword = setup != nullptr && !setup->m_remoteControlPassword.empty();
    if (entry == 1) {
        if (m_dialogue.m_bQueryPending) {
            // The answer is spoken first; the entry goes on once it is ready.
            if (!m_bQuerySpoken) {
                // The entry is repeated on each step until the speech is ready; this flag keeps
                // SpeakText from starting anew each time.
                m_bQuerySpoken = true;
                // At this point m_sMessageFile holds the answer's text, put there by
                // StateInputSignCode. PollPreparation replaces it with the path of the converted
                // file.
                const std::int32_t result = SpeakText(m_sMessageFile);
                if (result != 0) {
                    FinishWithError(result, m_sPreparationError);
                    return;
                }
            }
            const std::optional<bool> ready = PollPreparation();
            if (!ready) {
                m_bDeferredEntry = true;
                return;
            }
            if (!*ready) {
                return;
            }
        }
        ModemSetUserPrompt(m_linePort.modemHandle, kVcon, "VCON");
        // In the fast and easy mode the digits keyed during the message are already part of the
        // code and have to survive.
        if (!fastAndEasy) {
            m_dialogue.m_sCode.clear();
        }
        m_dialogue.m_bCodeAwaited = true;
        // Tells StatePlaySignMessageData that a prompt is playing; StateAcknowledgeSign sets 1 for
        // its own recordings.
        m_nPlaying = 0;
        m_bToneReport = false;
        bool opened = false;
        if (m_dialogue.m_bQueryPending) {
            // The spoken answer was opened by PollPreparation and must not be closed for a prompt.
            opened = m_pVoiceFile != nullptr;
        } else {
            CloseVoiceFile();
            const std::int32_t prompt =
                m_dialogue.ChoosePrompt(GetEngineServices().IsAnyCallSignPending());
            opened = OpenPrompt(prompt);
        }
        m_dialogue.m_bCodeAccepted = false;
        if (opened) {
            SendModem(Command("AT#VTX\r", "AT+VTX\r"));
            m_tDeadline = TimerStart(2000);
        } else {
            // Without a prompt a tone asks for the code. Its OK leads straight to the input, while
            // a prompt's CONNECT leads through the playing.
            SendModem(Command("AT#VTS=[2000,0,1]\r", "AT+VTS=[2000,0,1]\r"));
            m_tDeadline = TimerStart(5000);
        }
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (event == MODEM_RESULT_OK) {
        GoState(kStateInputSignCode);
        return;
    }
    if (event == MODEM_RESULT_CONNECT) {
        GoState(kStatePlaySignMessageData);
        return;
    }
    if (event == MODEM_RESULT_RING) {
        FinishWithError(kResultIncomingCall, "CServiceProviderVoice::RequestSign: RING");
        return;
    }
    // With a remote control password set, '#' is noted here and the state goes on waiting for the
    // modem's answer to its command.
    if (event == '#' && hasPassword) {
        StopPlayback();
        m_dialogue.m_bKeyPressed = true;
        return;
    }
    if (IsHangUp(event, !IsPlusSet())) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    if (event == kVcon) {
        TakeAttempt(kStateRequestSign);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        TakeAttempt(kStateRequestSign);
    }
}

void CServiceProviderVoice::StatePlaySignMessageData() {
    if (EntryStep(false) == 1) {
        m_dialogue.m_bHashInPrompt = false;
        StartPlayback();
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (D::IsDigitKey(event)) {
        // The first digit breaks off the prompt, and digits that arrive before the modem reports
        // the end are added too: 1 and then 2 give "12".
        m_dialogue.m_sCode += static_cast<char>(event);
        StopPlayback();
        return;
    }
    if (event == '#') {
        StopPlayback();
        // '#' without any digits leaves the remote control.
        if (m_dialogue.m_sCode.empty()) {
            m_dialogue.m_bRemoteControl = false;
        }
        m_dialogue.m_bHashInPrompt = true;
        return;
    }
    if (IsHangUp(event, !IsPlusSet())) {
        // The state stays until the modem reports the end or the deadline passes; the keys
        // collected so far are judged right away.
        EvaluateOnHangUp();
        StopPlayback();
        return;
    }
    if (IsPlayingEnd(event)) {
        m_bPlaying = false;
        SendModem("\r");
        ArmGuard();
        // The spoken answer has been heard, so the dialogue returns to an ordinary prompt.
        if (m_dialogue.m_bQueryPending) {
            m_dialogue.m_bQueryPending = false;
            m_bQuerySpoken = false;
            GoState(kStateRequestSign);
        } else if (m_nPlaying == 0) {
            // '#' during the prompt asks for the next prompt instead of going on to the code
            // input.
            if (m_dialogue.m_bHashInPrompt) {
                m_dialogue.m_bKeyPressed = true;
                GoState(kStateRequestSign);
            } else {
                GoState(kStateInputSignCode);
            }
        } else if (m_dialogue.m_bCodeAccepted || m_dialogue.m_nWrongCodes >= kMaxWrongCodes) {
            Finish(kResultOk);
        } else {
            GoState(kStateRequestSign);
        }
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        StopPlayback();
        // Running out of time is no error here, unlike in StatePlayMessageData.
        Finish(IsAbortRequested() ? kResultAborted : kResultOk);
        return;
    }
    SendNextBlock();
}

void CServiceProviderVoice::StateInputSignCode() {
    if (EntryStep(false) == 1) {
        m_tDeadline = TimerStart(kCodeInputMs);
        return;
    }
    const std::uint32_t event = m_nEvent;
    std::string answer;
    // The call is null for an answered caller, so the dialogue has to cope with having none.
    switch (m_dialogue.OnInputKey(event, GetLineLabel(), m_pCall.Get(), m_receiverNumber, answer)) {
    case D::InputOutcome::Collected:
        // Each collected key restarts the wait, so the limit applies between keys and not to the
        // whole code.
        m_tDeadline = TimerStart(kCodeInputMs);
        return;
    case D::InputOutcome::Query:
        m_bQuerySpoken = false;
        // Parks the answer's text where StateRequestSign picks it up to speak it.
        m_sMessageFile = answer;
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
    if (IsHangUp(event, true)) {
        EvaluateOnHangUp();
        Finish(kResultOk);
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        // Silence ends the dialogue normally; a code is not required for the call to succeed.
        Finish(kResultOk);
    }
}

void CServiceProviderVoice::StateAcknowledgeSign() {
    const int entry = EntryStep(true);
    if (entry == 0) {
        return;
    }
    if (entry == 1) {
        ModemSetUserPrompt(m_linePort.modemHandle, kVcon, "VCON");
        // Any value but 0 makes StatePlaySignMessageData treat the end of the playing as the end
        // of an acknowledgement.
        m_nPlaying = 1;
        CloseVoiceFile();
        // Recording -2 confirms the code and -3 refuses it; without a recording two different
        // tones make the same distinction.
        if (OpenPrompt(m_dialogue.m_bCodeAccepted ? -2 : -3)) {
            SendModem(Command("AT#VTX\r", "AT+VTX\r"));
            m_tDeadline = TimerStart(1000);
        } else {
            SendModem(m_dialogue.m_bCodeAccepted
                          ? Command("AT#VTS=[2000,0,20]\r", "AT+VTS=[2000,0,20]\r")
                          : Command("AT#VTS=[400,0,20]\r", "AT+VTS=[400,0,20]\r"));
            m_tDeadline = TimerStart(5000);
        }
        return;
    }
    const std::uint32_t event = m_nEvent;
    if (event == MODEM_RESULT_OK) {
        // A refused code may be keyed again until kMaxWrongCodes is reached.
        // StatePlaySignMessageData applies the same rule after a recording, so the two must be
        // changed together.
        if (m_dialogue.m_bCodeAccepted || m_dialogue.m_nWrongCodes >= kMaxWrongCodes) {
            Finish(kResultOk);
        } else {
            GoState(kStateRequestSign);
        }
        return;
    }
    if (event == MODEM_RESULT_CONNECT) {
        GoState(kStatePlaySignMessageData);
        return;
    }
    if (IsHangUp(event, true)) {
        // No evaluation on hang-up here: this state just reports the result held in
        // m_bCodeAccepted.
        Finish(kResultOk);
        return;
    }
    if (event == kVcon) {
        TakeAttempt(kStateAcknowledgeSign);
        return;
    }
    if (TimerTimeout(m_tDeadline) != 0) {
        if (IsAbortRequested()) {
            Finish(kResultAborted);
            return;
        }
        TakeAttempt(kStateAcknowledgeSign);
    }
}

// --- codes ---------------------------------------------------------------------

bool CServiceProviderVoice::EvaluateCode() {
    return m_dialogue.EvaluateCode(GetLineLabel(), m_pCall.Get());
}

void CServiceProviderVoice::EvaluateOnHangUp() {
    m_dialogue.EvaluateOnHangUp(GetLineLabel(), m_pCall.Get());
}

std::string CServiceProviderVoice::GetLineLabel() const {
    const CLineSetup* line = FindLineSetup();
    const char* kind = "Voice";
    if (line != nullptr && line->m_tetra) {
        kind = "TETRA";
    } else if (line != nullptr && (line->m_gsm || line->m_davedez)) {
        kind = "GSM";
    }
    return FormatText("%s[%d]", kind, GetLine());
}
