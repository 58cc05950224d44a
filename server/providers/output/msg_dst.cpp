// The message output destination: files with their lock, size limit and
// name expansion; serial and parallel ports through Tambrel, written in
// pieces so that no call waits for a device.
#include "server/providers/output/msg_dst.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file_trim.h"
#include "base/files.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "comm/tambrel.h"
#include "script/value_storage.h"
#include "server/lines/espa444.h"

namespace {

// Indexed by the parity setting: 0 gives 'N', 2 gives 'O'. OpenSerialPort checks the index against
// kParityCount first.
constexpr char kParities[] = "NEOMS";
constexpr std::int32_t kParityCount = 5;
// ParState: 1 I/O error, 2 time-out, 4 not selected, 8 out of paper.
constexpr int kParallelIoError = 1;
constexpr int kParallelTimeout = 2;
// Before a write all four bits must be clear. After it, "not selected" (4) no longer counts: a
// state of 4 passes then, while 8 still fails.
constexpr int kParallelNotReady = 1 | 2 | 4 | 8;
constexpr int kParallelWriteErrors = kParallelIoError | kParallelTimeout | 8;

// Code points of a UTF-8 text, and the length in bytes of its first `count`.
std::size_t CountCharacters(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts each character
    // once, so "é" with its two bytes is one.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Gives the offset at which the character after the first `count` begins, so a cut there splits
// none. For "aéb" and 2 the result is 3; a text with no more than `count` characters gives its
// full size.
std::size_t BytesOfFirstCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

// Goes on after a partial write or an interrupting signal. On failure errno is still that of the
// write, and part of the bytes may already be in the file.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The size of the buffer is the amount wanted. A file that ends sooner is no error: the buffer
// shrinks to what was read, so callers must use its size afterwards.
bool ReadAll(int fd, std::vector<std::uint8_t>& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            buffer.resize(done);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The folder part of a path as it stands ("" for a bare name).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A path ending in "/" gives an empty name, which DeleteFile and ExpandFileName both refuse.
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `relative` opened beneath the folder `base`: no link followed, no ".."
// above it (the kernel refuses with ELOOP or EXDEV).
int OpenBeneath(int base, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
    // Unlike open, openat2 rejects a nonzero mode with EINVAL when no file may be created, so the
    // mode is passed with O_CREAT only.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR) {
            return static_cast<int>(fd);
        }
    }
}

int OpenFolder(const std::string& folder) {
    // O_PATH gives a handle that serves just as a starting point for openat2 and unlinkat; it
    // needs no read permission on the folder. An empty name means the current folder.
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

void CMsgDst::SerialPortHandle::Close() {
    // 0 stands for no handle, so closing twice does no harm.
    if (handle != 0) {
        SerClose(handle);
        handle = 0;
    }
}

CMsgDst::~CMsgDst() {
    Close();
}

// --- open and close -----------------------------------------------------------

bool CMsgDst::Open() {
    ClearFault();
    if (m_nKind == kKindFile) {
        return OpenFile();
    }
    // Port numbers from kFirstParallelPort up are printer ports, those below it serial ones.
    if (m_nPort >= kFirstParallelPort) {
        return OpenParallelPort();
    }
    return OpenSerialPort();
}

bool CMsgDst::OpenFile() {
    // Write sets the effective name before it opens. An Open with no write before it falls back to
    // the configured name, without expansion.
    if (m_sEffectiveFileName.empty()) {
        m_sEffectiveFileName = m_sFileName;
    }
    platform::UniqueFd fd = OpenFileDescriptor(O_RDWR | O_NOCTTY);
    // Creation is tried only when the file is missing. Other refusals, such as EACCES, are
    // reported as the first attempt met them.
    if (!fd && errno == ENOENT) {
        fd = OpenFileDescriptor(O_RDWR | O_CREAT | O_NOCTTY);
    }
    if (!fd) {
        // errno is copied first because building the message may change it.
        const int error = errno;
        return Fail(MsgDstFault::OpenFailed, error,
                    FormatText("CMsgDst::Open: \"%s\" does not open: %s",
                               m_sEffectiveFileName.c_str(), std::strerror(error)));
    }
    // Other writers that lock stay out while the file is open; readers do not.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return Fail(MsgDstFault::OpenFailed, error,
                    FormatText("CMsgDst::Open: \"%s\" is being written by another writer",
                               m_sEffectiveFileName.c_str()));
    }
    (void)::lseek(fd.Get(), 0, SEEK_END);
    // The member takes over the descriptor only once the lock is held, so an open m_file always
    // implies the lock. Closing it releases the lock.
    m_file = std::move(fd);
    return true;
}

