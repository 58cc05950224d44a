/*
 * Copies and searches the string map and moves it through an archive. Storing and loading mirror
 * each other: a count, then each key before its value, so a change to one needs the same change in
 * the other.
 */
#include "base/val_directory.h"

IMPLEMENT_CREATABLE_CLASS(CValDirectory, CObject)

CValDirectory& CValDirectory::Copy(const CValDirectory& other) {
    if (&other != this) {
        m_map = other.m_map;
    }
    return *this;
}

bool CValDirectory::Lookup(const std::string& key, std::string& value) const {
    const auto found = m_map.find(key);
    if (found == m_map.end()) {
        // On a miss, `value` keeps what the caller had in it.
        return false;
    }
    value = found->second;
    return true;
}

CArchive& StoreValDirectory(CArchive& archive, const CValDirectory& directory) {
    if (directory.GetCount() > 0xFFFF) {
        throw CArchiveException(CArchiveException::Cause::BadFormat,
                                "StoreValDirectory: more than 65535 entries");
    }
    archive.WriteUInt16(static_cast<std::uint16_t>(directory.GetCount()));
    for (const auto& [key, value] : directory) {
        archive.WriteString(key);
        archive.WriteString(value);
    }
    return archive;
}

CArchive& LoadValDirectory(CArchive& archive, CValDirectory& directory) {
    const std::uint16_t count = archive.ReadUInt16();
    // The count is read first, so a failure there leaves the old entries in place.
    directory.RemoveAll();
    for (std::uint16_t i = 0; i < count; ++i) {
        std::string key = archive.ReadString();
        std::string value = archive.ReadString();
        // If a key is repeated in the archive, its last value wins and the directory ends up
        // smaller than the count.
        directory.SetAt(key, value);
    }
    return archive;
}
