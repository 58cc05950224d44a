/*
 * Builds a call from plain test values, marks it on line and appends it to the list FindCall
 * searches, handing the same counted object back to the test.
 */
#include "server/providers/oap/tests/support/oap_call_list.h"

#include "server/model/receiver.h"

namespace oap_test {

CCountedObjectPtr<CPageCall> OapCallList::AddCall(const std::string& address,
                                                  const std::string& text, int signMode) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = 115;
    receiver.m_phoneNumber = CPhoneNumber("", "", address, true);
    // Mode 0 gives no sign steps, 1 gives "1", and any other value "1&2".
    receiver.m_signSteps = signMode == 0 ? "" : signMode == 1 ? "1" : "1&2";
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    call->m_priority = 3;
    CCountedObjectPtr<CPageCall> held(call);
    call->m_state = kCallOnLine;
    calls.push_back(held);
    return held;
}

} // namespace oap_test
