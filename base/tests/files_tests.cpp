/*
 * Checks path splitting and joining, file search, folder creation, copying, unique names, the data
 * folder and the line readers. Tests that touch the disk work inside their own TempFolder, so
 * names and counts can be compared exactly. The line readers get their bytes from string streams,
 * which lets a test place a line ending or a split character exactly at the edge of a 4096-byte
 * read. The data folder is a setting shared by the whole process, so the test that changes it also
 * sets it again at the end.
 */
#include "base/files.h"

#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/archive.h"
#include "platform/thread_id.h"

#include "platform/tests/support/temp_folder.h"
#include "base/text.h"

namespace {

using namespace std::string_literals;

// Replaces an existing file. Binary mode keeps line endings and zero bytes as given, and the
// stream closes on return, so the content is on file before the caller looks at it. A failure is
// not reported: the folder must exist.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TEST(FilesTests, PathParts) {
    // The extension starts behind the last dot of the name, and a dot in a folder such as /a.b
    // does not count. A bare name lies in ".", the parent of /b.txt stays "/", and a path with a
    // final slash is all directory.
    struct Case {
        const char* path;
        const char* name;
        const char* title;
        const char* extension;
        const char* directory;
    } cases[] = {
        {"/a/b.txt", "b.txt", "b", "txt", "/a"},
        {"/b.txt", "b.txt", "b", "txt", "/"},
        {"b.txt", "b.txt", "b", "txt", "."},
        {"/a.b/c", "c", "c", "", "/a.b"},
        {"c.txt.", "c.txt.", "c.txt", "", "."},
        {"c.tar.gz", "c.tar.gz", "c.tar", "gz", "."},
        {"a/b/", "", "", "", "a/b"},
        {"", "", "", "", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(GetFileTitle(c.path), c.title) << c.path;
        EXPECT_EQ(GetFileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(GetDirectoryPart(c.path), c.directory) << c.path;
    }
    // An extension is added where there is none and replaced where there is one.
    EXPECT_EQ(ChangeFileExtension("/x/prog", "cfg"), "/x/prog.cfg");
    EXPECT_EQ(ChangeFileExtension("/x/prog.exe", "cfg"), "/x/prog.cfg");
    EXPECT_EQ(ChangeFileExtension("/x.d/prog", ""), "/x.d/prog.");
    EXPECT_EQ(RemoveFileExtension("/x.d/prog"), "/x.d/prog");
    // The root already ends in a slash, so no second one is added; CombinePath likewise keeps to a
    // single one after "/a/".
    EXPECT_EQ(AppendPath("/", "x"), "/x");
    EXPECT_EQ(AppendPath("", "x"), "x");
    EXPECT_EQ(AppendPath("/a", "x"), "/a/x");
    EXPECT_EQ(CombinePath("/a/", "prog", "cfg"), "/a/prog.cfg");
    EXPECT_EQ(ToForwardSlashes("a\\b\\c"), "a/b/c");
    EXPECT_EQ(GetFullPath("/a/./b/../c"), "/a/c");
    // A relative path is completed from the current directory, so the result depends on where the
    // process runs.
    EXPECT_EQ(GetFullPath("x"), GetCurrentDirectoryText() + "/x");
}

TEST(FilesTests, ExistenceAndPatterns) {
    TempFolder folder;
    WriteFile(folder.Path("a.log"), "1");
    WriteFile(folder.Path("b.log"), "2");
    WriteFile(folder.Path("[x].txt"), "3");
    WriteFile(folder.Path(".hidden.log"), "4");
    // A directory whose name matches *.log, so the checks below can show that file and directory
    // searches do not mix.
    ASSERT_TRUE(CreateDirectories(folder.Path("dir.log")));

    EXPECT_TRUE(FileExists(folder.Path("a.log")));
    EXPECT_FALSE(FileExists(folder.Path("c.log")));
    EXPECT_FALSE(FileExists(folder.Path("dir.log"))) << "a directory is not a file";
    // Both functions accept wildcards in the name, and then one match is enough.
    EXPECT_TRUE(FileExists(folder.Path("?.log")));
    EXPECT_TRUE(FileExists(folder.Path("[x].*"))) << "brackets are ordinary characters";
    EXPECT_FALSE(FileExists(folder.Path("*.none")));
    EXPECT_TRUE(DirectoryExists(folder.Path("dir.log")));
    EXPECT_TRUE(DirectoryExists(folder.Path("dir.log/")));
    EXPECT_TRUE(DirectoryExists(folder.Path("dir.*")));
    EXPECT_FALSE(DirectoryExists(folder.Path("a.log")));
    EXPECT_TRUE(DirectoryExists("/"));

    std::vector<std::string> names = {"old"};
    // The return value counts the matches of this call, 2, and not the array, which keeps "old"
    // and grows to 3. The hidden file and the directory both match the letters of the pattern but
    // are left out.
    EXPECT_EQ(FindFiles(folder.Path("*.log"), names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"old", "a.log", "b.log"}));
    // A pattern that itself begins with a dot does find hidden files, and kFindClearArray empties
    // the array first.
    EXPECT_EQ(FindFiles(folder.Path(".*"), names, kFindClearArray), 1);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.log"}));
}

TEST(FilesTests, FindFilesRecursiveWithPathAndMask) {
    TempFolder folder;
    ASSERT_TRUE(CreateDirectories(folder.Path("sub/deeper")));
    // A hidden folder with a matching file in it: the search must not go inside, or the count
    // below would be 5.
    ASSERT_TRUE(CreateDirectories(folder.Path(".git")));
    WriteFile(folder.Path("top.txt"), "");
    WriteFile(folder.Path("sub/one.txt"), "");
    WriteFile(folder.Path("sub/deeper/two.txt"), "");
    WriteFile(folder.Path(".git/no.txt"), "");
    WriteFile(folder.Path("sub/readonly.txt"), "");
    ::chmod(folder.Path("sub/readonly.txt").c_str(), 0444);
    // A link back up must not make the search endless.
    ::symlink(folder.Path("").c_str(), folder.Path("sub/loop").c_str());

    std::vector<std::string> names;
    // The files of a folder come before those of its subfolders, so readonly.txt is listed ahead
    // of deeper/two.txt. The link in sub points back up; followed, it would bring the same files
    // again.
    EXPECT_EQ(FindFiles(folder.Path("*.txt"), names, kFindRecursive | kFindWithPath), 4);
    EXPECT_EQ(names, (std::vector<std::string>{folder.Path("top.txt"), folder.Path("sub/one.txt"),
                                               folder.Path("sub/readonly.txt"),
                                               folder.Path("sub/deeper/two.txt")}));
    // The last argument keeps only files with that attribute, here the one set to mode 0444.
    // Without kFindWithPath the bare name is returned.
    EXPECT_EQ(FindFiles(folder.Path("*.txt"), names, kFindClearArray | kFindRecursive,
                        kFileAttributeReadOnly),
              1);
    EXPECT_EQ(names, (std::vector<std::string>{"readonly.txt"}));
}

TEST(FilesTests, CreateDirectoriesAlsoWithFinalSlash) {
    TempFolder folder;
    EXPECT_TRUE(CreateDirectories(folder.Path("x/y/z/")));
    EXPECT_TRUE(DirectoryExists(folder.Path("x/y/z")));
    EXPECT_TRUE(CreateDirectories(folder.Path("x/y/z/"))) << "existing folders are success";
    // A doubled slash counts as one separator.
    EXPECT_TRUE(CreateDirectories(folder.Path("x//y2")));
    WriteFile(folder.Path("file"), "");
    // A plain file cannot be a parent folder, so this fails and does not replace the file.
    EXPECT_FALSE(CreateDirectories(folder.Path("file/sub")));
    EXPECT_FALSE(CreateDirectories(""));
    EXPECT_TRUE(DeleteDirectory(folder.Path("x/y/z")));
    // Only an empty folder is deleted; x still holds y and y2.
    EXPECT_FALSE(DeleteDirectory(folder.Path("x"))) << "not empty";
}

TEST(FilesTests, CopyFileKeepTimes) {
    TempFolder folder;
    const std::string source = folder.Path("source");
    std::string content(100000, 'q');
    // A zero byte in the middle shows that the content is copied by length and not as a C string.
    content[50000] = '\0';
    WriteFile(source, content);
    ::chmod(source.c_str(), 0640);
    // The first entry is the access time, the second the modification time. The 7 nanoseconds
    // would be lost by a copy that keeps whole seconds or microseconds.
    const struct timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    const std::string target = folder.Path("target");
    // The old target is longer than the source, so a copy that did not cut it would leave a tail
    // of x behind.
    WriteFile(target, "longer old content that must go away entirely" + std::string(200000, 'x'));
    ASSERT_TRUE(CopyFileKeepTimes(source, target));
    EXPECT_EQ(ReadFile(target), content);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 7);

