// `CMsgDst`: the output end of the providers that put a message text out
// locally (the local printer, the message file). One destination is a serial
// port (Tambrel's Ser family), a parallel printer port (Tambrel's parallel
// ports 1 to 3 as ports 256 to 258) or a file; it opens on demand, takes
// byte blocks, tells when they have left, closes and describes itself.
//
// Nothing here waits. A serial block larger than the port's free output
// space, and a parallel write, stay in the destination and go out in pieces
// as the port takes them: `IsSendDone` sends the next piece on every call
// and turns true once all of it has left. A parallel write has one deadline
// of 1000 ms on Tambrel's clock over the whole block; a byte the printer
// refuses or the deadline passing fails it (`HasSendFailed`).
//
// Files are opened for reading and writing, created when missing and
// written at the end (or, with insert at start, before the old content).
// An exclusive advisory lock (flock) keeps other writers that lock out while
// the file is open (the open fails with EWOULDBLOCK, the sharing violation);
// readers are not held up. Linux has no mandatory share modes, so a writer
// that does not lock is not kept out.
//
// With a value store and a source, the file name is expanded before a write
// with "$MSGSRC" holding the source text. Both expansions run
// side-effect-free (the source comes from outside), and a name whose folder
// after the expansion is not the folder of the configured name is refused.
//
// With a base folder, the file name is a path relative to it and is opened
// beneath it without following any link (a link, or a ".." that leaves the
// folder, refuses the open); the base folder itself is taken as it stands.
//
// A destination belongs to one provider and is used on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime_class.h"
#include "platform/unique_fd.h"

class CDataValueStorage;

// What a write may carry besides its bytes: the message's source text.
struct MsgDstSource {
    std::string messageSource;
};

// Why the last operation failed.
enum class MsgDstFault {
    None,
    OpenFailed,        // the port or file did not open (systemError tells why)
    FileError,         // a read, write, seek or flush of the open file failed
    NameOutsideFolder, // the expanded file name left the configured folder
    FlowHeld,          // the serial port's output is held by flow control
    PrinterNotReady,   // the parallel port's status refused the write
    PrinterFailed,     // the parallel printer refused a byte or the deadline passed
    NotOpen,           // nothing was open to write to
};

class CMsgDst : public CObject {
public:
    static constexpr std::int32_t kKindNone = 0;
    static constexpr std::int32_t kKindPort = 1;
    static constexpr std::int32_t kKindFile = 2;
    // Ports 256 to 258 are the parallel ports 1 to 3; below, serial ports.
    static constexpr std::int32_t kFirstParallelPort = 256;
    static constexpr std::int32_t kParallelPorts = 3;
    static constexpr std::size_t kDescribedNameLength = 30;
    // The one deadline of a parallel write, and the bytes given to the
    // port per call, so that no call holds the thread long.
    static constexpr std::uint32_t kParallelWriteMs = 1000;
    static constexpr std::size_t kParallelPieceBytes = 4096;

    CMsgDst() = default;
    CMsgDst(const CMsgDst&) = delete;
    CMsgDst& operator=(const CMsgDst&) = delete;
    // Releases the serial port, the file and the printer port.
    ~CMsgDst() override;

    // Opens what kind and port describe; false when it did not open.
    virtual bool Open();
    [[nodiscard]] virtual bool IsOpen();
    // Closes whatever is open and drops what has not left yet.
    virtual void Close();
    // The UTF-8 text with CR LF to Write.
    virtual bool WriteLine(std::string_view text, const MsgDstSource* source, void* reserved);
    // Writes (or, for ports, starts writing) the block; false when refused.
    virtual bool Write(const void* bytes, std::size_t length, const MsgDstSource* source,
                       void* reserved);
    // Sends what waits and answers whether all of it has left: for a serial
    // port also the port's own queue (`SerSendDone`); true at once for a file.
    [[nodiscard]] virtual bool IsSendDone();

