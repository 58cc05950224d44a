// Hostile answers from a centre: random bytes, and valid answers and
// operation 57 telegrams with bytes changed, cut or inserted, go through
// the readers of the dialogue (seeded, so a failure repeats; the suite runs
// under the address and undefined-behaviour sanitizers). Whatever comes,
// the readers give a result within their bounds and never crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/providers/ucp/ucp_text.h"

namespace {

const std::vector<std::string> kSeeds = {
    "R/51/A//079:050324140733",
    "R/01/A/079:050324140733",
    "R/01/N/02/ Syntax error ",
    "R/51/N/08/x",
    "R/55/A//079:050324140733",
    "O/57/079//////////////050324140733////3//4D65737361676520666F72203037392C/////",
    "O/57/079/3//41",
};

void CheckEveryReader(const std::string& text) {
    for (const char* operation : {"01", "51", "55"}) {
        const UcpAnswer answer = ReadUcpAnswer(text, operation);
        ASSERT_GE(answer.errorCode, 0) << text;
        ASSERT_LE(answer.errorCode, 99) << text;
        if (answer.kind != UcpAnswer::Kind::Negative) {
            ASSERT_TRUE(answer.errorText.empty()) << text;
        }
        ASSERT_LE(answer.errorText.size(), text.size() * 3) << text;
    }
    if (const auto id = UcpServiceCallId(text)) {
        ASSERT_EQ(id->size(), 12u) << text;
        for (const char c : *id) {
            ASSERT_TRUE(c >= '0' && c <= '9') << text;
        }
    }
    if (const auto message = ReadUcpOperation57(text)) {
        ASSERT_LE(message->size(), text.size() / 2) << text;
    }
}

TEST(UcpAnswerFuzz, RandomBytes) {
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> length(0, 1023);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int round = 0; round < 3000; ++round) {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte(random));
        }
        CheckEveryReader(text);
    }
}

TEST(UcpAnswerFuzz, ValidAnswersChanged) {
    std::mt19937 random(4711);
    const std::string alphabet = "0123456789ABCDEFRON/:A \x02\x03\xFF";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> edits(1, 8);
    std::uniform_int_distribution<int> kind(0, 2);
    for (int round = 0; round < 20000; ++round) {
        std::string text = kSeeds[static_cast<std::size_t>(round) % kSeeds.size()];
        for (int n = edits(random); n > 0 && !text.empty(); --n) {
            std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
            switch (kind(random)) {
            case 0:
                text[at(random)] = alphabet[pick(random)];
                break;
            case 1:
                text.erase(at(random), 1);
                break;
            default:
                text.insert(at(random), 1, alphabet[pick(random)]);
                break;
            }
        }
        CheckEveryReader(text);
        CheckEveryReader(text.substr(0, text.size() / 2));
    }
}

} // namespace