platform::UniqueFd CMsgDst::OpenFileDescriptor(int flags) {
    // Without a base folder the name is used as it stands. With one it is resolved beneath that
    // folder, and an absolute name is refused by RESOLVE_BENEATH.
    if (m_sBaseFolder.empty()) {
        return platform::UniqueFd(::open(m_sEffectiveFileName.c_str(), flags | O_CLOEXEC, 0644));
    }
    const platform::UniqueFd folder(OpenFolder(m_sBaseFolder));
    if (!folder) {
        return platform::UniqueFd();
    }
    return platform::UniqueFd(OpenBeneath(folder.Get(), m_sEffectiveFileName, flags, 0644));
}

bool CMsgDst::DeleteFile() {
    ClearFault();
    Close();
    // The name of the last write or open is removed, or the configured one when there was none.
    // Close comes first, so the lock and the descriptor are gone by then.
    const std::string name = m_sEffectiveFileName.empty() ? m_sFileName : m_sEffectiveFileName;
    int result = -1;
    if (m_sBaseFolder.empty()) {
        result = ::unlink(name.c_str());
    } else {
        // The folder the file stands in is reached beneath the base folder;
        // the name itself is removed there, a link as a link.
        const std::string folderPart = FolderOf(name);
        const std::string last = NameOf(name);
        const platform::UniqueFd base(OpenFolder(m_sBaseFolder));
        platform::UniqueFd folder;
        if (base && !folderPart.empty()) {
            folder.Reset(OpenBeneath(base.Get(), folderPart, O_PATH | O_DIRECTORY, 0));
        }
        // For "a/b.txt" the folder "a" is opened beneath the base and "b.txt" removed in it; a
        // bare name is removed in the base itself. When the folder does not open, `result` stays
        // -1 and the failure is reported below.
        const int at = folderPart.empty() ? base.Get() : folder.Get();
        // These names stand for no file entry, so they are refused with EINVAL before any removal
        // is tried.
        if (last.empty() || last == "." || last == "..") {
            errno = EINVAL;
        } else if (at >= 0) {
            result = ::unlinkat(at, last.c_str(), 0);
        }
    }
    if (result != 0) {
        const int error = errno;
        return Fail(MsgDstFault::FileError, error,
                    FormatText("CMsgDst::DeleteFile: \"%s\" is not removed: %s", name.c_str(),
                               std::strerror(error)));
    }
    return true;
}

bool CMsgDst::OpenParallelPort() {
    const int port = ParallelPortNumber();
    if (port < 1 || port > kParallelPorts) {
        return Fail(MsgDstFault::OpenFailed, ENODEV,
                    FormatText("CMsgDst::Open: port %d is no printer port", m_nPort));
    }
    std::uint32_t flags = 0;
    const int handle = ParOpen(port, &flags);
    if (handle == 0 || (flags & TAMBREL_FLAG_ERRORS) != 0) {
        // A port that is already open is reported as EBUSY; every other failure counts as a
        // missing device.
        const int error = (flags & TAMBREL_FLAG_ALREADY_OPEN) != 0 ? EBUSY : ENODEV;
        return Fail(MsgDstFault::OpenFailed, error,
                    FormatText("CMsgDst::Open: LPT%d does not open (0x%X)", port, flags));
    }
    m_printerPort = handle;
    return true;
}

