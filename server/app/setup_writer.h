// The setup dialogs' settings writer: a dialog's OK hands its changes to
// this writer, whose one worker thread applies them in the order they came,
// each submission in one write batch of the settings file under the
// writers' lock (LockSettingsWriters): one rewrite, one fsync. The GUI
// thread never waits for the disk meanwhile.
//
// Thread contract:
// - Submit and Stop belong to the owner's thread (the GUI thread).
// - Only the worker thread touches the settings file (through a CProfile of
//   its own on the file's name).
// - When a batch is on disk (or failed), the worker hands its result to the
//   poster, which must queue the call for the owner's thread (a queued call
//   of the GUI loop) and return at once; `done` therefore always runs on
//   the owner's thread, after Submit returned, in submission order.
// - Stop writes what waits, joins the worker and posts the remaining
//   results; a submission after Stop is refused through its `done`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One key to write, or to remove (no value). A secret makes the file the
// settings layer keeps private (mode 0600).
struct SettingChange {
    std::string section;
    std::string key;
    std::optional<std::string> value;
    bool secret = false;
};
using SettingChanges = std::vector<SettingChange>;

// A key as the settings layer writes it: equal to its default (when it has
// one) it is removed, so the file keeps only what differs.
void PutSetting(SettingChanges& changes, const std::string& section, const std::string& key,
                const std::string& value, const std::optional<std::string>& def,
                bool secret = false);
void PutSetting(SettingChanges& changes, const std::string& section, const std::string& key,
                std::int64_t value, std::int64_t def);

// Applies the changes to the profile's file in one write batch (a secret
// through the settings layer's protection); false with the reason when a
// change or the batch was not written.
class CProfile;
bool ApplySettingChanges(CProfile& profile, const SettingChanges& changes, std::string& error);

// The keys of one section.
struct SectionWriter {
    SettingChanges& changes;
    std::string section = "Settings";

    void Put(const std::string& key, const std::string& value,
             const std::optional<std::string>& def) const {
        PutSetting(changes, section, key, value, def);
    }
    void Put(const std::string& key, std::int64_t value, std::int64_t def) const {
        PutSetting(changes, section, key, value, def);
    }
};

struct SettingsWriteResult {
    bool written = false;
    // Why the batch failed; never a value of the batch.
    std::string error;
};

class CSetupSettingsWriter {
public:
    using Done = std::function<void(const SettingsWriteResult&)>;
    // Queues the call for the owner's thread; called on the worker thread.
    using Poster = std::function<void(std::function<void()>)>;

    CSetupSettingsWriter(std::string fileName, Poster poster);
    CSetupSettingsWriter(const CSetupSettingsWriter&) = delete;
    CSetupSettingsWriter& operator=(const CSetupSettingsWriter&) = delete;
    ~CSetupSettingsWriter();

    void Submit(SettingChanges changes, Done done);
    // A batch for another settings file, in the same order as the others.
    void Submit(std::string fileName, SettingChanges changes, Done done);
    // Later batches without a file of their own go to this one.
    void SetFileName(std::string fileName);
    void Stop();

private:
    struct Batch {
        std::string fileName;
        SettingChanges changes;
        Done done;
    };

    void Run();
    [[nodiscard]] static SettingsWriteResult Write(const std::string& fileName,
                                                   const SettingChanges& changes);

    std::string m_fileName; // under m_mutex
    const Poster m_poster;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Batch> m_pending;
    bool m_stopping = false;
    std::thread m_thread;
};
