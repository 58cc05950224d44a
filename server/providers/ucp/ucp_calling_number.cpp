// The calling number a call may ask for over ISDN.
#include "server/providers/ucp/ucp_calling_number.h"

#include <vector>

#include "base/text.h"
#include "base/trace.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"

// Compares the trimmed attribute with each trimmed own number as text and returns it on the first
// exact match, so a differently written number does not count. A call without the attribute gets
// an empty result silently. An empty value, no installed setup or no match also gives empty, but
// with the trace line, which counts lines from 1.
std::string AllowedCallingNumber(const CPageCall& call, int lineIndex,
                                 const std::string& providerName) {
    std::string msn;
    if (!call.LookupAttribute("MSN", msn)) {
        return {};
    }
    TrimText(msn);
    const CSetup* setup = GetInstalledSetup();
    const std::string own = setup != nullptr ? setup->GetIsdnOwnNumber(lineIndex) : std::string();
    std::vector<std::string> numbers;
    (void)SplitText(own, numbers, ';');
    for (std::string& number : numbers) {
        TrimText(number);
        if (!msn.empty() && number == msn) {
            return msn;
        }
    }
    TracePrintf("%s::CheckCall: the attribute \"MSN\" of call %s is none of line %d's own ISDN "
                "numbers: not presented\n",
                providerName.c_str(), call.GetCallId().c_str(), lineIndex + 1);
    return {};
}