bool CMsgDst::OpenSerialPort() {
    // The parity must be in range before it indexes kParities further down.
    if (m_nPort < 0 || m_nParity < 0 || m_nParity >= kParityCount) {
        return Fail(MsgDstFault::OpenFailed, EINVAL,
                    FormatText("CMsgDst::Open: port %d with parity %d is no serial port", m_nPort,
                               m_nParity));
    }
    SerParams params{};
    InitSerParams(params);
    // The setting counts from 0 and Tambrel from 1: m_nPort 0 opens COM1.
    params.port = static_cast<std::uint16_t>(m_nPort + 1);
    params.baud = static_cast<std::uint32_t>(m_nBaudRate);
    params.dataBits = static_cast<std::int8_t>(m_nDataBits);
    params.parity = kParities[m_nParity];
    params.stopBits = static_cast<std::int8_t>(m_nStopBits);
    params.handshake = static_cast<std::int8_t>(m_nHandshake);
    std::uint32_t flags = 0;
    const int handle = SerOpen(&params, &flags);
    if (handle == 0 || (flags & TAMBREL_FLAG_ERRORS) != 0) {
        // m_serialPort does not own the handle yet, so one that came with error flags has to be
        // closed here.
        if (handle != 0) {
            SerClose(handle);
        }
        const int error = (flags & TAMBREL_FLAG_ALREADY_OPEN) != 0 ? EBUSY : ENODEV;
        return Fail(MsgDstFault::OpenFailed, error,
                    FormatText("CMsgDst::Open: COM%d does not open (0x%X)", m_nPort + 1, flags));
    }
    m_serialPort.handle = handle;
    (void)SerControl(handle, SER_CONTROL_DTR_ON);
    return true;
}

bool CMsgDst::IsOpen() {
    return m_serialPort.handle != 0 || m_file.IsValid() || m_printerPort != 0;
}

void CMsgDst::Close() {
    // Unsent bytes are dropped and the failed mark goes with them. The recorded fault is left
    // alone, so its text can still be read after a close.
    ClearPending();
    m_serialPort.Close();
    m_file.Reset();
    if (m_printerPort != 0) {
        ParClose(m_printerPort);
        m_printerPort = 0;
    }
}

// --- writing --------------------------------------------------------------------

bool CMsgDst::WriteLine(std::string_view text, const MsgDstSource* source, void* reserved) {
    // Text and line end go out in a single Write. With m_bInsertAtStart two writes would put the
    // line end in front of the text.
    std::string line(text);
    line += "\r\n";
    return Write(line.data(), line.size(), source, reserved);
}

bool CMsgDst::Write(const void* bytes, std::size_t length, const MsgDstSource* source,
                    void* /*reserved*/) {
    ClearFault();
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    if (m_nKind == kKindFile) {
        // The name is worked out anew for each write because it may depend on the source. If the
        // expansion is refused, the earlier name returns, since a file still open belongs to it.
        const std::string before = m_sEffectiveFileName;
        m_sEffectiveFileName = m_sFileName;
        if (source != nullptr && m_pValueStorage != nullptr && !ExpandFileName(*source)) {
            m_sEffectiveFileName = before;
            return false;
        }
        // A different name closes the old file and releases its lock; the open below then takes
        // the new one.
        if (m_sEffectiveFileName != before) {
            Close();
        }
    }
    if (!IsOpen()) {
        (void)Open();
    }
    // The handle that is open decides the way, so the result of Open is not needed here.
    if (m_serialPort.handle != 0) {
        return WriteSerial(data, length);
    }
    if (m_file) {
        return WriteFile(data, length);
    }
    if (m_printerPort != 0) {
        return WriteParallel(data, length);
    }
    // A fault set by Open says more than NotOpen and is kept; NotOpen is reported only when no
    // reason was recorded.
    if (m_lastFault == MsgDstFault::None) {
        return Fail(MsgDstFault::NotOpen, ENODEV, "CMsgDst::Write: nothing is open");
    }
    return false;
}

