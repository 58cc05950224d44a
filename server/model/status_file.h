// The status file: what the server keeps across a restart. After its
// signature it holds four lists, each as its count and the records: jobs,
// delivery-tree nodes, active calls and done calls. This build keeps no
// jobs or tree nodes yet, so it writes those lists empty and refuses a file
// whose job or node list is not.
//
// The calls' records carry the receivers' copies and service passwords:
// the file is written only by its owner (mode 0600), through a temporary
// file that replaces it whole.
#pragma once

#include <string>

class CPageCallArray;

inline constexpr const char* kStatusFileSignature = "vask750";

// False, with the reason, when the file could not be written; the old file
// then stays as it was.
bool StoreStatusFile(const std::string& path, CPageCallArray& activeCalls,
                     CPageCallArray& doneCalls, std::string& error);

// Empties both lists, then appends each call read. A damaged or short file
// stops the load with the reason; the calls read before it stay. Short call
// ids continue above those of the calls read. False on any failure; a file
// that is missing or has another signature leaves the lists untouched.
bool LoadStatusFile(const std::string& path, CPageCallArray& activeCalls, CPageCallArray& doneCalls,
                    std::string& error);