    // Opening the target empties it, so source and target must be recognised as the same file
    // before that; the next line confirms the content is still there.
    EXPECT_FALSE(CopyFileKeepTimes(source, source)) << "copying onto itself would empty it";
    EXPECT_EQ(ReadFile(source), content);
    EXPECT_FALSE(CopyFileKeepTimes(folder.Path("missing"), target));
    EXPECT_FALSE(CopyFileKeepTimes(source, folder.Path("no/such/dir/target")));
    EXPECT_TRUE(DeleteFileSafe(target));
    // The file is already gone, and deleting a missing file counts as a failure.
    EXPECT_FALSE(DeleteFileSafe(target));
}

TEST(FilesTests, MakeUniqueFileNameFormAndExclusiveCreation) {
    TempFolder folder;
    // The name is built from up to four characters of the prefix, the thread number as eight hex
    // digits and a four-digit counter, so LOGFILE gives LOGF, the number and 0001. The test has to
    // work out the same thread part.
    const std::string thread = FormatText("%08X", platform::CurrentThreadId());
    const std::string first = MakeUniqueFileName(folder.Path(""), "LOGFILE", "tmp");
    EXPECT_EQ(first, folder.Path("LOGF" + thread + "0001.tmp"));
    EXPECT_TRUE(FileExists(first)) << "created exclusively";
    struct stat info;
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    // Readable and writable for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The first call left its file behind, so 0001 is taken and the counter moves to 0002.
    EXPECT_EQ(MakeUniqueFileName(folder.Path(""), "LOGFILE", "tmp"),
              folder.Path("LOGF" + thread + "0002.tmp"));
    // The prefix is cut by characters and not bytes: the four letters kept here take eight bytes
    // in UTF-8, and a cut at four bytes would leave two of them.
    EXPECT_EQ(MakeUniqueFileName(folder.Root(), "ÄÖÜßxyz", ""),
              folder.Path("ÄÖÜß" + thread + "0001"));
    const std::string nameOnly =
        MakeUniqueFileName(folder.Path(""), "LOG", "tmp", UniqueFile::NameOnly);
    EXPECT_EQ(nameOnly, folder.Path("LOG" + thread + "0001.tmp"));
    // NameOnly hands out a name without reserving it on disk.
    EXPECT_FALSE(FileExists(nameOnly));
    EXPECT_EQ(MakeUniqueFileName(folder.Path("missing"), "LOG", "tmp"), "");

    std::string hexName;
    EXPECT_EQ(MakeUniqueHexFileName(folder.Path(""), "ab", hexName), 1U);
    // The number becomes eight hex digits, and a two-letter extension is filled with a blank in
    // front to three places.
    EXPECT_EQ(hexName, folder.Path("00000001. ab"));
    EXPECT_EQ(MakeUniqueHexFileName(folder.Root(), "ab", hexName), 2U);
    // 0 means failure and is never a number in use; the name from the call before is cleared, so
    // it cannot be taken for a new one.
    EXPECT_EQ(MakeUniqueHexFileName(folder.Path("missing"), "ab", hexName), 0U);
    EXPECT_EQ(hexName, "");
}

