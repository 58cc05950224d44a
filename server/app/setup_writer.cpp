/*
 * Turns setting changes into batches and writes them to a settings file on one worker thread.
 * PutSetting builds the list, Submit queues it with its file name and callback, and Run passes it
 * to Write, which applies it through ApplySettingChanges. Each result, a refusal included, goes
 * back through the poster. The queue, the file name and the stop flag are shared under m_mutex.
 */
#include "server/app/setup_writer.h"

#include <exception>
#include <utility>

#include "base/profile.h"
#include "base/trace.h"
#include "server/config/setup.h"
#include "server/config/setup_file.h"

void PutSetting(SettingChanges& changes, const std::string& section, const std::string& key,
                const std::string& value, const std::optional<std::string>& def, bool secret) {
    // With default "5", a value "5" becomes a removal and "6" is written; without a default the
    // value is always written.
    if (def && value == *def) {
        changes.push_back({section, key, std::nullopt});
    } else {
        changes.push_back({section, key, value, secret});
    }
}

void PutSetting(SettingChanges& changes, const std::string& section, const std::string& key,
                std::int64_t value, std::int64_t def) {
    PutSetting(changes, section, key, std::to_string(value), std::to_string(def));
}

CSetupSettingsWriter::CSetupSettingsWriter(std::string fileName, Poster poster)
    : m_fileName(std::move(fileName)), m_poster(std::move(poster)), m_thread([this] { Run(); }) {}

CSetupSettingsWriter::~CSetupSettingsWriter() {
    Stop();
}

void CSetupSettingsWriter::Submit(SettingChanges changes, Done done) {
    std::string fileName;
    {
        std::lock_guard lock(m_mutex);
        // The name is fixed at submission, so a later SetFileName does not redirect batches
        // already queued. The lock ends with this block because the other Submit takes the same
        // mutex, which is not recursive.
        fileName = m_fileName;
    }
    Submit(std::move(fileName), std::move(changes), std::move(done));
}

void CSetupSettingsWriter::SetFileName(std::string fileName) {
    std::lock_guard lock(m_mutex);
    m_fileName = std::move(fileName);
}

void CSetupSettingsWriter::Submit(std::string fileName, SettingChanges changes, Done done) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_pending.push_back(Batch{std::move(fileName), std::move(changes), std::move(done)});
            m_wake.notify_one();
            return;
        }
    }
    SettingsWriteResult refused;
    refused.error = "the settings writer has stopped";
    // Posted rather than called, so that even a refusal reaches `done` by the usual way; the lock
    // is already released.
    m_poster([done = std::move(done), refused] {
        if (done) {
            done(refused);
        }
    });
}

void CSetupSettingsWriter::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_one();
    }
    // A second Stop, such as the destructor's, finds nothing left to join.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool ApplySettingChanges(CProfile& profile, const SettingChanges& changes, std::string& error) {
    ProfileWriteBatch batch(profile);
    bool applied = true;
    for (const SettingChange& change : changes) {
        CSection section(profile, change.section);
        if (!change.value) {
            // The call stands before `&& applied`, so a failed change does not keep the later ones
            // from being tried: if the second of three fails, the third still runs and the result
            // stays false.
            applied = section.DeleteKey(change.key) && applied;
        } else if (change.secret) {
            applied = section.WriteSecretString(change.key, *change.value) && applied;
        } else {
            applied = section.WriteString(change.key, *change.value) && applied;
        }
        // Keeps the first reason only; the caller must pass `error` empty, or its old text stays.
        if (!applied && error.empty()) {
            error = profile.GetLastErrorText();
        }
    }
    const bool committed = batch.Commit();
    if (!committed && error.empty()) {
        error = profile.GetLastErrorText();
    }
    return applied && committed;
}

SettingsWriteResult CSetupSettingsWriter::Write(const std::string& fileName,
                                                const SettingChanges& changes) {
    SettingsWriteResult result;
    CProfile profile(fileName);
    // Held until the return, so looking at the file's state and writing the batch happen under one
    // hold of the lock.
    const auto writers = LockSettingsWriters();
    // A new file is private; an existing one keeps the mode its owner gave it.
    profile.SetHoldsSecrets(ExamineSettingsFile(fileName) == SettingsFileState::Missing);
    result.written = ApplySettingChanges(profile, changes, result.error);
    // Gives the caller a text to show even when the profile reported none.
    if (!result.written && result.error.empty()) {
        result.error = "the settings file could not be written";
    }
    return result;
}

void CSetupSettingsWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty()) {
            break; // stopping, and everything is written
        }
        Batch batch = std::move(m_pending.front());
        m_pending.pop_front();
        // Released during the write, so Submit never waits for the disk.
        lock.unlock();
        SettingsWriteResult result;
        try {
            result = Write(batch.fileName, batch.changes);
        } catch (const std::exception& error) {
            // An exception becomes an ordinary failed result, so `done` is still posted and the
            // worker goes on to the next batch.
            result.written = false;
            result.error = error.what();
        }
        if (!result.written) {
            TracePrintf("CSetupSettingsWriter::Run: a settings batch failed: %s\n",
                        result.error.c_str());
        }
        // The callback and a copy of the result travel inside the call, since both locals are gone
        // by the time it may run.
        m_poster([done = std::move(batch.done), result] {
            if (done) {
                done(result);
            }
        });
        lock.lock();
    }
}
