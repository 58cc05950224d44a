// Our wire bytes against an independent reader and writer in Python
// (tests/support/vezo_api_wire.py), written from the interface's tables:
// it decodes what our converters send, and builds what we must read.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"
#include "server/providers/vezo_api/vezo_api.h"

#ifndef MOLTRANE_SYSTEM_PYTHON
#error "the VEZO API wire tests need MOLTRANE_SYSTEM_PYTHON"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both tests run this one script: with `check` it reads a file of ours, with `build` it writes one
// for us.
const std::string kWireScript =
    std::string(MOLTRANE_SOURCE_DIR) + "/server/providers/vezo_api/tests/support/vezo_api_wire.py";

void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    std::memcpy(bytes.data() + offset, &value, 2);
}

void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// A host-order message of `type` with random values everywhere.
Bytes RandomMessage(const VezoApiMessageType& type, std::mt19937& random, bool embed = true) {
    // Starts with the fixed part alone. The variable part is appended below according to the
    // type's shape.
    Bytes bytes(type.fixedSize);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    if (type.shape == VezoApiShape::Counted) {
        // Zero to three elements, so a message without elements is covered too. The count must
        // match what is appended, or the size check would ask for another length.
        const std::uint16_t count = static_cast<std::uint16_t>(random() % 4);
        Put16(bytes, type.countOffset, count);
        for (std::size_t i = 0; i < count * type.elementSize; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(random()));
        }
    } else if (type.shape == VezoApiShape::Data) {
        const std::uint32_t length = random() % 12;
        Put32(bytes, type.countOffset, length);
        for (std::uint32_t i = 0; i < length; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(random()));
        }
    } else if (type.shape == VezoApiShape::Error && embed) {
        const auto types = VezoApiMessageTypes();
        const VezoApiMessageType* inner = nullptr;
        // Draws again until the type is not an error indication. The result then nests one level,
        // which is as deep as the converter goes.
        while (!inner || inner->shape == VezoApiShape::Error) {
            inner = &types[random() % types.size()];
        }
        const Bytes embedded = RandomMessage(*inner, random, false);
        bytes.insert(bytes.end(), embedded.begin(), embedded.end());
    }
    // The code and the length come last, because the random fill has written over both places and
    // the total size is known only now.
    Put32(bytes, 0, type.code);
    Put32(bytes, 20, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// A record is its length in four bytes of the machine's own order, followed by that many bytes.
void WriteRecords(const std::string& path, const std::vector<Bytes>& records) {
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& record : records) {
        const std::uint32_t length = static_cast<std::uint32_t>(record.size());
        out.write(reinterpret_cast<const char*>(&length), 4);
        out.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
    }
}

std::vector<Bytes> ReadRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> records;
    for (std::size_t at = 0; at + 4 <= data.size();) {
        std::uint32_t length;
        std::memcpy(&length, data.data() + at, 4);
        // A record that runs past the end of the file stops the reading. The caller sees this as
        // too few records.
        if (at + 4 + length > data.size()) {
            break;
        }
        records.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return records;
}

TEST(VezoApiWireTest, PythonReaderDecodesOurWireBytesOfEveryType) {
    TempFolder folder;
    // A fixed seed gives the same messages on each run, so a failure can be repeated.
    std::mt19937 random(8801);
    std::vector<Bytes> records;
    for (const VezoApiMessageType& type : VezoApiMessageTypes()) {
        // Three messages for each of the 69 types make the 207 that the script must report.
        for (int i = 0; i < 3; ++i) {
            Bytes host = RandomMessage(type, random);
            Bytes wire = host;
            ASSERT_TRUE(VezoApiConvert(wire.data(), wire.size(), VezoApiDirection::ToNetwork))
                << type.name;
            // The host bytes go first and the wire bytes second. The file built by the script has
            // its pairs the other way round.
            records.push_back(std::move(host));
            records.push_back(std::move(wire));
        }
    }
    const std::string path = folder.Path("ours.bin");
    WriteRecords(path, records);
    // Starts as a failure, so the check below cannot pass on a status that was never set.
    int status = -1;
    // Error output is joined to the normal output, so a Python error appears in the failure
    // message.
    const std::string output = ShellOutput(std::string(MOLTRANE_SYSTEM_PYTHON) + " " + kWireScript +
                                               " check " + path + " 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << output;
    // The count is checked as well as the status, so a script that stopped early or read fewer
    // messages would not pass.
    EXPECT_NE(output.find("checked 207 failures 0"), std::string::npos) << output;
}

TEST(VezoApiWireTest, MessagesBuiltInPythonReadBackEqual) {
    TempFolder folder;
    const std::string path = folder.Path("theirs.bin");
    int status = -1;
    const std::string output = ShellOutput(std::string(MOLTRANE_SYSTEM_PYTHON) + " " + kWireScript +
                                               " build " + path + " 2>&1",
                                           &status);
    ASSERT_EQ(status, 0) << output;
    const auto records = ReadRecords(path);
    // Two records for each message, three messages for each of 69 types: 414.
    ASSERT_EQ(records.size(), 2u * 3 * 69);
    for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
        Bytes wire = records[i];
        const Bytes& host = records[i + 1];
        // Must run before the conversion, while the bytes are still in network order.
        EXPECT_EQ(VezoApiCheckSize(wire.data(), wire.size(), VezoApiOrder::Network), 0u)
            << VezoApiMessageLabel(host[0] | host[1] << 8 | host[2] << 16 | host[3] << 24);
        ASSERT_TRUE(VezoApiConvert(wire.data(), wire.size(), VezoApiDirection::ToHost));
        // Compares whole messages, so it also covers elements, data and embedded messages.
        // Dividing by two turns the record index into the message's number.
        EXPECT_EQ(wire, host) << "record " << i / 2;
    }
}

} // namespace
