// The status file: what the server keeps across a restart. After its
// signature it holds four lists, each as its count and the records: jobs,
// delivery-tree nodes, active calls and done calls.
//
// The calls' records carry the receivers' copies and service passwords:
// the file is written only by its owner (mode 0600), through a temporary
// file that replaces it whole.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/counted_object.h"
#include "server/model/page_call_array.h"

class CArchive;
class CPageJob;
class CPageJobArray;
class CPageProcessingInfo;
class CPageProcessingInfoArray;

// The lists the status file holds, in their order.
struct StatusFileLists {
    CPageJobArray& jobs;
    CPageProcessingInfoArray& nodes;
    CPageCallArray& activeCalls;
    CPageCallArray& doneCalls;
};

inline constexpr const char* kStatusFileSignature = "vask750";

// False, with the reason, when the file could not be written; the old file
// then stays as it was.
bool StoreStatusFile(const std::string& path, const StatusFileLists& lists, std::string& error);

// Empties the lists, then appends each job, node and call read. A damaged
// or short file stops the load with the reason; the records read before it
// stay, a half-read one is dropped. Short call
// ids continue above those of the calls read. False on any failure; a file
// that is missing or has another signature leaves the lists untouched.
bool LoadStatusFile(const std::string& path, const StatusFileLists& lists, std::string& error);

// The four lists copied for the status file: taken under each list's lock
// by the thread that changes them, and made into the file's bytes later on
// any other thread, while the lists go on changing. The copies are objects
// of the snapshot's own, kept from one taking to the next and matched to
// their originals by serial (in the list's order, so mostly without a
// search), so that taking again only assigns each record's members into
// memory that is already there; a long list is copied by a few short-lived
// helper threads at once, while the taking thread holds the list's lock and
// copies with them. The bytes are made from the copies by the
// records' own Store, in the order the lists had (the active calls sorted
// as they stood when taken), so they are those the lists would have given.
//
// Take and Store never run at once; the one who hands the snapshot to
// another thread orders them.
class CStatusFileSnapshot {
public:
    // The lists' change counters, each read under its lock with its records.
    struct Counters {
        std::int32_t jobs = 0;
        std::int32_t nodes = 0;
        std::int32_t activeCalls = 0;
        std::int32_t doneCalls = 0;
    };

    CStatusFileSnapshot();
    CStatusFileSnapshot(const CStatusFileSnapshot&) = delete;
    CStatusFileSnapshot& operator=(const CStatusFileSnapshot&) = delete;
    ~CStatusFileSnapshot();

    // Copies the live records; copies of records gone since are dropped.
    Counters Take(const StatusFileLists& lists);
    // The status file's bytes from the copies of the last Take.
    [[nodiscard]] std::string Store();

private:
    template <typename T> struct Slot {
        std::uint64_t serial = 0; // the original's
        CCountedObjectPtr<T> copy;
    };
    template <typename T> class Taker;

    std::size_t m_lastSize = 0;
    std::vector<Slot<CPageJob>> m_jobs;
    std::vector<Slot<CPageProcessingInfo>> m_nodes;
    // In insertion order, with each call's place in the sorted order.
    std::vector<Slot<CPageCall>> m_activeCalls;
    std::vector<CPageCallArray::SortedPlace> m_activePlaces;
    std::vector<Slot<CPageCall>> m_doneCalls;
};
