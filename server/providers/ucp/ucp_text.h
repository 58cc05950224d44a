// The texts of the UCP/EMI dialogue as plain functions, so that tests check
// them byte for byte: the character table of the message text and its
// reverse, the message reference, the field joining, the operations the
// providers send (01 and 51 submit, 55 inquiry, the acknowledgement of 57)
// and the readers of what the centre answers.
//
// A telegram is 8-bit text from the operation type through its last field;
// the telegram module adds the frame. Fields are joined with "/", so a
// field text never brings its own "/" or frame characters along: they are
// dropped, since the field would otherwise shift every field after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ole_date.h"

// The message text converted in place for the centre, one 16-bit unit at a
// time (a character beyond U+FFFF is its two surrogates): each by the table
// row of its low byte, other units whose low byte is below 0x20 or above
// 0x7F as a blank, the rest unchanged (and sent by their low byte).
void MapUcpText(std::u32string& text);
// A received 8-bit text converted back in place (operation 57 only).
void UnmapUcpText(std::string& text);
// The reference of a converted message text: its hash ("%6.06ld") and the
// local time "%m%d%H%M%S", at most 16 characters.
[[nodiscard]] std::string MakeUcpMessageReference(std::u32string_view text,
                                                  const COleDateTime& now);
// Appends "/" (unless the telegram is empty) and the field, UTF-8 converted
// to Windows-1252; "/", STX and ETX inside the field are dropped.
void AppendUcpField(std::string& telegram, std::string_view field);
// Two upper-case hexadecimal digits per character of the converted text.
[[nodiscard]] std::string UcpMessageField(std::u32string_view text);

// What one submission or inquiry carries.
struct UcpOperationFields {
    std::string recipient;  // AdC
    std::string originator; // OAdC as the operation sends it
    std::string authCode;   // AC
    std::string message;    // the hexadecimal message field
    std::string validity;   // VP, empty for none
    bool flash = false;     // MCLs "0"
};

[[nodiscard]] std::string BuildUcpOperation01(const UcpOperationFields& fields);
[[nodiscard]] std::string BuildUcpOperation51(const UcpOperationFields& fields);
[[nodiscard]] std::string BuildUcpOperation55(const UcpOperationFields& fields);
inline constexpr std::string_view kUcpOperation57Acknowledgement = "R/57/A//";
// The OAdC of operations 51 and 55: the originator, else the station
// number, else "0".
[[nodiscard]] std::string ChooseUcpOriginator(const std::string& originator,
                                              const std::string& stationNumber);
// VP: day, month, two-digit year, hour, minute.
[[nodiscard]] std::string FormatUcpValidity(const COleDateTime& end);

// A received answer to operation `operation` ("01", "51", "55").
struct UcpAnswer {
    enum class Kind { Other, Positive, Negative };
    Kind kind = Kind::Other;
    int errorCode = 0;     // negative: the two digits after "N/"
    std::string errorText; // negative: the rest, blanks trimmed, as UTF-8
};
[[nodiscard]] UcpAnswer ReadUcpAnswer(std::string_view text, std::string_view operation);
// The service call id of a positive answer: its closing time stamp
// DDMMYYhhmmss rearranged as YYMMDDhhmmss; nullopt when the text does not
// end in twelve digits.
[[nodiscard]] std::optional<std::string> UcpServiceCallId(std::string_view text);
// The message of the centre's operation 57 with an alphanumeric message
// (the hexadecimal pairs after the first "/3//", converted back); nullopt
// for another telegram.
[[nodiscard]] std::optional<std::string> ReadUcpOperation57(std::string_view text);
