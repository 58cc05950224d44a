// A status document over lists of its own, with the recording engine and
// host, for the tests that need one or two of them (a restart reads with a
// second one).
#pragma once

#include <string>
#include <vector>

#include "server/app/pager_doc.h"
#include "server/app/tests/support/recording_turn_steps.h"
#include "server/model/job_array.h"
#include "server/model/page_call_array.h"
#include "server/model/processing_info.h"

struct DocumentUnderTest {
    // A call of `text`, due `daysAhead` days from now.
    static CPageCall* AddCall(CPageCallArray& calls, const std::string& text, int daysAhead = 1) {
        auto* call = new CPageCall;
        call->m_messageText = text;
        call->m_nextActionTime =
            COleDateTime::GetCurrentTime() + COleDateTimeSpan(daysAhead, 0, 0, 0);
        calls.Add(call, false);
        return call;
    }
    static std::vector<std::string> Texts(CPageCallArray& calls) {
        std::vector<std::string> texts;
        for (int i = 0; i < calls.GetCount(); ++i) {
            texts.push_back(calls.GetAt(i)->m_messageText);
        }
        return texts;
    }

    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    CPageCallArray active;
    CPageCallArray done;
    StatusFileLists lists{jobs, nodes, active, done};
    RecordingTurnSteps engine;
    RecordingDocHost host;
    CPagerDoc doc{lists, engine, host};
};
