/*
 * Tests the file helpers: how a path splits into title and base name, block copies and backups,
 * checks for existence, readability and size, changing folders along with the saved root folder,
 * and writing CRLF lines. Each test works in the folder from testenv::Root. Spill writes the
 * fixtures and Slurp reads the results back, so the checks compare whole files byte for byte. The
 * FIFO test runs in a forked child under an alarm, so a call that blocks ends that child rather
 * than hanging the run. The last test edits the global RootDir and restores it before returning.
 */
#include "common/core/fileutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/childprocess.h"
#include "support/testenv.h"

namespace {

// Reads the whole file as raw bytes. If the file cannot be opened, the stream iterators meet end
// at once and the result is an empty string.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates, so an earlier and longer file leaves no tail behind. The temporary stream closes, and
// so flushes, at the end of the statement.
void Spill(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each byte a value that changes with its position, so a copy that drops, repeats or shifts
// a block gives different bytes. For example, i = 1 gives (131 + 7) & 0xFF = 138.
std::string Pattern(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

TEST(FileNames, TitleAndBaseName)
{
    struct Case {
        const char* Path;
        const char* Title;
        const char* Base;
    } cases[] = {
        {"C:\\Data\\rx1.setup.QM48P3", "rx1.setup", "rx1"},
        {"  D:\\dir.x\\name.ext  ", "name", "name"},
        {"/root/SETUP/rx2.QM48P3", "rx2", "rx2"},
        {"/tmp/root\\SETUP\\rx3.a.b", "rx3.a", "rx3"},
        {"plain", "plain", "plain"},
        {"C:name.txt", "C:name", "name"},
        {"folder\\", "", ""},
        {"", "", ""},
        {"\t\r\nx.y\x01", "\t\r\nx", "x"},
    };
    // Both slash kinds separate folders and surrounding blanks are dropped. A trailing separator
    // or an empty path gives empty results. The title keeps a drive prefix and leading control
    // characters, while the base name drops them.
    for (const Case& c : cases) {
        EXPECT_EQ(FileTitleOfPath(c.Path), c.Title) << c.Path;
        EXPECT_EQ(GetFileBaseName(c.Path), c.Base) << c.Path;
    }
    // Only the first 259 characters count: a name running past them is cut there.
    std::string longPath = std::string(250, 'd') + "\\abcdefghijkl.ext";
    // 250 characters, a backslash and 8 letters make 259, so the cut falls after "abcdefgh".
    EXPECT_EQ(GetFileBaseName(longPath), "abcdefgh");
}

TEST(FileCopy, CopiesEveryBlockAndReplacesTheDestination)
{
    const std::string root = testenv::Root();
    // These sizes put the end of the data just before, on and after 8192-byte boundaries, and also
    // cover an empty file.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8191}, std::size_t{8192},
                             std::size_t{8193}, std::size_t{3 * 8192 + 5}}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        Spill(root + "/src.bin", bytes);
        // The destination starts longer than any source here, so equal bytes afterwards also show
        // that the old file was truncated rather than overwritten in place.
        Spill(root + "/dst.bin", std::string(20000, 'z'));
        CopyFileBlocks(root + "/src.bin", root + "/dst.bin");
        EXPECT_EQ(Slurp(root + "/dst.bin"), bytes);
    }
}

TEST(FileCopy, MissingSourceLeavesTheDestinationAlone)
{
    const std::string root = testenv::Root();
    Spill(root + "/keep.bin", "kept");
    // A missing source must not open, and so must not empty, the destination.
    CopyFileBlocks(root + "/no-such-file", root + "/keep.bin");
    EXPECT_EQ(Slurp(root + "/keep.bin"), "kept");
}

TEST(FileCopy, CopyOntoItselfKeepsTheFile)
{
    const std::string root = testenv::Root();
    Spill(root + "/self.bin", "contents");
    // "/./" names the same file by another spelling, and the test passes only if its contents
    // survive the copy.
    CopyFileBlocks(root + "/self.bin", root + "/./self.bin");
    EXPECT_EQ(Slurp(root + "/self.bin"), "contents");
}

TEST(FileCopy, BackupFile)
{
    const std::string root = testenv::Root();
    const std::string path = root + "/last.ini";
    Spill(path, "new contents");
    // The older backup is longer, so the check shows that the .BAK file is replaced whole.
    Spill(path + ".BAK", "an older, longer backup");
    BackupFile(path);
    EXPECT_EQ(Slurp(path + ".BAK"), "new contents");

    // Backing up a file that does not exist creates no .BAK file.
    BackupFile(root + "/missing.ini");
    EXPECT_FALSE(PathExists(root + "/missing.ini.BAK"));
}

// A FIFO or device where a file is expected (a port file, a DSP image): nothing waits for a
// writer or reads without end. Run in a child that an alarm ends, so a block fails the test.
TEST(FileTests, FifosAndDevicesAreNoFilesAndNeverBlock)
{
    const std::string root = testenv::Root();
    const std::string fifo = root + "/port.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string zero = root + "/image.bin";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    support::ChildProcess child(::fork());
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        bool ok = true;
        for (const std::string& path : {fifo, zero}) {
            // Once ok is false, the && skips the later checks, but BackupFile still runs for each
            // path, so a call that blocks still meets the alarm.
            ok = ok && !FileCanBeReadStd(path) && FileSizeOf(path.c_str()) == 0;
            BackupFile(path);
            ok = ok && !PathExists(path + ".BAK");
        }
        Spill(root + "/src.bin", "bytes");
        // The result is not checked; the only requirement is that the call returns before the
        // alarm fires.
        CopyFileBlocks(root + "/src.bin", fifo);  // no reader: refused at once
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child exits with 1 on a failed check, and a child killed by the alarm has not exited
    // normally, so either case fails here and prints the raw status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FileTests, ExistenceReadabilityAndSize)
{
    const std::string root = testenv::Root();
    const std::string file = root + "/sized.bin";
    Spill(file, Pattern(1234));
    ::mkdir((root + "/Sub").c_str(), 0755);

    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_TRUE(PathExists(root + "/Sub"));
    EXPECT_TRUE(IsDirectory(root + "/Sub"));
    // A drive letter with backslashes is mapped onto the POSIX path of the same folder.
    EXPECT_TRUE(IsDirectory("C:" + root + "\\Sub")) << "Windows form mapped";
    EXPECT_FALSE(PathExists(root + "/nothing"));

    EXPECT_TRUE(FileCanBeRead(file.c_str()));
    EXPECT_TRUE(FileCanBeReadStd(file));
    EXPECT_FALSE(FileCanBeReadStd(root + "/nothing"));
    EXPECT_FALSE(FileCanBeRead(nullptr));

    EXPECT_EQ(FileSizeOf(file.c_str()), 1234);
    // A missing file reports size 0, the same as the empty file below.
    EXPECT_EQ(FileSizeOf((root + "/nothing").c_str()), 0);
    Spill(root + "/empty.bin", "");
    EXPECT_EQ(FileSizeOf((root + "/empty.bin").c_str()), 0);
}

TEST(Folders, ChangeDriveAndDirAndSaveRootDir)
{
    const std::string root = testenv::Root();
    char start[4096];
    ASSERT_NE(::getcwd(start, sizeof start), nullptr);
    ::mkdir((root + "/Work").c_str(), 0755);

    // The "c:" drive form with a backslash still reaches the Work folder. SaveRootDir then copies
    // the current folder into RootDir.
    ChangeDriveAndDir(("c:" + root + "\\Work").c_str());
    SaveRootDir();
    char now[4096];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(RootDir), std::string(now));
    EXPECT_EQ(std::string(now).substr(std::string(now).size() - 5), "/Work");

    // A null path, an empty path and a folder that does not exist must all leave the current
    // folder where it was.
    ChangeDriveAndDir(nullptr);
    ChangeDriveAndDirStd("");
    ChangeDriveAndDirStd(root + "/not-there");
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(RootDir), std::string(now)) << "nothing and failures change nothing";