    // The one-line description; `tabSeparator` puts a tab in place of "=".
    [[nodiscard]] std::string GetDescription(bool tabSeparator) const;
    // Removes the file (beneath the base folder when one is set); false with
    // the fault set when it could not be removed.
    bool DeleteFile();

    // A parallel write that has failed since it started.
    [[nodiscard]] bool HasSendFailed() const { return m_bSendFailed; }
    // Bytes of the last write not yet given to the port.
    [[nodiscard]] std::size_t PendingBytes() const { return m_pending.size() - m_pendingSent; }
    [[nodiscard]] MsgDstFault LastFault() const { return m_lastFault; }
    // The system's error code of the last failure (errno), 0 when none.
    [[nodiscard]] int LastSystemError() const { return m_lastSystemError; }
    [[nodiscard]] const std::string& LastErrorText() const { return m_lastErrorText; }

    // Fields the owning provider sets directly, in the order.
    std::string m_sName;
    std::int32_t m_nKind = kKindNone;
    std::int32_t m_nId = 0;
    std::string m_sFileName;
    std::uint32_t m_nMaxSize = 0;
    bool m_bCloseAfterWrite = false;
    bool m_bInsertAtStart = false;
    std::int32_t m_nPort = 0;
    std::int32_t m_nBaudRate = 9600;
    std::int32_t m_nDataBits = 8;
    std::int32_t m_nParity = 0;
    std::int32_t m_nStopBits = 1;
    std::int32_t m_nHandshake = 0;
    // Not owned; with a source it expands the file name.
    CDataValueStorage* m_pValueStorage = nullptr;
    std::string m_sEffectiveFileName;
    // Empty: the file name is opened as it stands.
    std::string m_sBaseFolder;

protected:
    // Tambrel's ParState, a seam for tests of the printer's status bits.
    [[nodiscard]] virtual int ReadParallelState(int parallelPort);

private:
    // Closes the serial port it holds when destroyed while still open.
    struct SerialPortHandle {
        SerialPortHandle() = default;
        SerialPortHandle(const SerialPortHandle&) = delete;
        SerialPortHandle& operator=(const SerialPortHandle&) = delete;
        ~SerialPortHandle() { Close(); }
        void Close();
        int handle = 0;
    };

    bool OpenFile();
    // The open descriptor of the file, beneath the base folder when set.
    platform::UniqueFd OpenFileDescriptor(int flags);
    bool OpenParallelPort();
    bool OpenSerialPort();
    // The file name for this write; false when its expansion is refused.
    bool ExpandFileName(const MsgDstSource& source);
    bool WriteFile(const std::uint8_t* bytes, std::size_t length);
    bool WriteSerial(const std::uint8_t* bytes, std::size_t length);
    bool WriteParallel(const std::uint8_t* bytes, std::size_t length);
    void SendSerialPending();
    void SendParallelPending();
    void ClearPending();
    bool Fail(MsgDstFault fault, int systemError, std::string text);
    void ClearFault();
    [[nodiscard]] int ParallelPortNumber() const { return m_nPort - kFirstParallelPort + 1; }

    SerialPortHandle m_serialPort;
    platform::UniqueFd m_file;
    int m_printerPort = 0; // Tambrel's parallel port number while open
    std::vector<std::uint8_t> m_pending;
    std::size_t m_pendingSent = 0;
    std::uint32_t m_parallelDeadline = 0;
    bool m_bSendFailed = false;
    MsgDstFault m_lastFault = MsgDstFault::None;
    int m_lastSystemError = 0;
    std::string m_lastErrorText;
};

// An array of destinations (not owned) with its look-ups.
class CMsgDstArray : public std::vector<CMsgDst*> {
public:
    [[nodiscard]] CMsgDst* FindById(std::int32_t id) const;
    // Names compare case-sensitively.
    [[nodiscard]] CMsgDst* FindByName(std::string_view name) const;
    // The smallest id from 1 upwards that no destination carries.
    [[nodiscard]] std::int32_t GetFreeId() const;
};
