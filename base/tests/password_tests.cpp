/*
 * Checks how passwords are turned into a text of hex digits and back, together with a 32-bit mask
 * of protected rights. Encode combines password, mask and padding under the constants of a
 * PasswordScrambler; Decode reverses this and reports whether the text was intact. The constructor
 * that takes a text is lenient: what cannot be decoded becomes the password itself, with every
 * right protected. Both sides need the same constants, which may come from a settings file.
 */
#include "base/password.h"

#include <gtest/gtest.h>

#include "platform/com_error.h"

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "base/text.h"

namespace {

// Meant for passwords that can be stored: a refusal is reported as a test failure, but the object
// is still returned, without that password.
CPassword Make(const std::string& password, std::uint32_t mask) {
    CPassword result;
    EXPECT_TRUE(result.SetPassword(password));
    result.SetProtectionMask(mask);
    return result;
}

TEST(PasswordTests, RoundTripsAndForm) {
    struct Case {
        std::string password;
        std::uint32_t mask;
        std::size_t digits;
    } cases[] = {
        {"", 0, 80},
        {"Geheim", 0x0000000F, 80},
        {std::string(31, 'x'), 1, 80}, // the separator, no padding letter
        {std::string(32, 'y'), 2, 80}, // neither
        {std::string(40, 'z'), 0xFFFFFFFF, 96},
        {"Müller", 0x10000000, 80},
        {"€uro", 5, 80}, // beyond U+00FF: its UTF-8 bytes and separator 8
    };
    for (const auto& c : cases) {
        // Two digits stand for one byte. The expected 80 digits are 40 bytes, room for 32 units of
        // text plus 8 bytes; 40 letters need 48 bytes and so 96 digits. A separator is only needed
        // when the text leaves room in the 32.
        const std::string stored = Make(c.password, c.mask).Encode();
        EXPECT_EQ(stored.size(), c.digits) << c.password;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        CPassword back;
        ASSERT_TRUE(back.Decode(stored)) << c.password;
        EXPECT_EQ(back.GetPassword(), c.password);
        EXPECT_EQ(back.GetProtectionMask(), c.mask);
        // Building from a stored text has to give the same password as an explicit Decode.
        EXPECT_EQ(CPassword(stored).GetPassword(), back.GetPassword());
    }
}

// The separators 7 and 8 inside a password would cut it short on reading
// back ("\x08" came back empty, and the empty password was accepted): such
// passwords are refused, every other control character round-trips.
TEST(PasswordTests, EveryPasswordRoundTripsWholeOrIsRefused) {
    for (const std::string& refused :
         {std::string("\x07"), std::string("\x08"), std::string("ab\x07" "cd"),
          std::string("x\x08") + "€", std::string(40, 'q') + "\x07"}) {
        CPassword password;
        // A known value is set first, so that a refused password can be seen to leave the old one
        // in place.
        ASSERT_TRUE(password.SetPassword("before"));
        EXPECT_FALSE(password.SetPassword(refused));
        EXPECT_EQ(password.GetPassword(), "before");
        EXPECT_FALSE(CPassword::IsStorable(refused));
    }
    for (const std::string& kept : {std::string("\x01"), std::string("\t\x06\x09\x1F"),
                                   std::string(33, '\x1B'), std::string("\x7F") + "€"}) {
        CPassword back;
        ASSERT_TRUE(back.Decode(Make(kept, 3).Encode()));
        EXPECT_EQ(back.GetPassword(), kept);
        EXPECT_TRUE(back.CheckPassword(kept.c_str()));
        EXPECT_FALSE(back.CheckPassword(""));
    }
    // A password taken from an undecodable text is never stored as another.
    const CPassword raw(std::string("plain\x08"));
    EXPECT_THROW((void)raw.Encode(), ComErrorException);
}

TEST(PasswordTests, TheStoredFormStaysReadableBothWays) {
    // Written by earlier versions with the default constants: the form
    // settings files hold. Latin-1 characters are stored as one unit each.
    const std::string stored = Make("Müller", 0x0000000F).Encode(12345);
    EXPECT_EQ(stored, "5A17CF9B2D94B610B0E8472E3C0280E8DAB8A49E"
                      "6246482020C2D0FE86829C666054063CC2F6DAA0");
    const PasswordScrambler scrambler;
    // Digits 18 and 19 are byte 9. The text starts at byte 8, so this is its second unit, the "ü",
    // combined by XOR with the key for position 1. In UTF-8 the letter would have taken two units.
    EXPECT_EQ(TextToULong(stored.substr(18, 2), 16), (0xFCU ^ scrambler.PositionKey(1)) & 0xFF)
        << "ü is the one unit 0xFC";
    EXPECT_EQ(stored, Make("Müller", 0x0000000F).Encode(12345)) << "the padding follows the seed";
}

TEST(PasswordTests, PaddingDiffersButDecodesTheSame) {
    // Three letters leave most of the field to padding, so two seeds must give different texts
    // that decode alike.
    const CPassword password = Make("abc", 7);
    const std::string first = password.Encode(1000);
    const std::string second = password.Encode(1001);
    EXPECT_NE(first, second);
    for (const auto& stored : {first, second}) {
        CPassword back;
        ASSERT_TRUE(back.Decode(stored));
        EXPECT_EQ(back.GetPassword(), "abc");
        EXPECT_EQ(back.GetProtectionMask(), 7U);
    }
}

TEST(PasswordTests, EveryHandEditedDigitIsDetected) {
    const std::string stored = Make("Geheim!", 0x00000003).Encode(4711);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::string edited = stored;
        const auto digit = static_cast<int>(TextToLong(edited.substr(i, 1), 16));
        // Moves the digit up by one, F back to 0. The result is still a valid upper-case hex
        // digit, so only the check sum can reveal the change.
        edited[i] = "0123456789ABCDEF"[(digit + 1) % 16];
        CPassword password;
        // Cleared first, so that the jump to all bits set can only come from the failed Decode.
        password.SetProtectionMask(0);
        EXPECT_FALSE(password.Decode(edited)) << "digit " << i;
        EXPECT_EQ(password.GetProtectionMask(), 0xFFFFFFFF)
            << "a damaged text protects every right";
        EXPECT_EQ(password.GetPassword(), "");
        const CPassword fromText(edited);
        EXPECT_EQ(fromText.GetPassword(), edited) << "the text itself becomes the password";
        EXPECT_TRUE(fromText.IsProtected(0));
    }
}

