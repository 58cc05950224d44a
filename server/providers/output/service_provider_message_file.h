// `CServiceProviderMessageFile` (type 53, "MessageFile"): delivers a call by
// writing its message text as a line into a file. The receiver's number is
// the file's path, optionally followed by options in square brackets: a
// maximum size ("0x" hexadecimal, a leading 0 octal, "k" kilobytes), "!" to
// put new messages first, or exactly "-" to start the file anew.
//
//   "SendCall"  1 WaitForWrite: the file written on a thread of its own
//               (17 when it has not ended within 10000 ms)
//
// Path and text may hold expressions. The folder the operator configured
// (the path up to the last "/" before the first expression) is taken as it
// stands; what an expression inserts may hold no "/" and no "." or ".."
// part, and the file is opened beneath that folder without following links
// (46 otherwise). A text naming a ".TXT" file in the own folder's "Texts"
// becomes that file's first 102400 bytes.
//
// Results of a failed write: a missing folder 23 with the folder as text,
// access denied or a read-only file system 46, a file another writer holds
// 10, anything else 17, an exception 18.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/providers/base/service_provider_offline.h"
#include "server/providers/output/msg_dst.h"

class CDataValueStorage;

// The receiver's number split into the path and its options.
struct MessageFileTarget {
    std::string path;
    bool deleteFirst = false;
    bool insertAtStart = false;
    std::uint32_t maximumSize = 0;
};
[[nodiscard]] MessageFileTarget ParseMessageFileTarget(std::string_view number);

// A configured path expanded for one call: the folder as configured and the
// expanded rest beneath it; `refused` when an inserted part would leave the
// folder (`refusedPart`, the first such part).
struct MessageFilePath {
    std::string folder;
    std::string relative;
    bool refused = false;
    std::string refusedPart;
    [[nodiscard]] std::string FullPath() const;
};
// One pass of the value store, the caller holding its evaluation lock.
[[nodiscard]] MessageFilePath ExpandMessageFilePath(CDataValueStorage& store,
                                                    const std::string& configured);

// Windows-1252 bytes as code page 437.
[[nodiscard]] std::string ConvertCharsetForOutput(std::string_view ansiText);

class CServiceProviderMessageFile : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderMessageFile)

public:
    static constexpr std::uint16_t kTypeId = 53;
    static constexpr std::int32_t kStateWaitForWrite = 1;
    // The bound of one write, on Tambrel's clock.
    static constexpr std::uint32_t kWriteWaitMs = 10000;
    static constexpr std::int32_t kResultAccessDenied = 46;

    // One write, shared by the provider and the thread that runs it.
    struct Write;

    // Reads "CharSet".
    CServiceProviderMessageFile();
    ~CServiceProviderMessageFile() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    // The file written last, as its description.
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "MessageFile"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Message File"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    void SendCall(CPageCall& call) override;
    // Leaves a write still running to end on its own.
    void Stop() override;

    [[nodiscard]] std::int32_t GetCharacterSet() const { return m_nCharacterSet; }
    [[nodiscard]] const CMsgDst& GetDestination() const { return m_destination; }

    // The bytes a UTF-8 text becomes in a character set (0 Windows-1252,
    // 1 code page 437, 2 the German 7-bit set).
    [[nodiscard]] static std::string ConvertForFile(const std::string& text,
                                                    std::int32_t characterSet);

private:
    friend struct MessageFileStates;

    void StateWaitForWrite();
    void FinishWrite(const Write& write);
    // Joins a finished writer; detaches one still running.
    void ReleaseWriter();

    CMsgDst m_destination;
    std::int32_t m_nCharacterSet = 0;
    std::shared_ptr<Write> m_write;
    std::thread m_writer;
    std::uint32_t m_tWriteDeadline = 0;
};
