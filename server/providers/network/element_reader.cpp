// The scanner with its drops counted.
#include "server/providers/network/element_reader.h"

CElementReader::Outcome CElementReader::Feed(std::string_view text) {
    Outcome outcome;
    for (const char c : text) {
        if (m_scanner.PutChar(c)) {
            outcome.elements.push_back(m_scanner.TakeElement());
            m_inside = 0;
        } else if (m_scanner.IsOutside()) {
            // Back outside without an element: only a run that reached the limit counts as a drop,
            // not the text between elements. m_inside outlives one Feed, as an element may span
            // several.
            if (m_inside >= CXmlElementScanner::kDefaultLimit) {
                ++outcome.dropped;
            }
            m_inside = 0;
        } else {
            ++m_inside;
        }
    }
    return outcome;
}

void CElementReader::Reset() {
    m_scanner.Reset();
    m_inside = 0;
}
