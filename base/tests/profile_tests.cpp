/*
 * Checks a reader and writer of INI-style settings files, comparing both what calls return and the
 * exact bytes left on disk. The tests share a fixture that hands out a fresh temporary folder and
 * a path at which no file exists yet, so a test either lets its first write create the file or
 * plants hand-made content there first. A plain write reaches the disk before it returns, while
 * writes under a ProfileWriteBatch are collected in memory, visible to reads through the same
 * profile, until Commit. Later tests bring in other parties: Python's configparser, competing and
 * killed child processes, and temporary files left by dead writers.
 */
#include "base/profile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/com_error.h"

#include "base/files.h"
#include "base/system.h"
#include "base/tests/support/comma_locale.h"
#include "platform/tests/support/temp_folder.h"
#include "base/text.h"

namespace {

// Writes behind the profile's back, as an editor would. Binary mode keeps "\r\n" and a missing
// last line end exactly as given, and the stream closes on return, so a caller can read the file
// straight away.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Masks off the file type, so a regular file's 0100644 compares as 0644. A path that cannot be
// examined gives 0, a mode that none of the tests expects.
mode_t ModeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class ProfileTests : public ::testing::Test {
protected:
    // The order of these members matters: the path is built from the folder and the profile from
    // the path, and members are initialised in the order they are declared.
    TempFolder m_folder;
    std::string m_path = m_folder.Path("prog.cfg");
    CProfile m_profile{m_path};
};

TEST_F(ProfileTests, MissingFileReadsAsDefaults) {
    CSection section(m_profile, "Settings");
    EXPECT_EQ(section.GetString("Name", "fallback"), "fallback");
    EXPECT_EQ(section.GetInt("Port", 20000), 20000);
    EXPECT_EQ(section.GetLong("Mask", -1), -1);
    EXPECT_DOUBLE_EQ(section.GetDouble("Factor", 1.5), 1.5);
    // The leftover entry proves that the vector is emptied, not appended to, even when there is no
    // file to read.
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(m_profile.GetSectionNames(names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(section.DeleteKey("Name")) << "nothing to remove is no failure";
    EXPECT_FALSE(FileExists(m_path)) << "removing from a missing file creates none";
}

TEST_F(ProfileTests, ValueFormsRoundTrip) {
    CSection section(m_profile, "Settings");
    // Values with a blank at either end are written in quotes, because the reader trims blanks
    // around a value; the quotes come off again on reading.
    ASSERT_TRUE(section.WriteString("Blank", " abc"));
    ASSERT_TRUE(section.WriteString("Trailing", "abc "));
    // A value must fit on one line, so the carriage return and the line feed each become a blank.
    // "a\r\nb" is stored as "a  b" with two blanks, and the original line break cannot be
    // recovered.
    ASSERT_TRUE(section.WriteString("Lines", "a\r\nb"));
    // Only the first equals sign separates key and value, and a semicolon inside a value starts no
    // comment.
    ASSERT_TRUE(section.WriteString("Plain", "x = y ; z"));
    ASSERT_TRUE(section.WriteString("Umlaut", "Grüße"));
    ASSERT_TRUE(section.WriteInt("Int", -42));
    ASSERT_TRUE(section.WriteLong("Long", 2147483647));
    ASSERT_TRUE(section.WriteDouble("Half", 0.5));
    // Doubles are written with six significant digits, so 1234567.0 becomes 1.23457e+06 and would
    // read back as 1234570. Only values that fit in six digits, such as 0.5, round-trip exactly.
    ASSERT_TRUE(section.WriteDouble("Big", 1234567.0));
    const std::string content = ReadFile(m_path);
    EXPECT_NE(content.find("Blank=\" abc\"\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Lines=a  b\n"), std::string::npos);
    EXPECT_NE(content.find("Half=0.5\n"), std::string::npos);
    EXPECT_NE(content.find("Big=1.23457e+06\n"), std::string::npos);

    EXPECT_EQ(section.GetString("Blank"), " abc");
    EXPECT_EQ(section.GetString("Trailing"), "abc ");
    EXPECT_EQ(section.GetString("Lines"), "a  b");
    EXPECT_EQ(section.GetString("Plain"), "x = y ; z");
    EXPECT_EQ(section.GetString("Umlaut"), "Grüße");
    int value = 0;
    // This overload hands the number out twice, as the return value and through the reference, and
    // both must agree.
    EXPECT_EQ(section.GetInt("Int", value, 0), -42);
    EXPECT_EQ(value, -42);
    EXPECT_EQ(section.GetLong("Long", 0), 2147483647);
    EXPECT_DOUBLE_EQ(section.GetDouble("Half", 0), 0.5);
    EXPECT_EQ(m_profile.GetString("settings", "PLAIN", ""), "x = y ; z") << "names ignore case";
}

TEST_F(ProfileTests, NumberReadersFollowTheirRules) {
    // Each key is a trap for one of the number readers, which differ on purpose: the long reader
    // honours the 0x and leading 0 prefixes, the integer reader does not.
    WriteFile(m_path, "[N]\nhex=0x10\noct=010\ndec=  12  \nneg=-7x\nword=abc\nplus=+5\n"
                      "quoted=\"3\"\nhuge=99999999999\ncomma=0,5\n");
    CSection section(m_profile, "N");
    EXPECT_EQ(section.GetLong("hex", 0), 16);
    EXPECT_EQ(section.GetLong("oct", 0), 8);
    // Reading stops at the first character that is no decimal digit, so "0x10" yields the 0 before
    // the x and "-7x" below yields -7.
    EXPECT_EQ(section.GetInt("hex", 9), 0) << "the integer reader takes decimal digits only";
    EXPECT_EQ(section.GetInt("dec", 0), 12);
    EXPECT_EQ(section.GetInt("neg", 0), -7);
    EXPECT_EQ(section.GetInt("word", 5), 0) << "the default is only for a missing key";
    // A plus sign is no digit and, unlike a minus, is not accepted as a sign, so nothing is read
    // and the result is 0, not the default 5.
    EXPECT_EQ(section.GetInt("plus", 5), 0);
    EXPECT_EQ(section.GetInt("quoted", 0), 3);
    // A number beyond the int range is clamped to the largest int and does not wrap round.
    EXPECT_EQ(section.GetInt("huge", 0), 2147483647);
    EXPECT_EQ(section.GetLong("missing", 0x7F), 0x7F);
    // Even an unused default passes through six-digit text, so a caller gets 0.333333 back and not
    // the 1.0 / 3 it passed in.
    EXPECT_DOUBLE_EQ(section.GetDouble("missing", 1.0 / 3), 0.333333) << "default via %lg";
    // With a comma as the decimal separator, "0,5" must read as a half, yet writing must still
    // produce a point, or the file would depend on the locale of whoever wrote it. The checks run
    // only where the scope could take effect.
    CommaLocaleScope comma;
    if (comma.IsActive()) {
        EXPECT_DOUBLE_EQ(section.GetDouble("comma", 0), 0.5);
        ASSERT_TRUE(section.WriteDouble("written", 0.5));
        EXPECT_NE(ReadFile(m_path).find("written=0.5\n"), std::string::npos);
    }
}

TEST_F(ProfileTests, WritingTheDefaultRemovesTheKey) {
    CSection section(m_profile, "Settings");
    // 6 differs from the default 5 and is stored. Writing 5 afterwards removes the line instead of
    // storing it, so the file holds only what departs from the defaults.
    ASSERT_TRUE(section.WriteIntDefault("Retry", 6, 5));
    EXPECT_EQ(section.GetInt("Retry", 5), 6);
    ASSERT_TRUE(section.WriteIntDefault("Retry", 5, 5));
    std::vector<std::string> keys;
    EXPECT_EQ(section.GetKeyNames(keys), 0);
    // Value and default are compared as the text that would be written: both numbers print as
    // 0.123457, so they count as equal and no key appears.
    ASSERT_TRUE(section.WriteDoubleDefault("Rate", 0.1234567, 0.1234568));
    EXPECT_EQ(section.GetKeyNames(keys), 0) << "equal to 6 significant digits";
    ASSERT_TRUE(section.WriteLongDefault("Mask", 0, -1));
    ASSERT_TRUE(section.WriteString("Text", "same", "same"));
    // The value is turned into its quoted form before the comparison while the default stays bare,
    // so the two differ and the key is stored although both arguments are the same.
    ASSERT_TRUE(section.WriteString("Blank", " x", " x")) << "compared as written, with quotes";
    EXPECT_EQ(section.GetKeyNames(keys), 2);
    EXPECT_EQ(keys, (std::vector<std::string>{"Mask", "Blank"}));
    // A null value means removal, which leaves Blank as the only key for the next check.
    EXPECT_TRUE(m_profile.WriteString("Settings", "Mask", nullptr));
    // A null key asks for the key names, each ended by a NUL character. The explicit length of 6
    // covers five letters and that NUL; without it the string would stop before the NUL and the
    // comparison would fail.
    EXPECT_EQ(m_profile.GetString("Settings", nullptr, ""), std::string("Blank\0", 6));
}

TEST_F(ProfileTests, IndexedSectionsAndRemoval) {
    // An index of zero or below means the section without a number; only positive indexes are
    // appended to the name.
    EXPECT_EQ(CSection(m_profile, "Group", 0).GetName(), "Group");
    EXPECT_EQ(CSection(m_profile, "Group", -3).GetName(), "Group");
    EXPECT_EQ(CSection(m_profile, "Group", 12).GetName(), "Group12");
    // The pointer form rejects a null profile on construction, so a section without a profile
    // cannot come into being.
    EXPECT_THROW(CSection(static_cast<CProfile*>(nullptr), "Group"), ComErrorException);
    for (int i = 1; i <= 3; ++i) {
        CSection receiver(&m_profile, "Receiver", i);
        ASSERT_TRUE(receiver.WriteString("Name", "R" + std::to_string(i)));
    }
    // Deleting takes the header, the keys and the separating blank line, so Receiver1 and
    // Receiver3 end up one blank line apart. The remaining sections are not renumbered.
    ASSERT_TRUE(CSection(m_profile, "Receiver", 2).Delete());
    std::vector<std::string> names;
    EXPECT_EQ(m_profile.GetSectionNames(names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"Receiver1", "Receiver3"}));
    // A null section lists the section names in the same NUL-ended form. Two names of nine
    // characters, each with its NUL, make the 20.
    EXPECT_EQ(m_profile.GetString(nullptr, nullptr, ""), std::string("Receiver1\0Receiver3\0", 20));
    EXPECT_EQ(ReadFile(m_path), "[Receiver1]\nName=R1\n\n[Receiver3]\nName=R3\n");
}

TEST_F(ProfileTests, LongValues) {
    CSection section(m_profile, "S");
    const std::string medium(5000, 'm');
    ASSERT_TRUE(section.WriteString("Medium", medium));
    EXPECT_EQ(section.GetString("Medium"), medium);
    // An overlong value is accepted by the write, but a read returns at most 59999 characters, so
    // the caller gets a shortened value and no error.
    ASSERT_TRUE(section.WriteString("Long", std::string(70000, 'l')));
    EXPECT_EQ(section.GetString("Long"), std::string(59999, 'l'));
}

TEST_F(ProfileTests, HandWrittenFileSurvivesAWrite) {
    // The content mixes what editors leave behind: indented keys, both comment signs, blank lines,
    // blanks inside a header, two kinds of line end, a line without an equals sign and a last line
    // without an end. Writes must carry all of it through unchanged.
    const std::string original = "; Moltrane settings, kept by hand\n"
                                 "\n"
                                 "[Settings]\n"
                                 "   SocketPort   =  20000   \n"
                                 "# a comment in a section\n"
                                 "LogPath=/var/log/moltrane\n"
                                 "\n"
                                 "\n"
                                 "; receivers follow\n"
                                 "[ Receiver1 ]\r\n"
                                 "Name=Meier\r\n"
                                 "stray line without equals\n"
                                 "Phone = 0123";
    WriteFile(m_path, original);
    CSection settings(m_profile, "settings");
    EXPECT_EQ(settings.GetInt("SocketPort", 0), 20000);
    // The key is matched without regard to case, and only the value part of its line is replaced.
    // Indentation, the spelling "SocketPort" and the blanks around the equals sign stay.
    ASSERT_TRUE(settings.WriteInt("socketport", 20001));
    std::string expected = original;
    // Eight characters are replaced by five because the three blanks behind the old value go away
    // with it.
    expected.replace(expected.find("20000   "), 8, "20001");
    EXPECT_EQ(ReadFile(m_path), expected);

    ASSERT_TRUE(settings.WriteString("Added", "1"));
    // A new key goes directly behind the section's last key, ahead of the blank lines and the
    // comment that lead to the next section. The + 1 steps over the line end of LogPath, so the
    // insertion starts on a new line.
    expected.insert(expected.find("\n\n\n; receivers") + 1, "Added=1\n");
    EXPECT_EQ(ReadFile(m_path), expected);

    CSection receiver(m_profile, "Receiver", 1);
    EXPECT_EQ(receiver.GetString("Phone"), "0123");
    ASSERT_TRUE(receiver.WriteString("Shift", "A"));
    // The last line had no end, so the writer has to supply one first; otherwise the new key would
    // be glued to the phone number. Both line ends are plain "\n", although the lines around them
    // in this section use "\r\n".
    expected += "\nShift=A\n";
    EXPECT_EQ(ReadFile(m_path), expected) << "new lines take the file's first line end";
}

TEST_F(ProfileTests, NamesTheFileCannotHoldAreRefused) {
    CSection section(m_profile, "S");
    // Each of these names would come back from the file as something else: an equals sign ends the
    // name early, a line break splits the line, an opening bracket looks like a header, and a
    // leading blank is trimmed away.
    EXPECT_FALSE(section.WriteString("a=b", "1"));
    EXPECT_FALSE(section.WriteString("x\ny", "1"));
    EXPECT_FALSE(section.WriteString("[x", "1"));
    EXPECT_FALSE(section.WriteString(" x", "1"));
    EXPECT_FALSE(section.WriteString("", "1"));
    // The closing bracket would end the header early, so the section would read back as "a".
    EXPECT_FALSE(CSection(m_profile, "a]b").WriteString("k", "1"));
    EXPECT_FALSE(m_profile.GetLastErrorText().empty());
    // The names are checked before anything is written, so a refused write does not even create an
    // empty file.
    EXPECT_FALSE(FileExists(m_path));
}

TEST_F(ProfileTests, FailedWritesAreReportedAndLoseNothing) {
    WriteFile(m_folder.Path("file"), "x");
    // The parent of this path is a regular file, so nothing can be created below it. The error
    // text has to name the path, so that a user can tell which file failed.
    CProfile inFile(m_folder.Path("file/prog.cfg"));
    EXPECT_FALSE(inFile.WriteInt("S", "k", 1));
    EXPECT_NE(inFile.GetLastErrorText().find("file/prog.cfg"), std::string::npos)
        << inFile.GetLastErrorText();
    // A missing parent folder is an error too; the writer does not create it.
    CProfile missingFolder(m_folder.Path("missing/prog.cfg"));
    EXPECT_FALSE(missingFolder.WriteInt("S", "k", 1));

    // A settings path that is not a regular file is neither read nor replaced.
    ASSERT_EQ(::mkdir(m_path.c_str(), 0700), 0);
    EXPECT_FALSE(m_profile.WriteInt("S", "k", 1));
    EXPECT_TRUE(DirectoryExists(m_path));
    // The folder in the file's place cannot be read as settings, so reads fall back to the default
    // just as for a missing file.
    EXPECT_EQ(m_profile.GetInt("S", "k", 9), 9);
}

TEST_F(ProfileTests, AFailedBatchLeavesNoUnwrittenValueBehind) {
    // The settings get a folder of their own, because the test swaps that folder for a plain file
    // and needs the fixture's folder to stay in place meanwhile.
    const std::string folder = m_folder.Path("settings");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/prog.cfg";
    CProfile profile(path);
    ASSERT_TRUE(profile.WriteInt("S", "k", 1));
    {
        ProfileWriteBatch batch(profile);
        ASSERT_TRUE(profile.WriteInt("S", "k", 2));
        EXPECT_EQ(profile.GetInt("S", "k", 0), 2) << "the batch's reads see its writes";
        // The folder cannot take the new file while the batch ends.
        ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
        WriteFile(folder, "x");
        EXPECT_FALSE(batch.Commit());
        // The folder comes back before the batch goes out of scope. If the end of the batch tried
        // the failed edit again, it would now succeed, and the checks below would find 2.
        ASSERT_EQ(::unlink(folder.c_str()), 0);
        ASSERT_EQ(::rename((folder + ".away").c_str(), folder.c_str()), 0);
    }
    // After the failed commit, memory must match the disk again. Had the 2 been kept, this read
    // would report it, and the next write would carry it into the file along with j.
    EXPECT_EQ(profile.GetInt("S", "k", 0), 1);
    ASSERT_TRUE(profile.WriteInt("S", "j", 3));
    EXPECT_EQ(ReadFile(path), "[S]\nk=1\nj=3\n");
}

TEST_F(ProfileTests, ChangesByOtherProgramsAreSeen) {
    CSection section(m_profile, "S");
    ASSERT_TRUE(section.WriteString("k", "first"));
    EXPECT_EQ(section.GetString("k"), "first");
    // No call tells the profile about this change; the next read has to notice it by itself.
    WriteFile(m_path, "[S]\nk=second, from an editor\n");
    EXPECT_EQ(section.GetString("k"), "second, from an editor");
    // A write starts from the file as the other program left it.
    ASSERT_TRUE(section.WriteString("j", "ours"));
    EXPECT_EQ(ReadFile(m_path), "[S]\nk=second, from an editor\nj=ours\n");
    WriteFile(m_path, "[S]\nk=third\n");
    {
        ProfileWriteBatch batch(m_profile);
        ASSERT_TRUE(section.WriteString("j", "again"));
    }
    EXPECT_EQ(ReadFile(m_path), "[S]\nk=third\nj=again\n") << "a batch reads the file afresh too";
    ::unlink(m_path.c_str());
    // When the file is gone, the values read earlier must go too, and the default is returned.
    EXPECT_EQ(section.GetString("k", "gone"), "gone");
}

TEST_F(ProfileTests, FileModes) {
    // The umask belongs to the whole process, so it is fixed here to make the modes predictable,
    // 0666 without 022 being 0644, and put back near the end for the tests that follow.
    const mode_t mask = ::umask(022);
    CSection plain(m_profile, "S");
    ASSERT_TRUE(plain.WriteString("k", "v"));
    EXPECT_EQ(ModeOf(m_path), 0644U);
    ::chmod(m_path.c_str(), 0604);
    ASSERT_TRUE(plain.WriteString("k", "w"));
    // 0604 is a mode the umask would not produce, so it can only have come from the file that was
    // there before.
    EXPECT_EQ(ModeOf(m_path), 0604U) << "an existing file keeps its mode";

    // The secret write narrows the existing mode: 0604 loses the read bit for others and becomes
    // 0600.
    ASSERT_TRUE(plain.WriteSecretString("Password", "scrambled"));
    EXPECT_EQ(ModeOf(m_path), 0600U) << "a file holding a secret is closed to others";
    ::chmod(m_path.c_str(), 0400);
    // The write succeeds although 0400 gives the owner no write permission, because the file is
    // replaced through its folder. The replacement has to take over the tighter mode.
    ASSERT_TRUE(plain.WriteString("k", "x"));
    EXPECT_EQ(ModeOf(m_path), 0400U) << "never widened";

    CProfile secret(m_folder.Path("secret.cfg"));
    // The flag covers the whole profile, so even an ordinary WriteString creates the file with the
    // restricted mode.
    secret.SetHoldsSecrets(true);
    ASSERT_TRUE(secret.WriteString("S", "Password", "scrambled"));
    // A system service lets its own group read (root's without a terminal).
    EXPECT_EQ(ModeOf(secret.GetFileName()), IsRunningAsSystem() ? 0640U : 0600U);
    ::umask(mask);

    std::vector<std::string> leftovers;
    // Temporaries lie beside the settings file under names with a leading dot, hence the dot in
    // the pattern.
    FindFiles(m_folder.Path(".*.tmp"), leftovers);
    EXPECT_TRUE(leftovers.empty()) << "no temporary file stays behind";
}

TEST_F(ProfileTests, ALinkedSettingsFileStaysALink) {
    const std::string target = m_folder.Path("real.cfg");
    WriteFile(target, "[S]\nk=1\n");
    // Replacing a file by renaming over the link's own path would put a regular file there and
    // leave the target with its old content. The write must therefore go to what the link points
    // at.
    ASSERT_EQ(::symlink(target.c_str(), m_path.c_str()), 0);
    ASSERT_TRUE(m_profile.WriteInt("S", "k", 2));
    struct stat info;
    // lstat examines the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(::lstat(m_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(target), "[S]\nk=2\n");
}

TEST_F(ProfileTests, WriteProfileIntAndFlush) {
    // The free function takes the path instead of a profile object, and the fixture's profile must
    // see the value it wrote.
    ASSERT_TRUE(WriteProfileInt("Pivdex", "Service1", 7, m_path));
    EXPECT_EQ(m_profile.GetInt("Pivdex", "Service1", 0), 7);
    EXPECT_TRUE(m_profile.Flush());
    EXPECT_EQ(m_profile.GetInt("Pivdex", "Service1", 0), 7);
}

// Python's configparser is a reader written independently of ours: what we
// write it must read the same, and what it writes we must read the same.
class PythonConfigParser {
public:
    static bool Available() {
        return std::system("python3 -c 'import configparser' >/dev/null 2>&1") == 0;
    }

    // section -> key -> value as configparser reads the file.
    static std::map<std::string, std::map<std::string, std::string>> Read(const std::string& path) {
        // The script prints section, key and value in hex, so blanks, umlauts and empty values
        // survive the trip as one line of three fields. Keeping optionxform as str stops
        // configparser from lower-casing keys, and strict makes it reject duplicates. The shell
        // sees the path in single quotes and the script in double quotes, so neither may contain
        // its own kind.
        const std::string command =
            Python() +
            " -c \"import configparser,sys\n"
            "p=configparser.RawConfigParser(interpolation=None,strict=True)\n"
            "p.optionxform=str\n"
            "p.read(sys.argv[1],encoding='utf-8')\n"
            "for s in p.sections():\n"
            "  for k,v in p.items(s):\n"
            "    print(s.encode().hex(),k.encode().hex(),v.encode().hex())\" '" +
            path + "' 2>&1";
        std::map<std::string, std::map<std::string, std::string>> result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return result;
        }
        // fgets splits a line longer than the buffer, which would break the field count. Hex
        // doubles the length, so a value of a little under 131072 bytes still fits beside short
        // names.
        char line[262144];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::vector<std::string> fields;
            // The last character, the line end, is cut off first. An empty value leaves a blank at
            // the end of the line, and the split must turn that into an empty third field.
            SplitText(std::string_view(line).substr(0, std::strlen(line) - 1), fields, ' ');
            // Error output is joined to the pipe, so a Python traceback arrives here as lines that
            // usually do not have three fields and fails the test with its text.
            if (fields.size() != 3) {
                ADD_FAILURE() << "configparser: " << line;
                continue;
            }
            result[FromHex(fields[0])][FromHex(fields[1])] = FromHex(fields[2]);
        }
        ::pclose(pipe);
        return result;
    }

