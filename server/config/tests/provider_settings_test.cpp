// Provider settings on a real settings file: defaults, removal at the
// default, number forms, outside edits, the configuration time stamp, the
// file's mode, and what an independent INI reader makes of the result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/system.h"
#include "base/tests/support/test_trace_viewer.h"
#include "platform/tests/support/temp_folder.h"
#include "server/config/setup.h"

namespace {

// Runs the per-section get, set and delete calls of CSetup against a real settings file in a
// temporary folder, and checks the returned values as well as the file's bytes, mode and
// modification time. The fixture only points the setup at a path; no file exists until a test
// calls WriteFile or a setter creates one. Edits come from two sides, through the setup and
// directly on the disk, and the tests check that the next read or time stamp follows the file.
// Trace output is caught by a viewer that must exist before the calls it observes.
class ProviderSettingsTest : public ::testing::Test {
protected:
    ProviderSettingsTest() { setup.SetSettingsFilePath(path); }

    void WriteFile(const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the content is on the
        // file before the next call reads or stats it. Binary mode keeps the bytes as given, and
        // truncation rewrites the file in place.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // The stamp holds the file's modification time to the nanosecond.
    void ExpectStampIsFileTime() {
        struct stat info;
        // ASSERT_EQ returns from this helper only, so the calling test goes on after a failure
        // here. It also needs the helper to return void.
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        const ConfigTimeStamp& stamp = setup.GetConfigTimeStamp();
        EXPECT_TRUE(stamp.valid);
        EXPECT_EQ(stamp.seconds, info.st_mtim.tv_sec);
        EXPECT_EQ(stamp.nanoseconds, info.st_mtim.tv_nsec);
    }

    // The order of these members matters: the initializer of path calls folder, and the
    // constructor's body uses both path and setup.
    TempFolder folder;
    std::string path = folder.Path("Moltrane.cfg");
    CSetup setup;
};

TEST_F(ProviderSettingsTest, EnabledByDefaultRemovedAtTheDefaultAndNumberForms) {
    // Section "Other" comes first and has its own Enabled=0, so a lookup that ignored sections
    // would answer false to the first check instead of the default.
    WriteFile("[Other]\nEnabled=0\n[TAP]\nAddRingOnlyCall=0x1\nOctal=010\nJunk=abc\n");
    EXPECT_TRUE(setup.GetServiceSettingBool("TAP", "Enabled", true));
    // The prefix picks the number base: 0x1 is hexadecimal 1, and 010 below is octal, so 8.
    EXPECT_EQ(setup.GetServiceSettingLong("TAP", "AddRingOnlyCall", 0), 1);
    EXPECT_TRUE(setup.GetServiceSettingBool("TAP", "AddRingOnlyCall", false));
    EXPECT_EQ(setup.GetServiceSettingLong("TAP", "Octal", 0), 8);
    // The default stands in for a missing key only. "Junk" exists but has no digits, so it reads
    // as 0 and not as 7, while "Missing" gives its default of -7.
    EXPECT_EQ(setup.GetServiceSettingLong("TAP", "Junk", 7), 0);
    EXPECT_EQ(setup.GetServiceSettingLong("TAP", "Missing", -7), -7);

    // False differs from the default true, so the key is written, as the text "0".
    EXPECT_TRUE(setup.SetServiceSettingBool("TAP", "Enabled", false, true));
    EXPECT_EQ(setup.GetServiceSetting("TAP", "Enabled", ""), "0");
    EXPECT_FALSE(setup.GetServiceSettingBool("TAP", "Enabled", true));
    // The value 1 equals the default 1, so the key is removed instead of being stored. The bool
    // getter then falls back to its own default, true.
    EXPECT_TRUE(setup.SetServiceSettingLong("TAP", "Enabled", 1, 1));
    EXPECT_TRUE(setup.GetServiceSettingBool("TAP", "Enabled", true));
    // Comparing the whole file shows that adding and removing a key leaves no trace, and that
    // untouched values keep their spelling, such as 0x1 and 010.
    EXPECT_EQ(ReadFile(path), "[Other]\nEnabled=0\n[TAP]\nAddRingOnlyCall=0x1\nOctal=010\n"
                              "Junk=abc\n");

    EXPECT_TRUE(setup.SetServiceSetting("TAP", "AccessNumber", "01712092522", ""));
    EXPECT_EQ(setup.GetServiceSetting("TAP", "AccessNumber", ""), "01712092522");
    EXPECT_TRUE(setup.DeleteServiceSetting("TAP", "AccessNumber"));
    EXPECT_EQ(setup.GetServiceSetting("TAP", "AccessNumber", "default"), "default");
    // The other provider's section is its own.
    EXPECT_FALSE(setup.GetServiceSettingBool("Other", "Enabled", true));
}

TEST_F(ProviderSettingsTest, EveryWriteAndDeleteStampsTheFileTime) {
    WriteFile("[UCP]\n");
    setup.SetServiceSetting("UCP", "AccessNumber", "0172", "");
    ExpectStampIsFileTime();
    setup.SetServiceSettingLong("UCP", "Timeout", 30, 0);
    ExpectStampIsFileTime();
    setup.SetServiceSettingBool("UCP", "Enabled", false, true);
    ExpectStampIsFileTime();
    setup.DeleteServiceSetting("UCP", "Timeout");
    ExpectStampIsFileTime();
    // A write that changes nothing stamps the file as it is.
    setup.SetServiceSettingBool("UCP", "AddRingOnlyCall", false, false);
    ExpectStampIsFileTime();
    // The engine's function stamps the installed setup.
    const ScopedSetup installed(setup);
    // This write goes past the setup, so its stamp is still that of the earlier file until the
    // call below renews it. That call takes no argument and finds the setup only while it is
    // installed.
    WriteFile("[UCP]\nEnabled=1\n");
    UpdateConfigTimeStamp();
    ExpectStampIsFileTime();
}

TEST_F(ProviderSettingsTest, AnOutsideEditBetweenTwoReadsIsSeen) {
    WriteFile("[TAP]\nAccessNumber=111\n");
    // The first read matters: content kept from it must not answer the second read.
    EXPECT_EQ(setup.GetServiceSetting("TAP", "AccessNumber", ""), "111");
    // Same size, so only the time (to the nanosecond) or the inode tells.
    WriteFile("[TAP]\nAccessNumber=222\n");
    EXPECT_EQ(setup.GetServiceSetting("TAP", "AccessNumber", ""), "222");
    std::filesystem::remove(path);
    EXPECT_EQ(setup.GetServiceSetting("TAP", "AccessNumber", "none"), "none");
}

TEST_F(ProviderSettingsTest, WritesKeepTheModeAndCreateANewFilePrivate) {
    // No WriteFile came before, so this call has to create the file itself.
    EXPECT_TRUE(setup.SetServiceSetting("Tele2", "Passord", "secret", ""));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // A service shares its files with its group.
    EXPECT_EQ(info.st_mode & 07777, IsRunningAsSystem() ? 0640u : 0600u);

    // 0644 is neither of the two modes a new file may get, so a rewrite that gave the file a
    // creation mode would show below.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(setup.SetServiceSetting("Tele2", "Brugernavn", "user", ""));
    EXPECT_TRUE(setup.DeleteServiceSetting("Tele2", "Brugernavn"));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(ProviderSettingsTest, AMissingOrUnreadableFileGivesDefaultsAndATraceButNoFile) {
    // Created before the first read, so that the traces of all three reads are caught.
    ProcessTraceViewer viewer;
    EXPECT_TRUE(setup.GetServiceSettingBool("TAP", "Enabled", true));
    EXPECT_EQ(setup.GetServiceSetting("TAP", "AccessNumber", "0171"), "0171");
    EXPECT_FALSE(std::filesystem::exists(path));

    std::filesystem::create_directory(path); // not a file that can be read
    EXPECT_EQ(setup.GetServiceSettingLong("TAP", "AddRingOnlyCall", 0), 0);
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(3));
    const auto texts = viewer.Texts();
    // Guards the indexes below. The records come in call order: two reads of the missing file,
    // then the read of the directory.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_NE(texts[0].find("CSetup::GetServiceSetting: the settings file"), std::string::npos)
        << texts[0];
    EXPECT_NE(texts[0].find("does not exist"), std::string::npos) << texts[0];
    EXPECT_NE(texts[2].find("cannot be read"), std::string::npos) << texts[2];
}

TEST_F(ProviderSettingsTest, AFailedWriteIsTracedWithoutTheValue) {
    ProcessTraceViewer viewer;
    // The parent folder does not exist, so the file cannot be created and the write has to fail.
    setup.SetSettingsFilePath(folder.Path("missing/Moltrane.cfg"));
    EXPECT_FALSE(setup.SetServiceSetting("Tele2", "AuthCode", "s3cr3t-code", ""));
    EXPECT_FALSE(setup.GetConfigTimeStamp().valid);
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(1));
    const auto texts = viewer.Texts();
    ASSERT_FALSE(texts.empty());
    // With 0 as its second argument rfind can match at the start only, so this is a prefix check:
    // the trace names the key and the section.
    EXPECT_EQ(texts[0].rfind("CSetup::SetServiceSetting: key \"AuthCode\" of section \"Tele2\"", 0),
              0u)
        << texts[0];
    // Every record is searched, and for the beginning of the value only, so that a shortened copy
    // of it would be found too.
    for (const auto& text : texts) {
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
}

// Python's configparser reads the file independently of our reader.
TEST_F(ProviderSettingsTest, AnIndependentReaderSeesTheSameValues) {
    // The system's interpreter starts fastest; any python3 on the path will do.
    const std::string python =
        ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // A non-zero status means that the interpreter or the module did not load; the test is then
    // skipped instead of failing for the machine's sake.
    if (std::system((python + " -c 'import configparser' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "python3 with configparser is not installed";
    }
    WriteFile("; provider settings\n[Settings]\nSocketPort=20001\n");
    setup.SetServiceSetting("SMS D1", "AccessNumber", "0171 2092522", "");
    setup.SetServiceSettingLong("SMS D1", "AddRingOnlyCall", 1, 0);
    setup.SetServiceSettingBool("SMS D1", "Enabled", true, true); // the default: no key
    // The value holds "%" and "=" on purpose: with interpolation off the percent sign is plain
    // text, and the line is split at its first "=", which leaves p%ss=word.
    setup.SetServiceSetting("Tele2", "Passord", "p%ss=word", "");
    setup.SetServiceSettingLong("Tele2", "Retries", -3, 0);

    // The script exits with 0 only when the sections hold exactly these keys.
    const std::string script = "import configparser,sys\n"
                               "p=configparser.RawConfigParser(interpolation=None,strict=True)\n"
                               "p.optionxform=str\n"
                               "p.read(sys.argv[1],encoding='utf-8')\n"
                               "want={'Settings':{'SocketPort':'20001'},"
                               "'SMS D1':{'AccessNumber':'0171 2092522','AddRingOnlyCall':'1'},"
                               "'Tele2':{'Passord':'p%ss=word','Retries':'-3'}}\n"
                               "got={s:dict(p.items(s)) for s in p.sections()}\n"
                               "print(got)\n"
                               "sys.exit(0 if got==want else 1)\n";
    const std::string scriptPath = folder.Path("check.py");
    std::ofstream(scriptPath) << script;
    // The strict parser raises an error on a repeated section or key, which also ends the script
    // with a non-zero status, so a duplicate written by a setter fails here as well.
    EXPECT_EQ(std::system((python + " '" + scriptPath + "' '" + path + "'").c_str()), 0)
        << ReadFile(path);
}

} // namespace