TEST(PasswordTests, TextsThatAreNotTheStoredForm) {
    const std::string stored = Make("abc", 0).Encode(1);
    std::string lower = stored;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // These texts fail on their form: lower-case digits, too few digits, other letters, nothing at
    // all, or a foreign character at the end. Unlike a wrong check sum, this leaves password
    // objects with the mask they had.
    for (const std::string& text : {lower, std::string("0123456789ABCDEF"), std::string("plain"),
                                    std::string(""), stored + "G"}) {
        CPassword password;
        password.SetProtectionMask(0x55);
        EXPECT_FALSE(password.Decode(text)) << text;
        EXPECT_EQ(password.GetProtectionMask(), 0x55U) << "the mask stays before the check sum";
        EXPECT_EQ(CPassword(text).GetPassword(), text);
        EXPECT_EQ(CPassword(text).GetProtectionMask(), 0xFFFFFFFFU);
    }
    std::string odd = stored + "7";
    EXPECT_TRUE(CPassword().Decode(odd)) << "an odd last digit is ignored";
}

TEST(PasswordTests, CheckAndProtection) {
    // The mask has bits 0, 2 and 31 set. Right 34 maps to 34 - 32 = 2 and is therefore protected,
    // while right 1 is not.
    const CPassword password = Make("Geheim", 0x80000005);
    EXPECT_TRUE(password.CheckPassword("Geheim"));
    EXPECT_FALSE(password.CheckPassword("geheim"));
    EXPECT_FALSE(password.CheckPassword("Geheim "));
    EXPECT_FALSE(password.CheckPassword(""));
    EXPECT_THROW((void)password.CheckPassword(nullptr), ComErrorException);
    EXPECT_TRUE(password.IsProtected(0));
    EXPECT_FALSE(password.IsProtected(1));
    EXPECT_TRUE(password.IsProtected(2));
    EXPECT_TRUE(password.IsProtected(31));
    EXPECT_TRUE(password.IsProtected(34)) << "modulo 32";
    EXPECT_TRUE(CPassword().IsProtected(17)) << "a new password protects everything";
    EXPECT_TRUE(CPassword().CheckPassword(""));
}

TEST(PasswordTests, ScramblerConstantsComeFromTheSettings) {
    TempFolder folder;
    CProfile profile(folder.Path("prog.cfg"));
    CSection settings(profile, "Settings");
    // Nothing has been written to the section yet, so missing entries must fall back to the
    // built-in constants.
    const PasswordScrambler defaults = PasswordScrambler::FromSettings(settings);
    EXPECT_EQ(defaults.checkSumKey, PasswordScrambler().checkSumKey);
    EXPECT_EQ(defaults.generatorMultiplier, PasswordScrambler().generatorMultiplier);

    // Values may be written in hex with a 0x prefix or in decimal, as the next two entries show.
    ASSERT_TRUE(settings.WriteString("PasswordCheckSumKey", "0xDEADBEEF"));
    ASSERT_TRUE(settings.WriteString("PasswordPositionStep", "31"));
    const PasswordScrambler own = PasswordScrambler::FromSettings(settings);
    EXPECT_EQ(own.checkSumKey, 0xDEADBEEFU);
    EXPECT_EQ(own.positionStep, 31U);

    CPassword password(own);
    ASSERT_TRUE(password.SetPassword("site"));
    const std::string stored = password.Encode();
    // A password object with the default constants must reject a text encoded with others; reading
    // it takes the same scrambler.
    EXPECT_FALSE(CPassword().Decode(stored));
    CPassword back(own);
    ASSERT_TRUE(back.Decode(stored));
    EXPECT_EQ(back.GetPassword(), "site");

    // The stored form goes into a settings file closed to others.
    ASSERT_TRUE(settings.WriteSecretString("Password", stored));
    EXPECT_EQ(CPassword(settings.GetString("Password"), own).GetPassword(), "site");
}

} // namespace