TEST(FilesTests, UniqueHexNamesNeverCollideAcrossThreads) {
    TempFolder folder;
    constexpr int kThreads = 4;
    constexpr int kNames = 50;
    // Sized before the threads start, so the outer vector does not move and each thread writes to
    // its own list without a lock.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the threads run; the rest is
        // shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                std::string name;
                if (MakeUniqueHexFileName(folder.Path(""), "dat", name) != 0) {
                    names[t].push_back(name);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> all;
    for (const auto& list : names) {
        all.insert(list.begin(), list.end());
    }
    // The set drops repeated names and failed calls add none, so 4 x 50 = 200 is reached only if
    // each call succeeded with a name of its own.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNames));
}

TEST(FilesTests, TempDirectoryEndsWithSlash) {
    const std::string temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    // Callers can append a file name directly.
    EXPECT_EQ(temp.back(), '/');
    EXPECT_TRUE(DirectoryExists(temp));
}

TEST(FilesTests, OwnFolderAndMacros) {
    TempFolder folder;
    // The folder does not exist yet; the checks below expect it to be there without a separate
    // call to create it, and the same for subfolders asked for by name.
    SetDataDirectory(folder.Path("own"));
    EXPECT_EQ(GetDataDirectory(), folder.Path("own"));
    EXPECT_TRUE(DirectoryExists(folder.Path("own")));
    EXPECT_EQ(GetDataDirectory("Logs/2024"), folder.Path("own/Logs/2024"));
    EXPECT_TRUE(DirectoryExists(folder.Path("own/Logs/2024")));
    // The file is named after the running program, so renaming the test binary breaks this line
    // and the last one of the test.
    EXPECT_EQ(GetDataConfigPath(), folder.Path("own/base_tests.cfg"));
    EXPECT_EQ(ExpandPathMacros("%AppPath%/Logs"), folder.Path("own/Logs"));
    // Macro names are case-sensitive, and what is not recognised stays in the text as it is.
    EXPECT_EQ(ExpandPathMacros("%apppath%/Logs"), "%apppath%/Logs");
    EXPECT_EQ(ExpandPathMacros("%SystemRoot%/share"), "/usr/share");
    EXPECT_EQ(ExpandPathMacros("%ProgramFiles%/x;%CommonProgramFiles%/y"), "/opt/x;/usr/lib/y");
    EXPECT_EQ(ExpandPathMacros("100%"), "100%");
    // The setting outlives this test, so it must not go on pointing into the temporary folder.
    SetDataDirectory("");
    EXPECT_EQ(GetFileTitle(GetProgramFilePath()), "base_tests");
}

TEST(FilesTests, ReadAnsiLineEndings) {
    // CR LF ends one line, but a lone CR, LF, form feed or zero byte ends one too. So "x\r\r\n" is
    // x, ended by the first CR, and an empty line, ended by the pair. An ending at the very end of
    // the content does not add another line. The s suffix keeps the zero byte, where a plain
    // literal would stop.
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\fb\0c"s, {"a", "b", "c"}},
        {"\n", {""}},
        {"", {}},
        {"x\r\r\n", {"x", ""}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.content);
        std::vector<std::string> lines;
        std::string line;
        while (ReadAnsiLine(in, line)) {
            lines.push_back(line);
            // Stops a reader that never reports the end, which would otherwise loop without limit.
            ASSERT_LT(lines.size(), 10U);
        }
        EXPECT_EQ(lines, c.lines) << c.content;
    }
}