    // The script is pasted into a shell string in double quotes, so it may use only single quotes.
    // A failed ASSERT returns from this function alone, and the calling test goes on.
    static void Write(const std::string& path, const std::string& script) {
        const std::string command = Python() +
                                    " -c \"import configparser\n"
                                    "p=configparser.RawConfigParser()\n"
                                    "p.optionxform=str\n" +
                                    script + "\nwith open('" + path +
                                    "','w',encoding='utf-8') as f: p.write(f)\"";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

private:
    // The system's interpreter starts fastest; any python3 on the path will do.
    static std::string Python() {
        return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    }

    // Turns each pair of digits into one byte, so "4d" gives 77, the letter M, and the two bytes
    // of an umlaut come out separately. An empty text gives an empty string, and an odd digit at
    // the end is ignored.
    static std::string FromHex(const std::string& hex) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(TextToLong(hex.substr(i, 2), 16));
        }
        return bytes;
    }
};

TEST_F(ProfileTests, PythonConfigParserReadsWhatWeWrite) {
    if (!PythonConfigParser::Available()) {
        GTEST_SKIP() << "python3 with configparser is not installed";
    }
    // The values probe what the two readers could take differently: an empty value, a percent
    // sign, semicolons, braces and non-ASCII letters. Comparing maps ignores the order of lines in
    // the file.
    const std::map<std::string, std::map<std::string, std::string>> settings = {
        {"Settings",
         {{"SocketPort", "20000"},
          {"LogPath", "/var/log/moltrane"},
          {"Factor", "0.5"},
          {"Empty", ""},
          {"Percent", "100% of {{x}}"}}},
        {"Receiver1", {{"Name", "Müller, Hans"}, {"Phone", "+49 (0)30 1234"}}},
        {"Group12", {{"Members", "a;b;c"}, {"Hex", "0x1F"}}},
    };
    for (const auto& [name, keys] : settings) {
        CSection section(m_profile, name);
        for (const auto& [key, value] : keys) {
            ASSERT_TRUE(section.WriteString(key, value));
        }
    }
    EXPECT_EQ(PythonConfigParser::Read(m_path), settings);
}