bool CMsgDst::ExpandFileName(const MsgDstSource& source) {
    CDataValueStorage& store = *m_pValueStorage;
    // Held to the end of the function: $MSGSRC is set twice and three expansions depend on it, so
    // no other holder of the lock may change it in between.
    ScopedLock lock(store.GetEvaluationLock());
    // The folder is what the configured name gives without the source.
    store.SetVariable("$MSGSRC", "");
    std::string folder = FolderOf(m_sFileName);
    store.ExpandText(folder, false, 1, ScriptMode::SideEffectFree);
    // The source text is itself expanded while $MSGSRC is still empty, so a reference to that
    // variable inside it yields nothing.
    std::string sourceText = source.messageSource;
    store.ExpandText(sourceText, false, 1, ScriptMode::SideEffectFree);
    store.SetVariable("$MSGSRC", sourceText);
    std::string expanded = m_sFileName;
    store.ExpandText(expanded, false, 1, ScriptMode::SideEffectFree);
    const std::string name = NameOf(expanded);
    // The source may change the file name but not the folder. With the folder "/log", an expansion
    // to "/log/a/b.txt" has the folder "/log/a" and is refused; "/log/.." has the right folder but
    // fails the test of the name.
    if (FolderOf(expanded) != folder || name.empty() || name == "." || name == "..") {
        return Fail(MsgDstFault::NameOutsideFolder, EACCES,
                    FormatText("CMsgDst::Write: the file name \"%s\" leaves the folder \"%s\"",
                               expanded.c_str(), folder.c_str()));
    }
    m_sEffectiveFileName = expanded;
    return true;
}

bool CMsgDst::WriteFile(const std::uint8_t* bytes, std::size_t length) {
    const int fd = m_file.Get();
    // Shared end of the failing steps: errno is saved before the reset can change it, and the file
    // is closed, so the next Write opens and locks it again.
    const auto fileError = [this](const char* what) {
        const int error = errno;
        const std::string name = m_sEffectiveFileName;
        m_file.Reset();
        return Fail(MsgDstFault::FileError, error,
                    FormatText("CMsgDst::Write: %s \"%s\" failed: %s", what, name.c_str(),
                               std::strerror(error)));
    };
    if (m_bInsertAtStart) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return fileError("reading the size of");
        }
        // Inserting in front means rewriting the file, so its whole old content is held in memory
        // meanwhile.
        std::vector<std::uint8_t> old(static_cast<std::size_t>(info.st_size));
        if (::lseek(fd, 0, SEEK_SET) < 0 || !ReadAll(fd, old)) {
            return fileError("reading");
        }
        // The oldest text stands at the end, so the cut to the maximum is there:
        // a new text at or above the maximum keeps its own start and nothing old.
        std::size_t written = length;
        std::size_t keep = old.size();
        // 0 means no limit. With a maximum of 100 and 90 old bytes, a new text of 30 is written
        // whole and 70 old bytes stay; a text of 130 is cut to its first 100 and nothing old
        // stays.
        if (m_nMaxSize != 0 && length + old.size() > m_nMaxSize) {
            written = std::min<std::size_t>(length, m_nMaxSize);
            keep = m_nMaxSize - written;
        }
        // New text first, then the old bytes kept. ftruncate removes what is left behind them when
        // the file was longer than the result.
        if (::lseek(fd, 0, SEEK_SET) < 0 || !WriteAll(fd, bytes, written) ||
            !WriteAll(fd, old.data(), keep) ||
            ::ftruncate(fd, static_cast<off_t>(written + keep)) != 0) {
            return fileError("writing");
        }
    } else if (!WriteAll(fd, bytes, length)) {
        return fileError("writing");
    }
    // Appended text: the oldest stands at the start, where the trim cuts. The
    // trim reopens this very file through its descriptor while the lock is
    // still held, so no other writer slips in and no renamed path is cut.
    if (m_nMaxSize != 0 && !m_bInsertAtStart &&
        !TrimFileToSize(FormatText("/proc/self/fd/%d", fd), m_nMaxSize)) {
        const int error = errno;
        m_file.Reset();
        return Fail(MsgDstFault::FileError, error,
                    FormatText("CMsgDst::Write: trimming \"%s\" failed: %s",
                               m_sEffectiveFileName.c_str(), std::strerror(error)));
    }
    // A size limit closes the file even without m_bCloseAfterWrite. This descriptor's offset does
    // not follow a trim made through another one; opening again seeks to the new end.
    if (m_bCloseAfterWrite || m_nMaxSize != 0) {
        m_file.Reset();
    }
    return true;
}

