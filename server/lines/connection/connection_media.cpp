// The speech, tone and fax operations of the ISDN connection: files move to
// and from the B channel in data blocks, as they are.
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "server/lines/connection/connection_capi.h"

namespace {

constexpr std::int32_t kStateSendFaxData = 205;
constexpr std::int32_t kStateWaitFaxDataSent = 206;
constexpr std::int32_t kStatePlaySpeechData = 207;
constexpr std::int32_t kStateWaitSpeechDataSent = 208;
constexpr std::int32_t kStateRecordSpeechData = 210;
constexpr std::int32_t kStateReceiveFaxData = 211;

constexpr std::uint32_t kSampleRate = 8000;
// Also keeps the sample count of PlayTone in 32 bits: 8000 * 60000 is 480,000,000.
constexpr int kMaxToneMs = 60000;

// G.711 A-law of a 16-bit linear sample.
std::uint8_t LinearToALaw(int sample) {
    // Example: 1000 shifts down to 125; 125 >> 5 is 3, two bits long, so the exponent is 2 and the
    // mantissa 15. That gives 0x2F, 0xAF with the sign bit, and 0xFA after the XOR.
    int sign = 0x80;
    if (sample < 0) {
        sign = 0;
        // The extra -1 maps -1 to 0 and -32768 to 32767, so both signs share one magnitude range.
        sample = -sample - 1;
    }
    sample >>= 3; // 13-bit magnitude
    if (sample > 0xFFF) {
        // Holds the exponent to 7 at most; a larger one would run into the sign bit.
        sample = 0xFFF;
    }
    int exponent = 0;
    for (int v = sample >> 5; v != 0; v >>= 1) {
        ++exponent;
    }
    // Exponent 0 has the same step width as exponent 1, so it shifts by 1 as well, not by 0.
    const int mantissa = exponent == 0 ? (sample >> 1) & 0x0F : (sample >> exponent) & 0x0F;
    const int code = (exponent << 4) | mantissa;
    // A-law inverts every other bit on the line; a sample of 0 leaves as 0xD5.
    return static_cast<std::uint8_t>((code | sign) ^ 0x55);
}

// The B channel carries each byte with its bits in transmission order.
std::uint8_t ReverseBits(std::uint8_t b) {
    // Swaps the nibbles, then the bit pairs, then neighbouring bits: 0xD5 becomes 0x5D, 0x57 and
    // at last 0xAB.
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

} // namespace

// The state tables need plain function pointers, and this friend struct gives them a way to the
// private handlers. The downcast holds only while these tables are started on a CConnectionCAPI.
struct ConnectionMediaStates {
    static CConnectionCAPI& Of(CAutomat& a) { return static_cast<CConnectionCAPI&>(a); }
    static void SendFaxData(CAutomat& a) { Of(a).StateSendData(true); }
    static void PlaySpeechData(CAutomat& a) { Of(a).StateSendData(false); }
    static void WaitDataSent(CAutomat& a) { Of(a).StateWaitDataSent(); }
    static void RecordSpeechData(CAutomat& a) { Of(a).StateReceiveData(false); }
    static void ReceiveFaxData(CAutomat& a) { Of(a).StateReceiveData(true); }
};

namespace {

constexpr AutomatStateRecord kSendFaxStates[] = {
    {kStateSendFaxData, &ConnectionMediaStates::SendFaxData, "SendFaxData"},
    {kStateWaitFaxDataSent, &ConnectionMediaStates::WaitDataSent, "WaitFaxDataSent"},
    kAutomatEndState};
// The first state re-enters itself once for each further file of the play list; the second runs
// only after the last file.
constexpr AutomatStateRecord kPlaySpeechStates[] = {
    {kStatePlaySpeechData, &ConnectionMediaStates::PlaySpeechData, "PlaySpeechData"},
    {kStateWaitSpeechDataSent, &ConnectionMediaStates::WaitDataSent, "WaitSpeechDataSent"},
    kAutomatEndState};
constexpr AutomatStateRecord kRecordSpeechStates[] = {
    {kStateRecordSpeechData, &ConnectionMediaStates::RecordSpeechData, "RecordSpeechData"},
    kAutomatEndState};
constexpr AutomatStateRecord kReceiveFaxStates[] = {
    {kStateReceiveFaxData, &ConnectionMediaStates::ReceiveFaxData, "ReceiveFaxData"},
    kAutomatEndState};

} // namespace

// Only the last four characters count, in either case: "a.sff" gives ".SFF" and so 0. A shorter
// name is compared whole, matches nothing and ends as 1, like an unlisted extension.
std::int32_t FaxFileFormat(const std::string& fileName) {
    std::string extension = fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : fileName;
    for (char& c : extension) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (extension == ".FAX") {
        return -1;
    }
    if (extension == ".SFF") {
        return 0;
    }
    if (extension == ".PCX") {
        return 2;
    }
    if (extension == ".DCX") {
        return 3;
    }
    if (extension == ".TIF") {
        return 4;
    }
    if (extension == ".TXT") {
        return 5;
    }
    return 1;
}

// ------------------------------------------------------------ operations

bool CConnectionCAPI::RecordSpeech(const std::string& file, int seconds, std::intptr_t) {
    m_bMediaStop = false;
    if (!m_recordFile.CreateForWriting(file)) {
        m_capi.Log("CConnectionCAPI::RecordSpeech: cannot create the record file");
        return false;
    }
    // Zero or negative seconds set no length limit; the timer is stopped so that one left from an
    // earlier recording cannot end this one.
    if (seconds > 0) {
        m_recordTimeout.Start(static_cast<std::uint32_t>(seconds) * 1000u);
    } else {
        m_recordTimeout.Stop();
    }
    SetConnectionState(kConnStateRecording);
    StartSequence("RecordSpeech", kRecordSpeechStates);
    return true;
}

bool CConnectionCAPI::PlaySpeech(const std::string& file) {
    return PlaySpeechList({file});
}

bool CConnectionCAPI::PlaySpeechList(const std::vector<std::string>& files) {
    m_bMediaStop = false;
    // The files are opened one at a time by StateSendData, so a missing file shows up in the
    // outcome of the sequence, not in the result of this call. The new list replaces whatever an
    // earlier run left over.
    m_playList = files;
    SetConnectionState(kConnStatePlaying);
    StartSequence("PlaySpeech", kPlaySpeechStates);
    return true;
}

bool CConnectionCAPI::PlayTone(int frequency, int milliseconds) {
    m_bMediaStop = false;
    // A tone must stay below half the sample rate, 4000 Hz, or its samples would describe a lower
    // frequency.
    if (!IsB3Up() || frequency <= 0 || frequency >= static_cast<int>(kSampleRate / 2) ||
        milliseconds <= 0 || milliseconds > kMaxToneMs) {
        return false;
    }
    // One byte per sample, 8 per millisecond: 250 ms make 2000 bytes.
    const std::uint32_t count = kSampleRate * static_cast<std::uint32_t>(milliseconds) / 1000u;
    std::vector<std::uint8_t> samples(count);
    constexpr double kTwoPi = 6.283185307179586;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The peak of 16000 is about half of the 16-bit range. The leading double keeps the whole
        // product in floating point, so a long tone does not overflow.
        const double value = 16000.0 * std::sin(kTwoPi * frequency * i / kSampleRate);
        samples[i] = ReverseBits(LinearToALaw(static_cast<int>(std::lround(value))));
    }
    // Speech blocks; what does not fit the 7 blocks in flight leaves with
    // the following polls of the data channel.
    SendData(samples.data(), count);
    return true;
}

