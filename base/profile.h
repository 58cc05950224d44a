// The settings file of every program: an INI file of sections and keys,
// read with built-in defaults at each use. CProfile is one file; CSection is
// one section of it with typed reading and writing. Writing a value equal to
// its default removes the key, so the file holds only what differs.
//
// Value forms: texts as they are (in double quotes when they begin or end
// with a blank), integers "%d" and "%ld", floating point "%lg" always with
// "." as decimal point; line breaks inside values become blanks. Section
// and key names match without regard to case.
//
// Every write replaces the whole file atomically (a temporary file in the
// same folder, fsync, rename), so a crash leaves the old or the new file;
// a write batch (ProfileWriteBatch) replaces it once for many writes.
// Lines that a write does not touch (comments, blank lines, odd spacing)
// stay as they are. The classes take no lock of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime_class.h"

class CProfile : public CObject {
    DECLARE_RUNTIME_CLASS(CProfile)

public:
    // The program's own settings file (SetDefaultFileName).
    CProfile();
    explicit CProfile(const std::string& fileName);

    // The own folder, the program's name and "cfg" (GetDataConfigPath).
    void SetDefaultFileName();
    void SetFileName(const std::string& fileName) { m_fileName = fileName; }
    [[nodiscard]] const std::string& GetFileName() const { return m_fileName; }

    // A file that holds passwords or other secrets is created, and rewritten,
    // with mode 0600 (0640 for a system service, for its group).
    void SetHoldsSecrets(bool holdsSecrets) { m_holdsSecrets = holdsSecrets; }
    [[nodiscard]] bool HoldsSecrets() const { return m_holdsSecrets; }

    // The value, or the default when the key is missing. A null key gives
    // the section's key names, a null section the section names, each name
    // followed by a NUL. Values longer than 59999 characters are cut.
    [[nodiscard]] std::string GetString(const char* section, const char* key,
                                        const char* defaultValue = "") const;
    // An optional minus sign and decimal digits; the default only for a
    // missing key.
    [[nodiscard]] int GetInt(const char* section, const char* key, int defaultValue) const;

    // Writes the value; a null value, or a value equal to a given default,
    // removes the key; a null key removes the whole section. CR and LF in
    // the value become blanks. False when the file cannot be written, or for
    // a name that the file cannot hold (see GetLastErrorText).
    bool WriteString(const char* section, const char* key, const char* value,
                     const char* defaultValue = nullptr);
    bool WriteInt(const char* section, const char* key, int value);

    int GetSectionNames(std::vector<std::string>& names) const;
    int GetKeyNames(const char* section, std::vector<std::string>& names) const;

    // Forgets the copy of the file kept in memory; the next read reads it
    // again. Writes are on disk when they return (outside a batch).
    bool Flush();

    // Between these, the writes of the process to this file collect in
    // memory (reads see them) and the file is replaced once, when the
    // outermost batch ends: for saving many settings at once. EndWriteBatch
    // is false when the file could not be read or written.
    void BeginWriteBatch();
    bool EndWriteBatch();

    // Why the last write failed.
    [[nodiscard]] const std::string& GetLastErrorText() const { return m_lastError; }

private:
    friend class CSection;
    // WriteString for a section that is given; no key removes the section.
    bool Write(std::string_view section, std::optional<std::string_view> key,
               std::optional<std::string_view> value, std::optional<std::string_view> defaultValue);

    std::string m_fileName;
    bool m_holdsSecrets = false;
    std::string m_lastError;
};

class CSection : public CObject {
    DECLARE_RUNTIME_CLASS(CSection)

public:
    // The name, with the decimal index appended when the index is above 0
    // ("Receiver", 3 -> "Receiver3"). The profile must outlive the section.
    CSection(CProfile& profile, const std::string& name, int index = 0);
    CSection(CProfile* profile, const std::string& name, int index = 0);

    [[nodiscard]] const std::string& GetName() const { return m_name; }
    [[nodiscard]] CProfile& GetProfile() const { return *m_profile; }

    int GetKeyNames(std::vector<std::string>& names) const;
    bool Delete();
    bool DeleteKey(std::string_view key);

    // Each reads into `result` and also returns the value.
    std::string GetString(std::string_view key, std::string& result,
                          std::string_view defaultValue = "") const;
    int GetInt(std::string_view key, int& result, int defaultValue) const;
    std::int32_t GetLong(std::string_view key, std::int32_t& result,
                         std::int32_t defaultValue) const;
    // A missing key gives the default rounded to 6 significant digits.
    double GetDouble(std::string_view key, double& result, double defaultValue) const;
    [[nodiscard]] std::string GetString(std::string_view key,
                                        std::string_view defaultValue = "") const;
    [[nodiscard]] int GetInt(std::string_view key, int defaultValue) const;
    [[nodiscard]] std::int32_t GetLong(std::string_view key, std::int32_t defaultValue) const;
    [[nodiscard]] double GetDouble(std::string_view key, double defaultValue) const;

    // A value beginning or ending with a blank is written in double quotes;
    // the comparison with the default is made on the text as written.
    bool WriteString(std::string_view key, std::string_view value,
                     std::optional<std::string_view> defaultValue = std::nullopt);
    // Marks the file as holding secrets, then writes as WriteString.
    bool WriteSecretString(std::string_view key, std::string_view value,
                           std::optional<std::string_view> defaultValue = std::nullopt);
    bool WriteInt(std::string_view key, int value);
    bool WriteLong(std::string_view key, std::int32_t value);
    bool WriteDouble(std::string_view key, double value);
    // Both numbers in the same form; an equal text removes the key.
    bool WriteIntDefault(std::string_view key, int value, int defaultValue);
    bool WriteLongDefault(std::string_view key, std::int32_t value, std::int32_t defaultValue);
    bool WriteDoubleDefault(std::string_view key, double value, double defaultValue);

private:
    CProfile* m_profile;
    std::string m_name;
};

// A write batch for the lifetime of a scope (CProfile::BeginWriteBatch).
class ProfileWriteBatch {
public:
    explicit ProfileWriteBatch(CProfile& profile);
    ~ProfileWriteBatch();
    ProfileWriteBatch(const ProfileWriteBatch&) = delete;
    ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;

    // Ends the batch now; false when the file could not be written.
    bool Commit();

private:
    CProfile* m_profile;
};

// Writes "%d" into the named file without a CProfile of the caller's.
bool WriteProfileInt(const char* section, const char* key, int value, const std::string& fileName);