bool CMsgDst::WriteSerial(const std::uint8_t* bytes, std::size_t length) {
    // Tested before the bytes are queued, so a refused write adds nothing and can be repeated
    // later. Bytes already waiting stay.
    if ((SerState(m_serialPort.handle) & SER_STATE_OUTPUT_HELD) != 0) {
        return Fail(MsgDstFault::FlowHeld, EAGAIN,
                    FormatText("CMsgDst::Write: the output of COM%d is held", m_nPort + 1));
    }
    // New bytes join those still waiting, which keeps successive writes in order. True means
    // queued; IsSendDone tells when they are out.
    m_pending.insert(m_pending.end(), bytes, bytes + length);
    SendSerialPending();
    return true;
}

bool CMsgDst::WriteParallel(const std::uint8_t* bytes, std::size_t length) {
    const int port = ParallelPortNumber();
    // The first read clears what earlier writes left; the second is the printer now.
    (void)ReadParallelState(m_printerPort);
    const int state = ReadParallelState(m_printerPort);
    if ((state & kParallelNotReady) != 0) {
        return Fail(MsgDstFault::PrinterNotReady, EIO,
                    FormatText("CMsgDst::Write: the printer on LPT%d is not ready (state 0x%X)",
                               port, state));
    }
    // A new write replaces what an earlier one left unsent and gets a deadline of its own. To keep
    // the earlier bytes, wait for IsSendDone first.
    ClearPending();
    m_pending.assign(bytes, bytes + length);
    m_parallelDeadline = TimerStart(kParallelWriteMs);
    SendParallelPending();
    // The first piece has been tried by now. True means no failure so far; a later one shows up
    // through IsSendDone and the recorded fault.
    return !m_bSendFailed;
}

// Asking also drives the sending: each call passes on what the port takes next, so the owner must
// keep calling until the answer is true or a fault is recorded.
bool CMsgDst::IsSendDone() {
    if (m_serialPort.handle != 0) {
        SendSerialPending();
        // No pending bytes means only that Tambrel has taken them; SerSendDone adds that its own
        // output is finished.
        return PendingBytes() == 0 && SerSendDone(m_serialPort.handle) != 0;
    }
    if (m_printerPort != 0 || !m_pending.empty()) {
        SendParallelPending();
        return !m_bSendFailed && PendingBytes() == 0;
    }
    // Files are written completely within Write, and a printer port may have closed itself after
    // its last piece, so only the failed mark counts here.
    return !m_bSendFailed;
}

void CMsgDst::SendSerialPending() {
    const std::size_t waiting = PendingBytes();
    if (waiting == 0) {
        return;
    }
    const int room = SerSendReady(m_serialPort.handle);
    if (room <= 0) {
        return;
    }
    // Never offers more than there is room for: with 500 bytes waiting and room for 200, 200 go
    // now and 300 wait for a later call.
    const int count =
        static_cast<int>(std::min<std::size_t>(waiting, static_cast<std::size_t>(room)));
    const int queued = SerSendBuffer(m_serialPort.handle, m_pending.data() + m_pendingSent, count);
    // A negative result counts as nothing sent, so the same bytes are offered again next time.
    m_pendingSent += static_cast<std::size_t>(std::max(queued, 0));
    if (PendingBytes() == 0) {
        ClearPending();
    }
}