bool CConnectionCAPI::StopMedia() {
    // A running send or receive step sees this flag on its next turn and finishes with kConnOk. It
    // stays set until the next media operation or ClearMediaStop clears it.
    m_bMediaStop = true;
    m_capi.ResetB3();
    KeepReceivedData(false);
    m_recordFile.Close();
    m_playList.clear();
    m_playFile.Close();
    return true;
}

bool CConnectionCAPI::PrepareFax(const std::string& file, const std::string& stationId,
                                 const std::string& headLine) {
    const std::int32_t format = FaxFileFormat(file);
    // Must come before the cast below, which would turn -1 into a huge format number; the earlier
    // format stays in place.
    if (format < 0) {
        return false;
    }
    m_nFaxFileFormat = static_cast<std::uint32_t>(format);
    m_capi.SetFaxParameters(stationId, headLine, m_nFaxFileFormat);
    return true;
}

bool CConnectionCAPI::SendFax(const std::string& file) {
    m_bMediaStop = false;
    // Only the file name is set here; station id, headline and format are those last handed over
    // by PrepareFax.
    m_playList = {file};
    SetConnectionState(kConnStateSendingFax);
    StartSequence("SendFax", kSendFaxStates);
    return true;
}

bool CConnectionCAPI::ClearMediaStop(std::intptr_t) {
    m_bMediaStop = false;
    return false;
}

bool CConnectionCAPI::ReceiveFax(const std::string& file) {
    m_bMediaStop = false;
    if (!m_recordFile.CreateForWriting(file)) {
        m_capi.Log("CConnectionCAPI::ReceiveFax: cannot create the fax file");
        return false;
    }
    m_recordTimeout.Start(kMediaTimeoutMs);
    SetConnectionState(kConnStateReceivingFax);
    StartSequence("ReceiveFax", kReceiveFaxStates);
    return true;
}

// ---------------------------------------------------------------- states

