// Installing, finding and removing plug-in files in the library's folder.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iomanager/tests/support/pivdex_fixture.h"

namespace pivdex_test {
namespace {

// Reads the raw bytes through stream iterators; binary mode keeps them untranslated, so two
// plug-in files can be compared byte for byte. A file that cannot be opened gives an empty string,
// not an error.
std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Source files live in a folder of their own beside the library's.
class PivdexInstallTest : public PivdexFixture {
protected:
    // Puts two different plug-in files in place: relay.so has everything a service needs,
    // relay2.so lacks an entry point. The throwing forms of the filesystem calls are used, so a
    // failed preparation fails the test before its body runs.
    void SetUp() override {
        source = copy.Folder() / "source";
        std::filesystem::create_directory(source);
        std::filesystem::copy_file(BuiltSimulator(), source / "relay.so");
        std::filesystem::copy_file(BuiltIncompleteSimulator(), source / "relay2.so");
    }

    // Files in the library's folder whose names start with "." (temporary copies).
    std::vector<std::string> HiddenFiles() const {
        std::vector<std::string> hidden;
        // The iterator does not descend into subfolders and skips "." and ".." itself, so a
        // leading dot here means a real entry of this folder.
        for (const auto& entry : std::filesystem::directory_iterator(copy.Folder())) {
            if (entry.path().filename().string().front() == '.') {
                hidden.push_back(entry.path().filename().string());
            }
        }
        return hidden;
    }

