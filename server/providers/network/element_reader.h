// CElementReader: the received byte stream of a network peer cut into whole
// XML elements by the class library's scanner, which drops an element that
// grows beyond its limit. The reader tells the owner of each drop, so that
// it can be traced with its peer; what it dropped costs nothing more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml_scanner.h"

class CElementReader {
public:
    struct Outcome {
        std::vector<std::string> elements;
        std::size_t dropped = 0;
    };

    // The elements the text completed, in order, and how many it dropped.
    [[nodiscard]] Outcome Feed(std::string_view text);
    void Reset();

private:
    CXmlElementScanner m_scanner;
    // Characters taken since the scanner last waited for "<".
    std::size_t m_inside = 0;
};