    // Returns to the starting folder so that later tests in the process see the original one.
    ChangeDriveAndDirStd(start);
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), std::string(start));
}

TEST(TextLines, WriteTextLineEndsWithCrLf)
{
    const std::string path = testenv::Root() + "/lines.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // An empty line still ends with CR LF, giving the bare "\r\n" in the middle of the expected
    // text.
    WriteTextLine(f, "first");
    WriteTextLine(f, "");
    WriteTextLine(f, "third");
    std::fclose(f);
    EXPECT_EQ(Slurp(path), "first\r\n\r\nthird\r\n");
}

}  // namespace

// Before StartLogging saves the root, files of the root folder are looked for in the current one.
TEST(Folders, RootDirOrCurrentFallsBackToTheCurrentFolderUntilTheRootIsSet)
{
    // A copy of RootDir, restored at the end so that later tests keep the saved root.
    const std::string saved = RootDir;
    char now[4096];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    // With RootDir empty, RootDirOrCurrent falls back to getcwd.
    RootDir[0] = '\0';
    EXPECT_EQ(RootDirOrCurrent(), std::string(now));
    std::snprintf(RootDir, sizeof RootDir, "%s", "/some/root");
    EXPECT_EQ(RootDirOrCurrent(), "/some/root");
    std::snprintf(RootDir, sizeof RootDir, "%s", saved.c_str());
}