    std::filesystem::path source;
};

TEST_F(PivdexInstallTest, InstallsFindsReplacesAndRemoves) {
    pivdex = &copy.Load();
    const std::string relay = (source / "relay.so").string();
    EXPECT_EQ(pivdex->ServiceInstalled("relay"), 0);
    EXPECT_EQ(pivdex->Install(relay.c_str(), 0), PIVDEX_INSTALL_DONE);
    // The installed file keeps the stem of its source and takes the extension ".IOS": relay.so
    // becomes relay.IOS, with the same bytes.
    EXPECT_EQ(Contents(copy.Folder() / "relay.IOS"), Contents(BuiltSimulator()));
    EXPECT_EQ(pivdex->ServiceInstalled("relay"), 1);
    EXPECT_EQ(pivdex->ServiceInstalled(relay.c_str()), 1); // file-name part only
    // The extension asked about does not matter either: "relay.dll" is looked up by its stem, as
    // relay.IOS.
    EXPECT_EQ(pivdex->ServiceInstalled("relay.dll"), 1);

    // Without the replace argument an installed file stays as it is, and the caller is told that
    // it exists.
    EXPECT_EQ(pivdex->Install(relay.c_str(), 0), PIVDEX_INSTALL_EXISTS);

    // The newer file of the same name replaces it.
    std::filesystem::rename(source / "relay2.so", source / "sub.so");
    // The target name comes from the source's file name, so the second file must be called
    // relay.so too. The first one still holds that name in the source folder, hence the subfolder.
    std::filesystem::create_directory(source / "v2");
    std::filesystem::rename(source / "sub.so", source / "v2" / "relay.so");
    const std::string relay2 = (source / "v2" / "relay.so").string();
    EXPECT_EQ(pivdex->Install(relay2.c_str(), 1), PIVDEX_INSTALL_DONE);
    EXPECT_EQ(Contents(copy.Folder() / "relay.IOS"), Contents(BuiltIncompleteSimulator()));
    // Neither the installation nor the replacement may leave its temporary copy behind.
    EXPECT_TRUE(HiddenFiles().empty());

    pivdex->Uninstall("relay");
    EXPECT_FALSE(std::filesystem::exists(copy.Folder() / "relay.IOS"));
    EXPECT_EQ(pivdex->ServiceInstalled("relay"), 0);
    pivdex->Uninstall("relay"); // a second time: nothing to delete, nothing happens
}

TEST_F(PivdexInstallTest, RefusesWhatCannotBeInstalled) {
    pivdex = &copy.Load();
    std::filesystem::create_directory(source / "folder.so");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // Install has to answer without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((source / "fifo.so").c_str(), 0600), 0);
    // The unnamed stream is destroyed at the end of the statement, so the text is written and the
    // file closed before Install reads it.
    std::ofstream(source / "text.so") << "no plug-in\n";
    std::filesystem::copy_file(BuiltNotAService(), source / "library.so"); // no IoServiceGetName
    // The bytes are those of a working plug-in, so only the leading dot of the name can cause the
    // refusal.
    std::filesystem::copy_file(BuiltSimulator(), source / ".hidden.so");
    struct Case {
        std::string path;
        int32_t replace;
        int32_t result;
    };
    // The paths are kept as strings, so the pointers passed to Install below stay valid during
    // each call.
    const std::vector<Case> cases = {
        {(source / "missing.so").string(), 0, PIVDEX_INSTALL_SOURCE_UNREADABLE},
        {(source / "folder.so").string(), 0, PIVDEX_INSTALL_SOURCE_UNREADABLE},
        {(source / "fifo.so").string(), 0, PIVDEX_INSTALL_SOURCE_UNREADABLE},
        {(source / "text.so").string(), 0, PIVDEX_INSTALL_NOT_A_SERVICE},
        {(source / "library.so").string(), 0, PIVDEX_INSTALL_NOT_A_SERVICE},
        {(source / ".hidden.so").string(), 0, PIVDEX_INSTALL_CANNOT_CREATE},
        {(source / "relay.so").string(), 1, PIVDEX_INSTALL_CANNOT_REPLACE}, // not installed yet
    };
    for (const Case& test : cases) {
        EXPECT_EQ(pivdex->Install(test.path.c_str(), test.replace), test.result) << test.path;
    }
    EXPECT_EQ(pivdex->Install(nullptr, 0), PIVDEX_INSTALL_SOURCE_UNREADABLE);
    // A refused source must leave nothing under its target name. The hidden source is not in this
    // list because a file installed from it would start with a dot and be found by HiddenFiles.
    for (const char* name : {"missing", "folder", "fifo", "text", "library", "relay"}) {
        EXPECT_FALSE(std::filesystem::exists(copy.Folder() / (std::string(name) + ".IOS"))) << name;
    }
    EXPECT_TRUE(HiddenFiles().empty());
}

// A bare file name is the file in the working folder, for the check as for
// the copy, never one the loader's search path finds.
TEST_F(PivdexInstallTest, ABareSourceNameIsTheFileInTheWorkingFolder) {
    pivdex = &copy.Load();
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is changed for the one call and put
    // back before the result is examined.
    std::filesystem::current_path(source);
    const int32_t result = pivdex->Install("relay.so", 0);
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, PIVDEX_INSTALL_DONE);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print two whole binaries.
    EXPECT_TRUE(Contents(copy.Folder() / "relay.IOS") == Contents(BuiltSimulator()));
}

TEST_F(PivdexInstallTest, ThePluginFileItselfIsAlreadyInstalled) {
    pivdex = &copy.Load();
    copy.AddSimulator("ALPHA");
    const std::string original = Contents(copy.Folder() / "ALPHA.IOS");
    // Three spellings of one file: plain, through "." and through "source/..". Comparing the paths
    // as text would miss the last two. Both replace values answer done, not exists, and the bytes
    // must survive, since copying a file onto itself could empty it.
    for (const std::filesystem::path& path :
         {copy.Folder() / "ALPHA.IOS", copy.Folder() / "." / "ALPHA.IOS",
          copy.Folder() / "source" / ".." / "ALPHA.IOS"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(pivdex->Install(path.c_str(), 0), PIVDEX_INSTALL_DONE);
        EXPECT_EQ(pivdex->Install(path.c_str(), 1), PIVDEX_INSTALL_DONE);
        EXPECT_EQ(Contents(copy.Folder() / "ALPHA.IOS"), original);
    }
}

TEST_F(PivdexInstallTest, ReplacingALoadedPluginLeavesItRunning) {
    LoadTwoServices();
    ASSERT_EQ(pivdex->Open(), 0);
    std::filesystem::copy_file(BuiltIncompleteSimulator(), source / "ALPHA.so");
    // Writing into a shared object that is mapped can change the code already running. The file
    // put in its place here even lacks an entry point, yet input 1 must still read 100 + 1 = 101
    // from the loaded ALPHA.
    EXPECT_EQ(pivdex->Install((source / "ALPHA.so").c_str(), 1), PIVDEX_INSTALL_DONE);
    EXPECT_EQ(pivdex->GetInput(1), 101);
    // Removing the file does not unload the plug-in either: it goes on answering, and its close
    // entry point is still reached once by Close.
    pivdex->Uninstall("ALPHA");
    EXPECT_EQ(pivdex->GetInput(1), 101);
    pivdex->Close();
    EXPECT_EQ(alpha.Record().closes, 1);
}

TEST_F(PivdexInstallTest, NamesThatReachOutsideTheFolderAreRefused) {
    pivdex = &copy.Load();
    copy.AddSimulator("ALPHA");
    // Real files are placed where the names below would lead: sub/KEEP.IOS, source/KEEP.IOS by a
    // relative and an absolute path, and .HIDDEN.IOS. A name that got through would therefore
    // delete something the test can see.
    std::filesystem::create_directory(copy.Folder() / "sub");
    copy.AddSimulator("sub/KEEP");
    std::filesystem::copy_file(BuiltSimulator(), source / "KEEP.IOS");
    copy.AddSimulator(".HIDDEN");
    const std::string outside = (source / "KEEP").string();
    for (const std::string& name :
         {std::string("sub/KEEP"),
          std::string("../") + copy.Folder().filename().string() + "/source/KEEP", outside,
          std::string(".HIDDEN"), std::string(""), std::string("..")}) {
        SCOPED_TRACE(name);
        pivdex->Uninstall(name.c_str());
    }
    pivdex->Uninstall(nullptr);
    // The refusals are judged by the files that remain, ALPHA.IOS in the folder itself among them.
    EXPECT_TRUE(std::filesystem::exists(copy.Folder() / "sub" / "KEEP.IOS"));
    EXPECT_TRUE(std::filesystem::exists(source / "KEEP.IOS"));
    EXPECT_TRUE(std::filesystem::exists(copy.Folder() / ".HIDDEN.IOS"));
    EXPECT_TRUE(std::filesystem::exists(copy.Folder() / "ALPHA.IOS"));
    // The file does exist, as checked above, but a name that may not be installed does not count
    // as installed.
    EXPECT_EQ(pivdex->ServiceInstalled(".HIDDEN"), 0);
    EXPECT_EQ(pivdex->ServiceInstalled(nullptr), 0);
}

} // namespace
} // namespace pivdex_test
