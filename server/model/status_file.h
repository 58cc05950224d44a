// The status file: what the server keeps across a restart. After its
// signature it holds four lists, each as its count and the records: jobs,
// delivery-tree nodes, active calls and done calls.
//
// The calls' records carry the receivers' copies and service passwords:
// the file is written only by its owner (mode 0600), through a temporary
// file that replaces it whole.
#pragma once

#include <string>
#include <vector>

#include "base/counted_object.h"

class CPageCallArray;
class CPageJobArray;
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