void CConnectionCAPI::StateSendData(bool fax) {
    // Runs once per entry into the state, thus once per file, and takes the next name off the
    // list. An empty list counts as success.
    if (TakeStateChanged()) {
        if (m_playList.empty()) {
            FinishWith(kConnStateConnected, kConnOk);
            return;
        }
        const std::string name = m_playList.front();
        m_playList.erase(m_playList.begin());
        if (!m_playFile.OpenForReading(name)) {
            m_capi.Log("CConnectionCAPI::StateSendData: cannot open the file to send");
            FinishWith(kConnStateConnected, kConnUnknownError);
            return;
        }
        m_mediaTimeout.Start(kMediaTimeoutMs);
    }
    // StopMedia has already closed the play file, so this check must precede the read, which would
    // otherwise report an error.
    if (m_bMediaStop) {
        FinishWith(kConnStateConnected, kConnOk);
        return;
    }
    bool atEnd = false;
    // At most one block leaves per step. With 7 blocks unconfirmed nothing is read, and the file
    // position waits for a later step.
    if (IsB3Up() && m_capi.m_nSendOutstanding < kMaxOutstanding) {
        std::vector<std::uint8_t> block(m_nDataBlockSize);
        const long n = m_playFile.Read(block.data(), m_nDataBlockSize);
        if (n < 0) {
            m_capi.Log("CConnectionCAPI::StateSendData: the file cannot be read");
            m_playFile.Close();
            FinishWith(kConnStateConnected, kConnUnknownError);
            return;
        }
        // A short block marks the end: with 2048-byte blocks, 5000 bytes go as 2048, 2048 and 904.
        // A file of exactly 4096 bytes needs a third read, which returns 0.
        atEnd = static_cast<std::uint32_t>(n) < m_nDataBlockSize;
        block.resize(static_cast<std::size_t>(n));
        if (!m_capi.SendDataB3(std::move(block))) {
            m_capi.Log("CConnectionCAPI::StateSendData: block not taken");
            m_playFile.Close();
            FinishWith(kConnStateConnected, kConnUnknownError);
            return;
        }
    }
    if (atEnd) {
        m_playFile.Close();
        if (fax) {
            GoState(kStateWaitFaxDataSent);
        } else if (!m_playList.empty()) {
            // Entering the same state again sets off the opening of the next file, and with it a
            // fresh media timeout.
            GoState(kStatePlaySpeechData);
        } else {
            GoState(kStateWaitSpeechDataSent);
        }
        return;
    }
    // A lost call is tested before an abort, so when both hold the outcome is kConnDropped and the
    // line state idle.
    if (m_capi.IsIdle()) {
        m_playFile.Close();
        FinishWith(kConnStateIdle, kConnDropped);
    } else if (IsAbortRequested()) {
        m_playFile.Close();
        FinishWith(kConnStateConnected, kConnAborted);
    } else if (m_mediaTimeout.IsExpired()) {
        // The timeout covers one file, 480 seconds, and gives up the whole call, unlike the one in
        // StateReceiveData.
        StopMedia();
        (void)m_capi.Disconnect();
        FinishWith(kConnStateIdle, kConnTransmissionTimeout);
    }
}

void CConnectionCAPI::StateWaitDataSent() {
    // Pumping first lets confirmations that have arrived lower the count tested next.
    m_capi.PumpMessages();
    if (m_capi.m_nSendOutstanding == 0) {
        FinishWith(kConnStateConnected, kConnOk);
    } else if (IsAbortRequested()) {
        FinishWith(kConnStateConnected, kConnAborted);
    }
}

void CConnectionCAPI::StateReceiveData(bool fax) {
    if (TakeStateChanged()) {
        KeepReceivedData(true);
    }
    // Must precede the writing: StopMedia has closed the record file, and a write to it would end
    // the sequence with an error instead of kConnOk.
    if (m_bMediaStop) {
        FinishWith(kConnStateConnected, kConnOk);
        return;
    }
    // Every waiting block, before anything pumps: the ring holds only 7.
    while (std::optional<std::vector<std::uint8_t>> block = m_capi.TakeReceivedBlock()) {
        if (!m_recordFile.Write(block->data(), block->size())) {
            m_capi.Log("CConnectionCAPI::StateReceiveData: the file cannot be written");
            StopMedia();
            FinishWith(kConnStateConnected, kConnUnknownError);
            return;
        }
    }
    // Tested only after the waiting blocks are written, so data that came in just before the call
    // ended still reaches the file.
    if (m_capi.IsIdle()) {
        m_recordFile.Close();
        // A received fax is whole only when its B3 connection ended normally.
        const bool whole = fax && m_capi.m_nB3OrLocalReason == 0;
        if (fax && !whole) {
            m_capi.Log("CConnectionCAPI::StateReceiveData: fax cut off, %s",
                       GetStatusText().c_str());
        }
        // For speech, whole is false by definition, so a call that ends during a recording gives
        // kConnDropped even though the file keeps what was recorded.
        FinishWith(kConnStateIdle, whole ? kConnOk : kConnDropped);
    } else if (IsAbortRequested()) {
        m_recordFile.Close();
        FinishWith(kConnStateConnected, kConnAborted);
    } else if (m_recordTimeout.IsExpired()) {
        // For speech this is the requested length, for a fax 480 seconds. The call itself is not
        // disconnected here, so the state goes back to connected.
        StopMedia();
        FinishWith(kConnStateConnected, kConnReceivingTimeout);
    }
}
