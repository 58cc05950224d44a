// CValDirectory: the name-to-text map that carries a message's values and
// attributes. Jobs own such maps and every call made from a job gets a copy;
// the maps travel whole through copies and through the status file.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/archive.h"
#include "platform/runtime_class.h"

class CValDirectory : public CObject {
    DECLARE_CREATABLE_CLASS(CValDirectory)

public:
    using Map = std::map<std::string, std::string>;

    CValDirectory() = default;
    CValDirectory(const CValDirectory& other) : CObject(other) { Copy(other); }
    CValDirectory& operator=(const CValDirectory& other) { return Copy(other); }
    ~CValDirectory() override = default;

    // Replaces every entry by those of `other`.
    virtual CValDirectory& Copy(const CValDirectory& other);

    // Keys compare case-sensitively; each key occurs once.
    [[nodiscard]] bool Lookup(const std::string& key, std::string& value) const;
    void SetAt(const std::string& key, const std::string& value) { m_map[key] = value; }
    bool RemoveKey(const std::string& key) { return m_map.erase(key) > 0; }
    void RemoveAll() { m_map.clear(); }
    [[nodiscard]] std::size_t GetCount() const { return m_map.size(); }
    [[nodiscard]] bool IsEmpty() const { return m_map.empty(); }

    [[nodiscard]] Map::const_iterator begin() const { return m_map.begin(); }
    [[nodiscard]] Map::const_iterator end() const { return m_map.end(); }

private:
    Map m_map;
};

// The status-file form: a 16-bit entry count, then key and value texts.
// A directory of more than 65535 entries is refused (CArchiveException)
// before anything is written, rather than written with a count that lies.
CArchive& StoreValDirectory(CArchive& archive, const CValDirectory& directory);
// Replaces the directory's entries by those read; a short file raises the
// archive's end-of-file error with the entries read so far kept.
CArchive& LoadValDirectory(CArchive& archive, CValDirectory& directory);