TEST_F(ProfileTests, WeReadWhatPythonConfigParserWrites) {
    if (!PythonConfigParser::Available()) {
        GTEST_SKIP() << "python3 with configparser is not installed";
    }
    // configparser puts blanks around the equals sign and a blank line behind each section, unlike
    // our own writer.
    PythonConfigParser::Write(m_path, "p['Settings']={'SocketPort':'20001','Name':'a b'}\n"
                                      "p['Line2']={'Port':'3','Empty':''}");
    CSection settings(m_profile, "Settings");
    EXPECT_EQ(settings.GetInt("SocketPort", 0), 20001);
    EXPECT_EQ(settings.GetString("Name"), "a b");
    EXPECT_EQ(CSection(m_profile, "Line2").GetInt("Port", 0), 3);
    // A key that is present but empty yields the empty value; the default "x" is only for a key
    // that is missing.
    EXPECT_EQ(CSection(m_profile, "Line2").GetString("Empty", "x"), "");
    std::vector<std::string> names;
    EXPECT_EQ(m_profile.GetSectionNames(names), 2);
}

// A process killed in the middle of writing leaves the old or the new file.
// Every round has a file of its own, and the kill comes only after the
// child reported its first complete write, so each round tests something.
TEST_F(ProfileTests, KillDuringWritesLeavesAWholeFile) {
    // The rounds differ in the delay before the kill, from 1 ms in the first to 16 ms in the last,
    // so the signal lands at different points of the child's work.
    for (int round = 0; round < 6; ++round) {
        const std::string path = m_folder.Path("round" + std::to_string(round) + ".cfg");
        // This key is there before the child starts, and the child does not touch it. Losing it
        // would mean that a write dropped content it should have carried over.
        ASSERT_TRUE(CProfile(path).WriteString("Fixed", "Keep", "this"));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            CProfile profile(path);
            CSection section(profile, "Data");
            // The loop has no exit, so the child ends only by the signal and cannot run on into
            // the parent's checks or delete the temporary folder.
            for (int i = 0;; ++i) {
                // Every pass uses one letter for both keys and varies the length of the value.
                // Pass 8, for example, writes "I" and then 21000 times "I", so a file pieced
                // together from two passes would show mixed letters.
                const std::string letter(1, static_cast<char>('A' + i % 26));
                (void)section.WriteString("Check", letter);
                (void)section.WriteString("Value", std::string(20000 + i % 7 * 1000, letter[0]));
                if (i == 0) {
                    (void)!::write(ready[1], "w", 1);
                    ::close(ready[1]);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The read waits for the child's byte. The parent has closed its own writing end, so if
        // the child died early the read would return 0 instead of waiting for good.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child wrote nothing";
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(1000 + round * 3000));
        ::kill(child, SIGKILL);
        // Waiting reaps the child, so its process id is no longer in use when the next writer
        // judges the temporaries it left.
        int status = 0;
        ::waitpid(child, &status, 0);

        CProfile profile(path);
        EXPECT_EQ(profile.GetString("Fixed", "Keep", ""), "this") << "round " << round;
        const std::string value = profile.GetString("Data", "Value", "");
        const std::string check = profile.GetString("Data", "Check", "");
        ASSERT_FALSE(value.empty()) << "round " << round;
        EXPECT_EQ(value.find_first_not_of(value[0]), std::string::npos) << "round " << round;
        EXPECT_GE(value.size(), 20000U);
        // If the kill came between the two writes, Check is one letter ahead: with Value at "A",
        // (0 + 1) % 26 gives "B", and with Value at "Z", 26 % 26 wraps to "A".
        ASSERT_EQ(check.size(), 1U);
        // Check is written first, so Value lags by at most one letter.
        EXPECT_TRUE(check[0] == value[0] || check[0] == (value[0] - 'A' + 1) % 26 + 'A')
            << check << " " << value[0];
        // The next writer clears what the killed one may have left behind.
        ASSERT_TRUE(profile.WriteString("Fixed", "After", "1"));
        std::vector<std::string> leftovers;
        FindFiles(m_folder.Path(".round" + std::to_string(round) + ".cfg.*.tmp"), leftovers);
        EXPECT_TRUE(leftovers.empty()) << "round " << round;
    }
}

// Two processes writing one file in turn lose none of each other's keys.
TEST_F(ProfileTests, TwoProcessesWritingAtOnceLoseNoKey) {
    constexpr int kKeys = 200;
    std::vector<pid_t> children;
    for (const char* prefix : {"A", "B"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child opens a profile of its own on the shared path, so nothing in memory links
            // the two. Every write must take in what the other process has stored since, or one
            // would overwrite the other's keys.
            CProfile profile(m_path);
            bool ok = true;
            for (int i = 0; i < kKeys; ++i) {
                // The write stands before "&& ok", so it still runs after an earlier one failed,
                // and the failure is remembered for the exit code. The child then leaves through
                // _exit, which skips the destructors that would remove the parent's temporary
                // folder.
                ok = profile.WriteInt("Keys", (prefix + std::to_string(i)).c_str(), i) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CProfile profile(m_path);
    int missing = 0;
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kKeys; ++i) {
            // The stored values run from 0 to 199, so the default -1 cannot be mistaken for one of
            // them. A wrong value counts as missing as well.
            missing +=
                profile.GetInt("Keys", (prefix + std::to_string(i)).c_str(), -1) == i ? 0 : 1;
        }
    }
    EXPECT_EQ(missing, 0);
}

// Temporary files of writers that died are removed by the next writer;
// those of live processes stay.
TEST_F(ProfileTests, TheNextWriterRemovesOnlyTemporariesOfDeadWriters) {
    ASSERT_TRUE(m_profile.WriteString("S", "k", "1"));
    // The child exits at once and is reaped, which yields a process id that was real and now
    // belongs to no process. Without the waitpid it would remain a zombie and its id would still
    // count as in use.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // The name follows the writer's own pattern: a dot, the settings file's name, the process id,
    // a number and ".tmp".
    const std::string deadFile = m_folder.Path(".prog.cfg." + std::to_string(dead) + ".0.tmp");
    // The parent of the test process serves as a live process other than this one, so its file
    // must be left alone.
    const std::string liveFile =
        m_folder.Path(".prog.cfg." + std::to_string(::getppid()) + ".3.tmp");
    // Matches the leading dot and the ending but has no process id in the middle, so it does not
    // belong to a dead writer and has to stay.
    const std::string foreign = m_folder.Path(".prog.cfg.notes.tmp");
    for (const auto& path : {deadFile, liveFile, foreign}) {
        WriteFile(path, "half a file");
    }
    ASSERT_TRUE(m_profile.WriteString("S", "k", "2"));
    EXPECT_NE(::access(deadFile.c_str(), F_OK), 0);
    EXPECT_EQ(::access(liveFile.c_str(), F_OK), 0);
    EXPECT_EQ(::access(foreign.c_str(), F_OK), 0);
    EXPECT_EQ(CProfile(m_path).GetString("S", "k", ""), "2");
}

} // namespace

namespace {

TEST_F(ProfileTests, AWriteBatchReplacesTheFileOnce) {
    CSection settings(m_profile, "Settings");
    ASSERT_TRUE(settings.WriteString("Before", "1"));
    struct stat before;
    // The inode number tells whether the file was replaced: each replacement puts a new file under
    // the old name.
    ASSERT_EQ(::stat(m_path.c_str(), &before), 0);
    {
        ProfileWriteBatch batch(m_profile);
        for (int i = 1; i <= 50; ++i) {
            CSection receiver(m_profile, "Receiver", i);
            ASSERT_TRUE(receiver.WriteInt("Index", i));
        }
        ASSERT_TRUE(settings.DeleteKey("Before"));
        EXPECT_EQ(CSection(m_profile, "Receiver", 7).GetInt("Index", 0), 7) << "reads see it";
        struct stat during;
        ASSERT_EQ(::stat(m_path.c_str(), &during), 0);
        EXPECT_EQ(during.st_ino, before.st_ino) << "the file is not replaced yet";
        EXPECT_TRUE(batch.Commit());
    }
    std::vector<std::string> names;
    // The 50 receivers and Settings make 51. Settings lost its only key in the batch, but the
    // empty section remains listed.
    EXPECT_EQ(m_profile.GetSectionNames(names), 51);
    // A second profile has nothing in memory, so this value must have come from the disk.
    EXPECT_EQ(CProfile(m_path).GetInt("Receiver50", "Index", 0), 50);
    EXPECT_EQ(settings.GetString("Before", "gone"), "gone");

    CProfile broken(m_folder.Path("missing/prog.cfg"));
    ProfileWriteBatch failing(broken);
    // Inside a batch a write returns true once it is taken into memory, so a caller that needs to
    // know about disk errors has to check Commit.
    EXPECT_TRUE(broken.WriteInt("S", "k", 1)) << "collected";
    EXPECT_FALSE(failing.Commit()) << "the write at the end reports the failure";
    EXPECT_FALSE(broken.GetLastErrorText().empty());
}

// Inside a batch one parsed document takes every edit, so each edit must
// leave the index of sections and keys pointing at the right lines.
TEST_F(ProfileTests, EditsInABatchNeverReadAStaleLine) {
    // Section A appears twice and a1 is in both parts, so a wrong index entry would show up as the
    // wrong value or as a line left behind.
    WriteFile(m_path, "[A]\na1=1\na2=2\n; about B\n[B]\nb1=1\n\n[A]\na1=second section\nz=9\n");
    ProfileWriteBatch batch(m_profile);
    // The lower-case "a" must find the section written as [A].
    CSection a(m_profile, "a");
    CSection b(m_profile, "B");
    // Insert: behind the last key, before the comment that opens B.
    ASSERT_TRUE(a.WriteString("a3", "3"));
    EXPECT_EQ(a.GetString("a3"), "3");
    // Erase the last key, then insert: the new key goes behind a2.
    ASSERT_TRUE(a.DeleteKey("A3"));
    ASSERT_TRUE(a.DeleteKey("a2"));
    EXPECT_EQ(a.GetString("a2", "gone"), "gone");
    ASSERT_TRUE(a.WriteString("a4", "4"));
    // A section only in the second occurrence is not read; a removal takes both.
    EXPECT_EQ(a.GetString("z", "none"), "none");
    EXPECT_EQ(a.GetString("a1"), "1");
    ASSERT_TRUE(a.DeleteKey("a1"));
    EXPECT_EQ(a.GetString("a1", "gone"), "gone");
    ASSERT_TRUE(a.WriteString("a1", "again"));
    EXPECT_EQ(a.GetString("a1"), "again");
    // Rename: B's keys move to C; B reads its defaults, then starts afresh.
    const std::string moved = b.GetString("b1");
    ASSERT_TRUE(b.Delete());
    ASSERT_TRUE(CSection(m_profile, "C").WriteString("b1", moved));
    EXPECT_EQ(b.GetString("b1", "gone"), "gone");
    EXPECT_EQ(CSection(m_profile, "C").GetString("b1"), "1");
    // Section B was deleted, so this write opens a new one at the end of the file, behind C.
    ASSERT_TRUE(b.WriteString("new", "x"));
    std::vector<std::string> names;
    EXPECT_EQ(b.GetKeyNames(names), 1);
    // Both parts of A count as one name, which leaves A, C and B.
    EXPECT_EQ(m_profile.GetSectionNames(names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "B"}));
    ASSERT_TRUE(batch.Commit());
    // The second [A] keeps z but has lost its a1, since the removal took both. The comment stays
    // although its section B was deleted, because the deletion began at the header.
    EXPECT_EQ(ReadFile(m_path),
              "[A]\na4=4\na1=again\n; about B\n[A]\nz=9\n\n[C]\nb1=1\n\n[B]\nnew=x\n");
}

TEST_F(ProfileTests, ADuplicateKeyIsReadAndWrittenAtItsFirstLine) {
    WriteFile(m_path, "[S]\nk=first\nx=1\nK=second\n");
    ProfileWriteBatch batch(m_profile);
    CSection section(m_profile, "S");
    EXPECT_EQ(section.GetString("k"), "first");
    ASSERT_TRUE(section.WriteString("k", "changed"));
    EXPECT_EQ(section.GetString("K"), "changed");
    std::vector<std::string> names;
    // k and K are one key, listed once, so with x there are two.
    EXPECT_EQ(section.GetKeyNames(names), 2);
    // Removing takes both lines; the last key of the section is x again.
    ASSERT_TRUE(section.DeleteKey("k"));
    EXPECT_EQ(section.GetString("k", "gone"), "gone");
    ASSERT_TRUE(section.WriteString("y", "2"));
    ASSERT_TRUE(batch.Commit());
    EXPECT_EQ(ReadFile(m_path), "[S]\nx=1\ny=2\n");
}

// Large sections: every key of a section of thousands is found, after
// inserts and erases in any order.
TEST_F(ProfileTests, LargeSectionsStayConsistent) {
    ProfileWriteBatch batch(m_profile);
    CSection section(m_profile, "Signals");
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(section.WriteInt(FormatText("S%d", i), i));
    }
    // 2999 leaves a remainder of 2 when divided by 3, and steps of three keep that remainder, so
    // exactly the keys S2, S5 up to S2999 are erased, from the end forwards. The lower-case s also
    // tests the lookup without regard to case.
    for (int i = 2999; i >= 0; i -= 3) {
        ASSERT_TRUE(section.DeleteKey(FormatText("s%d", i)));
    }
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(section.GetInt(FormatText("S%d", i), -1), (i % 3 == 2) ? -1 : i) << i;
    }
    ASSERT_TRUE(section.WriteInt("Last", 1));
    ASSERT_TRUE(batch.Commit());
    // S2999 was erased, so S2998 is the last key left, and the new one must go directly behind it.
    EXPECT_TRUE(ReadFile(m_path).ends_with("S2998=2998\nLast=1\n"));
}