void CMsgDst::SendParallelPending() {
    // A failure stops all further sending until ClearPending. m_pending is emptied only after the
    // final state check, so bytes that are all sent but still stored mean that check is due.
    if (m_bSendFailed || m_printerPort == 0 || m_pending.empty()) {
        return;
    }
    const int port = ParallelPortNumber();
    const std::size_t waiting = PendingBytes();
    if (waiting > 0) {
        // The deadline applies only while bytes are waiting, and it covers the whole write, not
        // each piece.
        if (TimerTimeout(m_parallelDeadline) != 0) {
            m_bSendFailed = true;
            (void)Fail(MsgDstFault::PrinterFailed, ETIMEDOUT,
                       FormatText("CMsgDst::Write: LPT%d took %zu of %zu bytes within %u ms", port,
                                  m_pendingSent, m_pending.size(), kParallelWriteMs));
            return;
        }
        const int count = static_cast<int>(std::min(waiting, kParallelPieceBytes));
        const int sent = ParSendBuffer(m_printerPort, m_pending.data() + m_pendingSent, count);
        m_pendingSent += static_cast<std::size_t>(std::max(sent, 0));
        // Taking less than the piece is a failure here, whereas on a serial port the rest simply
        // waits.
        if (sent < count) {
            m_bSendFailed = true;
            (void)Fail(
                MsgDstFault::PrinterFailed, EIO,
                FormatText("CMsgDst::Write: the printer on LPT%d refused a byte (state 0x%X)", port,
                           ReadParallelState(m_printerPort)));
            return;
        }
        // One piece per call keeps each call short. After the last piece the code goes straight on
        // to the state check.
        if (PendingBytes() > 0) {
            return;
        }
    }
    const int state = ReadParallelState(m_printerPort);
    if ((state & kParallelWriteErrors) != 0) {
        m_bSendFailed = true;
        (void)Fail(MsgDstFault::PrinterFailed, EIO,
                   FormatText("CMsgDst::Write: the printer on LPT%d reports 0x%X after the write",
                              port, state));
        return;
    }
    m_pending.clear();
    m_pendingSent = 0;
    // Reached only when all bytes were taken and the state shows no write error, so closing cannot
    // drop unsent bytes.
    if (m_bCloseAfterWrite) {
        Close();
    }
}

void CMsgDst::ClearPending() {
    m_pending.clear();
    m_pendingSent = 0;
    m_parallelDeadline = 0;
    m_bSendFailed = false;
}

int CMsgDst::ReadParallelState(int parallelPort) {
    return ParState(parallelPort);
}

// Returns false in every case, so a caller can record the fault and leave in one statement.
bool CMsgDst::Fail(MsgDstFault fault, int systemError, std::string text) {
    m_lastFault = fault;
    m_lastSystemError = systemError;
    m_lastErrorText = std::move(text);
    return false;
}

void CMsgDst::ClearFault() {
    m_lastFault = MsgDstFault::None;
    m_lastSystemError = 0;
    m_lastErrorText.clear();
}

// --- description and the list ---------------------------------------------------

std::string CMsgDst::GetDescription(bool tabSeparator) const {
    if (m_nKind == kKindPort) {
        if (m_nPort >= kFirstParallelPort) {
            // The first printer port shows as LPT1, and serial port 0 as COM1.
            return m_sName + FormatText(" LPT%d:", m_nPort - kFirstParallelPort + 1);
        }
        return m_sName +
               FormatText(" COM%d: %ld baud", m_nPort + 1, static_cast<long>(m_nBaudRate));
    }
    std::string text = m_sName + (tabSeparator ? "\t" : "=");
    // Cuts by characters, not bytes, so a name with umlauts stays valid UTF-8. The dots appear
    // only when something was cut off.
    text += m_sFileName.substr(0, BytesOfFirstCharacters(m_sFileName, kDescribedNameLength));
    if (CountCharacters(m_sFileName) > kDescribedNameLength) {
        text += "...";
    }
    return text;
}

// Empty entries are skipped. The result is the array's own pointer, the first one if an id occurs
// twice, or nullptr for none.
CMsgDst* CMsgDstArray::FindById(std::int32_t id) const {
    const auto found = std::find_if(
        begin(), end(), [id](const CMsgDst* d) { return d != nullptr && d->m_nId == id; });
    return found != end() ? *found : nullptr;
}

CMsgDst* CMsgDstArray::FindByName(std::string_view name) const {
    const auto found = std::find_if(
        begin(), end(), [name](const CMsgDst* d) { return d != nullptr && d->m_sName == name; });
    return found != end() ? *found : nullptr;
}

std::int32_t CMsgDstArray::GetFreeId() const {
    // Finds the smallest unused id from 1 up: with 1, 2 and 4 taken it gives 3. The id is not
    // reserved, so a second call before the entry is added returns the same one.
    for (std::int32_t id = 1;; ++id) {
        if (FindById(id) == nullptr) {
            return id;
        }
    }
}