TEST(FilesTests, LongLinesComeInPiecesAndKeepUtf8Whole) {
    // A CR LF pair split by the end of a read still ends one line.
    std::string content = std::string(4095, 'a') + "\r\nnext";
    // 4095 letters and the CR fill the 4096 bytes of one read, and the LF opens the next. Taken
    // for an ending of its own, it would bring an empty line before "next".
    std::istringstream in(content);
    std::string line;
    ASSERT_TRUE(ReadAnsiLine(in, line));
    EXPECT_EQ(line, std::string(4095, 'a'));
    ASSERT_TRUE(ReadAnsiLine(in, line));
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(ReadAnsiLine(in, line));

    // The ü takes two bytes, and after 4095 letters its first is byte 4096, so a cut there splits
    // it.
    const std::string longLine = std::string(4095, 'b') + "ü" + "tail";
    std::istringstream bytes(longLine + "\n");
    ASSERT_TRUE(ReadAnsiLine(bytes, line));
    EXPECT_EQ(line.size(), 4096U) << "bytes: cut at 4096";
    std::istringstream text(longLine + "\n");
    ASSERT_TRUE(ReadTextLine(text, line));
    EXPECT_EQ(line, std::string(4095, 'b')) << "text: the split character waits";
    ASSERT_TRUE(ReadTextLine(text, line));
    // The held-back byte joins its second half at the front of the next piece, so no piece
    // contains half a character.
    EXPECT_EQ(line, "ütail");
    EXPECT_FALSE(ReadTextLine(text, line));
}

TEST(FilesTests, ReadWideLineAndArchiveLine) {
    const std::u16string wide = u"Grüße\r\nzwei\n";
    std::string bytes;
    for (const char16_t unit : wide) {
        // Writes the low byte first, whatever the byte order of the machine: ü is U+00FC and
        // becomes FC 00. The reader must return UTF-8.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    std::istringstream in(bytes);
    std::string line;
    ASSERT_TRUE(ReadWideLine(in, line));
    EXPECT_EQ(line, "Grüße");
    ASSERT_TRUE(ReadWideLine(in, line));
    EXPECT_EQ(line, "zwei");
    EXPECT_FALSE(ReadWideLine(in, line));

    std::stringstream file("eins\r\nzwei\r\n");
    CArchive loading(file, CArchive::Mode::Load);
    ASSERT_TRUE(ReadArchiveLine(loading, line));
    EXPECT_EQ(line, "eins");
    // An archive opened for storing cannot be read from; the call must fail and leave the caller's
    // text alone.
    CArchive storing(file, CArchive::Mode::Store);
    line = "unchanged";
    EXPECT_FALSE(ReadArchiveLine(storing, line));
    EXPECT_EQ(line, "unchanged");
}

} // namespace
