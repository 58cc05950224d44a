// The line monitor's mask over a byte stream: what it records of each byte.
#include <string>

#include <gtest/gtest.h>

#include "comm/serial_secret_mask.h"

namespace {

std::string Recorded(tambrel::SecretMask& mask, const std::string& stream) {
    std::string recorded;
    for (const char c : stream) {
        recorded += mask.Feed(c) ? '*' : c;
    }
    return recorded;
}

TEST(SecretMaskTest, MasksTheValuesTheTraceClientMasks) {
    struct Case {
        const char* stream;
        const char* recorded;
    };
    const Case cases[] = {
        {"AT+CPIN=1234\rATD1\r", "AT+CPIN=****\rATD1\r"},
        {"at+cpwd=\"SC\",\"1;2\";+CMGF=1\r", "at+cpwd=**********;+CMGF=1\r"},
        {"AT+CLCK=\"SC\",1,\"0815\"\n", "AT+CLCK=*************\n"},
        {"\x1BPG1secret\r", "\x1BPG1******\r"},
        {"LOGIN Password=geheim;Pwd=x\r", "LOGIN Password=******;Pwd=*\r"},
        {"AT+CMGF=1;+CPIN=1234\r", "AT+CMGF=1;+CPIN=****\r"},
        {"ATZ\rOK\r", "ATZ\rOK\r"},
        // UCP/EMI: the authentication code, the third field of 01, 51, 55.
        {"\x02"
         "01/00031/O/01/079/0/4711/3/41/7C\x03",
         "\x02"
         "01/00031/O/01/079/0/****/3/41/7C\x03"},
        {"\x02"
         "02/00060/O/51/079//ab/0///////",
         "\x02"
         "02/00060/O/51/079//**/0///////"},
        {"\x02"
         "03/00050/O/55/079/12/9\x03",
         "\x02"
         "03/00050/O/55/079/12/*\x03"},
        {"\x02"
         "04/00030/O/52/079/0/4711/3",
         "\x02"
         "04/00030/O/52/079/0/4711/3"},
        {"\x02"
         "05/00030/R/51/A//079:050324140733/00\x03",
         "\x02"
         "05/00030/R/51/A//079:050324140733/00\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        tambrel::SecretMask mask;
        EXPECT_EQ(Recorded(mask, c.stream), c.recorded);
    }

    // The pieces of one stream may part anywhere, the trigger itself included.
    tambrel::SecretMask mask;
    std::string recorded;
    for (const char* piece : {"AT+CP", "IN=12", "34\r"}) {
        recorded += Recorded(mask, piece);
    }
    EXPECT_EQ(recorded, "AT+CPIN=****\r");
}

// Bytes nobody recorded may have opened a secret: the rest of that command
// is masked, the next one is recorded as it is.
TEST(SecretMaskTest, AfterUnseenBytesTheCommandIsTakenAsSecret) {
    tambrel::SecretMask mask;
    EXPECT_EQ(Recorded(mask, "AT+CP"), "AT+CP");
    mask.Skip(); // "IN=12" went by while the monitor was off
    EXPECT_EQ(Recorded(mask, "34\rATD1\r"), "**\rATD1\r");
    mask.Skip();
    mask.Reset();
    EXPECT_EQ(Recorded(mask, "ATZ\r"), "ATZ\r") << "a reset forgets it";
}

} // namespace