// The index finds a line by the name in its text: a line rewritten until
// its text moves, and a line a write made, stay found; lines no write
// touched stay byte for byte.
TEST_F(ProfileTests, LinesRewrittenManyTimesStayFoundAndTheRestStaysAsRead) {
    WriteFile(m_path, "; head\r\n[A]\r\nKey = short\r\nOther=1\r\n[B]\r\nx=1");
    std::string value;
    {
        ProfileWriteBatch batch(m_profile);
        CSection a(m_profile, "A");
        // Each round adds seven characters, up to 280, so both lines keep outgrowing their earlier
        // text. Reading back at once, in a different case, shows whether the index still points at
        // the right line.
        for (int i = 0; i < 40; ++i) {
            value += "longer ";
            ASSERT_TRUE(a.WriteString("key", value + "!"));
            ASSERT_EQ(a.GetString("KEY"), value + "!");
            ASSERT_TRUE(a.WriteString("Made", value));
            ASSERT_EQ(a.GetString("made"), value);
        }
        ASSERT_TRUE(a.DeleteKey("MADE"));
        ASSERT_TRUE(batch.Commit());
    }
    // The edited line keeps its spelling "Key", the blanks around the equals sign and its "\r\n".
    // The last line still has no end, since nothing was written behind it.
    EXPECT_EQ(ReadFile(m_path), "; head\r\n[A]\r\nKey = " + value + "!\r\nOther=1\r\n[B]\r\nx=1");
    EXPECT_EQ(m_profile.GetString("a", "made", "gone"), "gone");
    EXPECT_EQ(m_profile.GetString("b", "X", ""), "1");
}

} // namespace
