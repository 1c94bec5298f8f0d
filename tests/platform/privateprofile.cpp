/*
 * Tests the INI engine. This covers PrivateProfile's path-based reads and writes, the ProfileText
 * contents a parse yields, and ProfileDocument, which loads a file, collects sets and commits
 * them; MapPath and PlatformFileName are tested as well. Reads follow the Windows rules: names are
 * trimmed and match regardless of ASCII case, the first of any duplicate wins, and surrounding
 * quotes are stripped. Writes change only the lines they must, go to a temporary file that is
 * renamed over the target, and keep the target's mode. Process-wide counters (ParseCount,
 * CachedBytes) show when the cache parses and how much it holds. Forked children cover calls that
 * might block, writes made as another user, and concurrent commits.
 */
#include "platform/privateprofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "support/childprocess.h"
#include "support/testenv.h"

using platform::PrivateProfile;
using namespace std::string_literals;
using platform::ProfileDocument;

namespace {

// Reads in binary mode, so CR bytes and NULs come back unchanged; a missing file gives an empty
// string, because the stream reads nothing.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates the file and writes every byte of the string, embedded NULs included, with no newline
// translation.
void Spill(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The unlink result is ignored, so a name with no file is fine; each test therefore starts from a
// path that names nothing left over from an earlier run.
std::string FreshPath(const std::string& name)
{
    std::string path = testenv::Root() + "/" + name;
    ::unlink(path.c_str());
    return path;
}

// Runs the checks in a child that an alarm ends, so a call that blocks fails the test instead of
// hanging it. True when the child ended by itself with status 0.
bool PassesInAChildWithin(unsigned seconds, const std::function<bool()>& checks)
{
    // In the child, alarm's SIGALRM ends the process by signal, so WIFEXITED is false and the
    // check fails. _exit skips the test framework's exit handlers and destructors, which belong to
    // the parent.
    support::ChildProcess child(::fork());
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(checks() ? 0 : 1);
    }
    int status = 0;
    // A failed fork or a failed wait counts as failure, as does any exit status other than 0.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The pid of a process that has ended and been reaped.
pid_t DeadPid()
{
    // Once waitpid has reaped the child, its pid names no living process, unless the system has
    // already reused it.
    support::ChildProcess child(::fork());
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The list includes "." and ".." and keeps readdir's order; a folder that cannot be opened gives
// an empty list.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

bool Holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- reading ----

TEST(PrivateProfileRead, FindsKeysByTheWindowsRules)
{
    const std::string path = FreshPath("read.ini");
    // Lines end in both CRLF and LF. "[ main ]" is a second spelling of Main, so its keys join
    // that section. The last line has no line end.
    Spill(path,
          "; leading comment\r\n"
          "orphan=before any section\r\n"
          "[Main]\r\n"
          "  Spaced Key  =   padded value   \r\n"
          "Quoted=\"  inside  \"\r\n"
          "Single='x'\r\n"
          "Half=\"open\r\n"
          "Empty=\r\n"
          "Dup=first\r\n"
          "Dup=second\r\n"
          "# Hash=comment\r\n"
          "; Semi=comment\r\n"
          "no equals sign here\r\n"
          "[ main ]\n"
          "Dup=third\n"
          "Late=only in the repeated section\n"
          "[Other]\n"
          "Dup=other\n"
          "Eq=a=b\n"
          "Tail=no line end");
    struct Case {
        const char* Section;
        const char* Key;
        const char* Expected;  // nullptr: missing
    } cases[] = {
        {"Main", "Spaced Key", "padded value"},
        {"MAIN", "spaced key", "padded value"},
        {"Main", "Quoted", "  inside  "},
        {"Main", "Single", "x"},
        {"Main", "Half", "\"open"},
        {"Main", "Empty", ""},
        {"Main", "Dup", "first"},
        {"Main", "Late", "only in the repeated section"},
        {"Other", "Dup", "other"},
        {"Other", "Eq", "a=b"},
        {"Other", "Tail", "no line end"},
        {"Main", "# Hash", nullptr},
        {"Main", "; Semi", nullptr},
        {"Main", "no equals sign here", nullptr},
        {"Main", "orphan", nullptr},
        {"", "orphan", nullptr},
        {"Missing", "Dup", nullptr},
        {"Main", "Missing", nullptr},
    };
    for (const Case& c : cases) {
        // A distinct default tells a missing key apart from a key whose value is empty. Spaces
        // around the key and the value are trimmed, matching quotes on both ends are stripped, and
        // a value is split at its first '=' only.
        std::string got = PrivateProfile::GetString(path, c.Section, c.Key, "<default>");
        EXPECT_EQ(got, c.Expected ? c.Expected : "<default>") << c.Section << " / " << c.Key;
    }
}

TEST(PrivateProfileRead, MissingFileGivesTheDefaultAndCreatesNothing)
{
    const std::string path = FreshPath("absent.ini");
    // Reading a file that does not exist returns the default and must not create the file, which
    // the failed stat confirms.
    EXPECT_EQ(PrivateProfile::GetString(path, "S", "K", "dflt"), "dflt");
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

// The result is cut to the buffer size minus one, as a C buffer with a terminating NUL would be.
// The default size gives 1023 characters, and a size of 5 gives "vvvv". A default that is too long
// is cut the same way, while the file keeps all 1500 characters.
TEST(PrivateProfileRead, ValueAndDefaultAreCutToTheBuffer)
{
    const std::string path = FreshPath("long.ini");
    const std::string longValue(1500, 'v');
    ASSERT_TRUE(PrivateProfile::WriteString(path, "S", "K", longValue));
    EXPECT_NE(Slurp(path).find(longValue), std::string::npos) << "the file keeps the whole value";
    EXPECT_EQ(PrivateProfile::GetString(path, "S", "K", ""), std::string(1023, 'v'));
    EXPECT_EQ(PrivateProfile::GetString(path, "S", "K", "", 5), "vvvv");
    EXPECT_EQ(PrivateProfile::GetString(path, "S", "None", std::string(1100, 'd')), std::string(1023, 'd'));
}

TEST(PrivateProfileRead, LongSectionAndKeyNamesAreFoundWithoutRegardToCase)
{
    const std::string path = FreshPath("longnames.ini");
    const std::string section = "Sec" + std::string(300, 'x');
    const std::string key = "Key" + std::string(300, 'y');
    std::string upperSection = section;
    std::string upperKey = key;
    for (char& c : upperSection) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Spill(path, "[" + section + "]\r\n" + key + "=1\r\n" + key + "z=2\r\n");
    // Names of 303 bytes still match after the spaces around the section are trimmed and the case
    // is folded.
    EXPECT_EQ(PrivateProfile::GetString(path, " " + upperSection + " ", upperKey, "<missing>"), "1");
    // key + "Z" matches the stored key + "z", while key.substr(1) does not match at all, so names
    // must match in full, not by their tail.
    EXPECT_EQ(PrivateProfile::GetString(path, section, key + "Z", "<missing>"), "2");
    EXPECT_EQ(PrivateProfile::GetString(path, section, key.substr(1), "<missing>"), "<missing>");
    ASSERT_TRUE(PrivateProfile::WriteString(path, upperSection, upperKey, "3"));
    // Replacing the value keeps the file's own spelling of the section and the key; only the value
    // after '=' changes.
    EXPECT_EQ(Slurp(path), "[" + section + "]\r\n" + key + "=3\r\n" + key + "z=2\r\n");
}

// Only 'A' to 'Z' fold: the neighbours of the letters and bytes above 0x7f are matched as they are,
// in the first eight bytes of a name, in its later ones and in its tail.
TEST(PrivateProfileRead, OnlyAsciiLettersFoldCase)
{
    const std::string path = FreshPath("fold.ini");
    // '@', '[', '`' and '{' are the bytes just outside 'A'..'Z' and 'a'..'z'. The high bytes
    // differ by 0x20 from bytes tried below, the way a case pair would.
    const std::string part = "@AZ[`az{\x80\xC1\xDA\xFF";
    const std::string key = "k" + part + part + "Q";
    Spill(path, "[Se\xC9" + part + "]\r\n" + key + "=1\r\n");
    auto swap = [](std::string text, char from, char to) {
        std::replace(text.begin(), text.end(), from, to);
        return text;
    };
    const std::string section = "Se\xC9" + part;
    // Lowers only A, Z and Q; 'k' and the a/z in part are already lower case.
    const std::string folded = swap(swap(swap(key, 'A', 'a'), 'Z', 'z'), 'Q', 'q');
    EXPECT_EQ(PrivateProfile::GetString(path, swap(section, 'A', 'a'), folded, "<missing>"), "1");
    EXPECT_EQ(PrivateProfile::GetString(path, section, swap(swap(folded, 'a', 'A'), 'z', 'Z'), "<missing>"), "1");
    // Each swap changes one byte to its partner 0x20 away; none of these are letters, so no lookup
    // may match.
    for (const auto& [from, to] : std::vector<std::pair<char, char>>{
             {'@', '`'}, {'[', '{'}, {'`', '@'}, {'{', '['}, {'\xC1', '\xE1'}, {'\xDA', '\xFA'}, {'\x80', '\xA0'}})
        EXPECT_EQ(PrivateProfile::GetString(path, section, swap(key, from, to), "<missing>"), "<missing>")
            << int(static_cast<unsigned char>(from));
    // A high byte in the section name is not folded either: the 0xC9 in the file does not match
    // 0xE9.
    EXPECT_EQ(PrivateProfile::GetString(path, swap(section, '\xC9', '\xE9'), key, "<missing>"), "<missing>");
}

TEST(PrivateProfileRead, WindowsPathsAreMapped)
{
    const std::string path = FreshPath("mapped.ini");
    Spill(path, "[S]\r\nK=v\r\n");
    // A drive prefix and backslashes make a Windows spelling of the same file, which must be
    // mapped back to the Linux path.
    std::string windows = "C:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    EXPECT_EQ(PrivateProfile::GetString(windows, "S", "K", ""), "v");
}

// ---- writing, byte for byte ----

struct WriteCase {
    const char* Name;
    std::string Before;  // "<none>": no file
    // Each Change is a section, a key and a value, applied as one batch by Commit.
    std::vector<platform::ProfileText::Change> Writes;
    std::string After;
};

TEST(PrivateProfileWrite, ChangesOnlyTheLinesItMustByteForByte)
{
    // New files and new lines end in CRLF. A replaced line keeps its text up to and including '=',
    // then gets the new value and a CRLF, while lines it does not touch keep LF. A new key goes
    // after its section's last non-blank line, comments included. Within one batch, the last value
    // of a key wins and stays at the key's first place, and a section named again joins its first
    // place. For example, A/x, B/y, a/z, C/c=4, B/w, " c"/d, D/e, C/c=8 give A: x z, B: y w, C:
    // c=8 d, D: e.
    const std::vector<WriteCase> cases = {
        {"new file", "<none>", {{"Sec", "Key", "1"}}, "[Sec]\r\nKey=1\r\n"},
        {"replace in place keeps comments, blanks and LF lines",
         "; c\n[A]\nx = old  \n\n[B]\ny=2\n",
         {{"a", "X", "new"}},
         "; c\n[A]\nx =new\r\n\n[B]\ny=2\n"},
        {"replace a quoted value", "[A]\r\nk=\"q\"\r\n", {{"A", "k", "r"}}, "[A]\r\nk=r\r\n"},
        {"key appended after the section's last line, before the blank separator",
         "[A]\r\na=1\r\n; note\r\n\r\n[B]\r\nb=1\r\n",
         {{"A", "new", "2"}},
         "[A]\r\na=1\r\n; note\r\nnew=2\r\n\r\n[B]\r\nb=1\r\n"},
        {"section appended at the end", "[A]\r\na=1\r\n", {{"B", "b", "2"}}, "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
        {"last line without a line end gets one", "[A]\na=1", {{"A", "b", "2"}}, "[A]\na=1\r\nb=2\r\n"},
        {"first of repeated keys and sections is written",
         "[A]\r\nk=1\r\nk=2\r\n[A]\r\nk=3\r\n",
         {{"A", "K", "9"}},
         "[A]\r\nk=9\r\nk=2\r\n[A]\r\nk=3\r\n"},
        {"key only in a repeated section is replaced there",
         "[A]\r\n[B]\r\n[A]\r\nlate=1\r\n",
         {{"A", "late", "2"}},
         "[A]\r\n[B]\r\n[A]\r\nlate=2\r\n"},
        {"keys set twice and new sections grouped",
         "",
         {{"N1", "a", "1"}, {"N2", "b", "2"}, {"N1", "c", "3"}, {"N1", "a", "4"}},
         "[N1]\r\na=4\r\nc=3\r\n[N2]\r\nb=2\r\n"},
        {"a key set again keeps its place and takes the later spelling",
         "",
         {{"N1", "Key", "1"}, {"n1 ", " KEY", "2"}},
         "[N1]\r\nKEY=2\r\n"},
        {"runs of sections that come back go to their first place",
         "[A]\r\na=1\r\n[B]\r\nb=1\r\n",
         {{"A", "x", "1"}, {"B", "y", "2"}, {"a", "z", "3"}, {"C", "c", "4"}, {"B", "w", "5"}, {" c", "d", "6"},
          {"D", "e", "7"}, {"C", "c", "8"}},
         "[A]\r\na=1\r\nx=1\r\nz=3\r\n[B]\r\nb=1\r\ny=2\r\nw=5\r\n[C]\r\nc=8\r\nd=6\r\n[D]\r\ne=7\r\n"},
        {"empty value", "[A]\r\nk=v\r\n", {{"A", "k", ""}}, "[A]\r\nk=\r\n"},
        {"same value leaves the file as it is", "[A]\nk=v\n", {{"A", "k", "v"}}, "[A]\nk=v\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = FreshPath("write.ini");
        if (c.Before != "<none>") Spill(path, c.Before);
        // Commit must succeed for every row, also when there is no file yet.
        ASSERT_TRUE(PrivateProfile::Commit(path, c.Writes));
        EXPECT_EQ(Slurp(path), c.After);
        // IndexKey gives the same result for two names that differ only in case or surrounding
        // spaces ("n1 " / " KEY" against "N1" / "Key"). The inner loop runs to the end without
        // stopping, so the last value set for a matching key is the one expected back.
        for (const auto& w : c.Writes) {
            std::string last;
            for (const auto& v : c.Writes)
                if (platform::ProfileText::IndexKey(v.Section, v.Key) ==
                    platform::ProfileText::IndexKey(w.Section, w.Key))
                    last = v.Value;
            EXPECT_EQ(PrivateProfile::GetString(path, w.Section, w.Key, "<missing>"), last);
        }
    }
}

TEST(PrivateProfileWrite, SingleKeyWritesAccumulate)
{
    // Each WriteString is its own commit, so the writes build up in the file. "radio 0" adds a key
    // to the existing [Radio 0], and "FREQUENCY" replaces the value while the line keeps the
    // spelling "Frequency".
    const std::string path = FreshPath("single.ini");
    ASSERT_TRUE(PrivateProfile::WriteString(path, "Radio 0", "Frequency", "1234.5"));
    ASSERT_TRUE(PrivateProfile::WriteString(path, "Radio 1", "Frequency", "2250.5"));
    ASSERT_TRUE(PrivateProfile::WriteString(path, "radio 0", "Filter", "3"));
    ASSERT_TRUE(PrivateProfile::WriteString(path, "Radio 0", "FREQUENCY", "1300"));
    EXPECT_EQ(Slurp(path), "[Radio 0]\r\nFrequency=1300\r\nFilter=3\r\n[Radio 1]\r\nFrequency=2250.5\r\n");
}

TEST(PrivateProfileWrite, RefusesTextsThatWouldBreakTheLineStructure)
{
    const std::string path = FreshPath("refuse.ini");
    Spill(path, "[A]\r\nk=v\r\n");
    // A value holding CR or LF would add lines, including a section, so it is refused.
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "k", "v\r\n[Injected]\r\nx=1"));
    // '=' in a key, ']' in a section, a key that starts with '[' and a NUL in a value are refused
    // too; in every case the file stays as it was.
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "a=b", "1"));
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A]x", "k", "1"));
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "[k", "1"));
    // The length is given explicitly so that the NUL stays in the string.
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "k", std::string("a\0b", 3)));
    EXPECT_EQ(Slurp(path), "[A]\r\nk=v\r\n");
}

TEST(PrivateProfileWrite, KeepsPermissionsAndReplacesAtomically)
{
    const std::string path = FreshPath("perm.ini");
    Spill(path, "[A]\r\nk=v\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(PrivateProfile::WriteString(path, "A", "k", "w"));
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The replacement keeps the old file's permission bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino) << "written to a new file and renamed over";

    const std::string fresh = FreshPath("perm-new.ini");
    // The mode of a new file follows the umask: with 022 it comes out 0644. The mask is put back
    // right after the write.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(PrivateProfile::WriteString(fresh, "A", "k", "v"));
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST(PrivateProfileWrite, ReadOnlyFileIsRefusedAndLeftUntouched)
{
    const std::string path = FreshPath("readonly.ini");
    Spill(path, "[A]\r\nk=v\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // The folder is writable, so a rename could get past the file's mode, yet the write is
    // refused. The inode and mode checks below show that the file was not replaced.
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "k", "w"));
    ProfileDocument doc;
    ASSERT_TRUE(doc.Load(path));
    ASSERT_TRUE(doc.SetString("A", "k", "w"));
    EXPECT_FALSE(doc.Commit());
    // SetString still succeeds, since it only records the change; both kinds of commit refuse the
    // file.
    EXPECT_FALSE(doc.CommitReplacing());
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(Slurp(path), "[A]\r\nk=v\r\n");

    // A file another user owns, in a folder anybody may write: the rename would get round the
    // file's permissions.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string folder = testenv::Root() + "/open-folder";
    ::mkdir(folder.c_str(), 0777);
    // chmod is needed because mkdir's mode is reduced by the umask.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string owned = folder + "/owned.ini";
    Spill(owned, "[A]\r\nk=v\r\n");
    ASSERT_EQ(::chmod(owned.c_str(), 0644), 0);
    EXPECT_TRUE(PassesInAChildWithin(10, [&] {
        // The group is dropped first, because once setuid gives up root the process may no longer
        // change its group. Uid and gid 65534 are not the file's owner. The child passes only if
        // the write is refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
        return !PrivateProfile::WriteString(owned, "A", "k", "w");
    }));
    EXPECT_EQ(Slurp(owned), "[A]\r\nk=v\r\n");
}

TEST(PrivateProfileWrite, TemporaryFilesOfDeadWritersAreRemoved)
{
    const std::string path = FreshPath("leftover.ini");
    Spill(path, "[A]\r\nk=v\r\n");
    const std::string dead = std::to_string(DeadPid());
    const std::vector<std::string> planted = {
        "leftover.ini.tmp" + dead + ".7",      // a writer killed during its commit
        "leftover.ini.tmp1.0",                 // pid 1 lives
        "leftover.ini.tmp" + dead + ".x",      // not a name the engine makes
        "other.ini.tmp" + dead + ".0",         // another file's
    };
    for (const std::string& name : planted) Spill(testenv::Root() + "/" + name, "partial");
    // The stale file is removed during this commit: only a name that has the target's prefix, the
    // pid of a process that has ended and a numeric tail.
    ASSERT_TRUE(PrivateProfile::WriteString(path, "A", "k", "w"));
    const auto names = FolderNames(testenv::Root());
    EXPECT_FALSE(Holds(names, planted[0]));
    for (std::size_t i = 1; i < planted.size(); ++i) EXPECT_TRUE(Holds(names, planted[i])) << planted[i];
    EXPECT_EQ(Slurp(path), "[A]\r\nk=w\r\n");
}

// FIFOs and devices at an INI path: reads give the defaults and writes are refused, at once.
TEST(PrivateProfileFiles, NonRegularFilesNeverBlockAndAreNeverWritten)
{
    const std::string fifo = FreshPath("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO with no writer blocks a plain open for reading, and /dev/zero never reaches an end of
    // file, so both would hang a naive reader; the child and its alarm turn a hang into a failure.
    const std::string zero = FreshPath("zero.ini");  // reads without end
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string folder = FreshPath("folder.ini");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const std::string& path : {fifo, zero, folder}) {
        EXPECT_TRUE(PassesInAChildWithin(10, [&] {
            ProfileDocument doc;
            bool ok = PrivateProfile::GetString(path, "A", "k", "dflt") == "dflt";
            // Load fails, the text is marked as not read, and a reason is given; KnownProblem
            // reports the same path as damaged.
            ok = ok && !doc.Load(path) && doc.Text()->NotRead() && !doc.Text()->Problem().empty();
            ok = ok && !PrivateProfile::KnownProblem(path).empty();
            // SetString is accepted because it only records the change, but both commits are
            // refused, as is WriteString.
            ok = ok && doc.SetString("A", "k", "v") && !doc.Commit() && !doc.CommitReplacing();
            return ok && !PrivateProfile::WriteString(path, "A", "k", "v");
        })) << path;
    }
    struct stat st;
    // After all the refused writes, the FIFO is still a FIFO and the symlink is still a link, so
    // neither was renamed over.
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(zero.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(PrivateProfileFiles, FileAboveTheLimitIsNotReadButMayBeReplaced)
{
    const std::string keys = "[A]\r\nk=v\r\n";
    const std::string atLimit = FreshPath("at-limit.ini");
    // keys is 10 bytes, so 10 + (limit - 12) + 2 comes to exactly ProfileMaxFileBytes, which is
    // still read.
    Spill(atLimit, keys + std::string(platform::ProfileMaxFileBytes - keys.size() - 2, ';') + "\r\n");
    EXPECT_EQ(PrivateProfile::GetString(atLimit, "A", "k", "dflt"), "v");
    EXPECT_TRUE(PrivateProfile::Load(atLimit)->Problem().empty());

    const std::string path = FreshPath("too-large.ini");
    // One more filler byte gives limit + 1 bytes, which is refused; the problem text quotes that
    // size.
    const std::string big = keys + std::string(platform::ProfileMaxFileBytes - keys.size() - 1, ';') + "\r\n";
    Spill(path, big);
    EXPECT_EQ(PrivateProfile::GetString(path, "A", "k", "dflt"), "dflt");
    auto text = PrivateProfile::Load(path);
    EXPECT_TRUE(text->NotRead());
    EXPECT_NE(text->Problem().find(std::to_string(big.size()) + " bytes"), std::string::npos) << text->Problem();
    EXPECT_EQ(PrivateProfile::KnownProblem(path), text->Problem());
    ProfileDocument doc;
    EXPECT_FALSE(doc.Load(path));
    ASSERT_TRUE(doc.SetString("A", "k", "new"));
    EXPECT_FALSE(doc.Commit()) << "a merge would drop what could not be read";
    EXPECT_EQ(Slurp(path).size(), big.size());
    // Replacing writes only the document's keys, so nothing from the unread file is lost by
    // accident; afterwards the path has no known problem.
    ASSERT_TRUE(doc.CommitReplacing());
    EXPECT_EQ(Slurp(path), "[A]\r\nk=new\r\n");
    EXPECT_EQ(PrivateProfile::KnownProblem(path), "");
}

TEST(PrivateProfileFiles, DamagedLinesAreNamedAndTheRestIsRead)
{
    struct Case {
        std::string text;
        std::string problem;  // empty: nothing to report
    };
    const Case cases[] = {
        {"; comment\r\n# other\r\n\r\n[A]\r\nk=v\r\n  \r\nEmpty=\r\nj=2\r\n[B]\nx=2", ""},
        {"[A]\r\nk=v\r\n\0\0\0\0\r\nj=2\r\n"s, "1 line not understood, the first is line 3: NUL or control bytes"},
        {"[A]\r\nk=v\r\nj=2\r\n[Main Ar", "1 line not understood, the first is line 4: a section name without ']'"},
        {"[A]\r\nk=v\r\nj=2\r\nMainScreenPo", "neither a section, a key nor a comment"},
        {"lost=1\r\n[A]\r\nk=v\r\nj=2\r\n", "the first is line 1: a key before any section"},
        {"[A]\r\nk=v\r\nj=2\r\nx\x01y=3\r\n\x7f\r\nzz\r\n", "3 lines not understood, the first is line 4: NUL"},
    };
    for (const Case& c : cases) {
        auto text = platform::ProfileText::Parse(c.text);
        if (c.problem.empty()) {
            EXPECT_EQ(text->Problem(), "") << c.text;
            // TakeProblemReport is true at most once for each parse, so a damaged file is reported
            // once, not on every read.
            EXPECT_FALSE(text->TakeProblemReport());
        } else {
            EXPECT_NE(text->Problem().find(c.problem), std::string::npos) << text->Problem();
            EXPECT_TRUE(text->TakeProblemReport());
            EXPECT_FALSE(text->TakeProblemReport()) << "reported once";
        }
        std::string v;
        // Damaged lines are skipped, and the keys around them are still found.
        EXPECT_TRUE(text->Find("A", "k", v) && v == "v") << c.text;
        EXPECT_TRUE(text->Find("A", "j", v) && v == "2") << c.text;
    }

    // Random bytes: named, and the engine's rewrite knows the file was damaged without reading it.
    const std::string path = FreshPath("random.ini");
    std::string noise;
    uint32_t x = 12345;
    // A fixed seed and a fixed formula give the same 4096 bytes on every run; each byte is the
    // state's top eight bits.
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    Spill(path, noise);
    // KnownProblem reports only what a parse has already found, so it stays empty until Load
    // parses the file.
    EXPECT_EQ(PrivateProfile::KnownProblem(path), "") << "not parsed yet";
    EXPECT_NE(PrivateProfile::Load(path)->Problem(), "");
    EXPECT_EQ(PrivateProfile::KnownProblem(path), PrivateProfile::Load(path)->Problem());
    ASSERT_TRUE(PrivateProfile::CommitReplacing(path, {{"A", "k", "v"}}));
    EXPECT_EQ(PrivateProfile::KnownProblem(path), "");
}

TEST(PrivateProfileWrite, FailsWhenTheFolderIsMissing)
{
    // Missing parent folders are not created, so the write fails.
    EXPECT_FALSE(PrivateProfile::WriteString(testenv::Root() + "/no/such/folder/x.ini", "A", "k", "v"));
}

// A path that names no file is refused before anything is locked: no ".lock" is left in the
// working folder (the test's root) or in the folder named.
TEST(PrivateProfileWrite, PathsWithoutAFileNameAreRefusedAndLeaveNoLock)
{
    const std::string root = testenv::Root();
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    const std::string source = root + "/source.ini";
    Spill(source, "[A]\r\nk=v\r\n");
    auto names = [](const std::string& folder) {
        std::vector<std::string> found;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                found.emplace_back(e->d_name);
            ::closedir(d);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> rootBefore = names(root);
    // Every entry point refuses each path: empty, ending in a slash or a backslash, absolute with
    // a trailing slash, and '.' or '..' with or without a folder. CopyWhole is tried with the bad
    // path as the source and as the target.
    for (const std::string& path : {""s, "sub/"s, "sub\\"s, root + "/sub/"s, "."s, ".."s, "sub/."s, "sub/.."s}) {
        EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "k", "v")) << "'" << path << "'";
        EXPECT_FALSE(PrivateProfile::Commit(path, {{"A", "k", "v"}})) << "'" << path << "'";
        EXPECT_FALSE(PrivateProfile::CommitReplacing(path, {{"A", "k", "v"}})) << "'" << path << "'";
        EXPECT_FALSE(PrivateProfile::CopyWhole(source, path)) << "'" << path << "'";
        EXPECT_FALSE(PrivateProfile::CopyWhole(path, root + "/copy.ini")) << "'" << path << "'";
        ProfileDocument document;
        document.StartNew(path);
        document.SetString("A", "k", "v");
        EXPECT_FALSE(document.Commit()) << "'" << path << "'";
    }
    // The root listing is sorted before and after the loop and must be the same, so no lock or
    // temporary file was created there.
    EXPECT_EQ(names(root), rootBefore);
    EXPECT_EQ(names(root + "/sub"), (std::vector<std::string>{".", ".."}));
}

// ---- cache ----

TEST(PrivateProfileCache, ParsesOnceWhileTheFileIsUnchangedAndAgainAfterAChange)
{
    const std::string path = FreshPath("cache.ini");
    std::ostringstream text;
    // 200 keys spread over sections S0..S3, with a section line before each key.
    for (int i = 0; i < 200; ++i) text << "[S" << i % 4 << "]\r\nK" << i << "=" << i << "\r\n";
    Spill(path, text.str());
    (void)PrivateProfile::GetString(path, "S0", "K0", "");
    const uint64_t start = PrivateProfile::ParseCount();
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(PrivateProfile::GetString(path, "S" + std::to_string(i % 4), "K" + std::to_string(i), ""),
                  std::to_string(i));
    // Neither the 200 reads nor the 200 different keys cause another parse.
    EXPECT_EQ(PrivateProfile::ParseCount(), start);

    // Another writer replaces the file in place with a different size: seen at once.
    Spill(path, "[S0]\r\nK0=changed\r\n");
    EXPECT_EQ(PrivateProfile::GetString(path, "S0", "K0", ""), "changed");

    // The same size, renamed over it (a new inode) and rewritten in place (a new time): seen.
    Spill(path + ".new", "[S0]\r\nK0=renamed\r\n");
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(PrivateProfile::GetString(path, "S0", "K0", ""), "renamed");
    Spill(path, "[S0]\r\nK0=inplace\r\n");
    // UTIME_OMIT keeps the access time. The modification time is set to 2000000000 s and 5 ns,
    // because a rewrite in place could otherwise keep the same time at the clock's resolution and
    // look unchanged.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_EQ(PrivateProfile::GetString(path, "S0", "K0", ""), "inplace");
}

TEST(PrivateProfileCache, HoldsNoMoreThanItsBudget)
{
    // Files of ordinary lines, each well inside the read limit, together many times the budget.
    std::ostringstream text;
    text << "[S]\r\n";
    // Lines are added until the text reaches 3 MiB, so the 12 files together hold more than 36
    // MiB.
    for (int i = 0; text.tellp() < 3 * 1024 * 1024; ++i) text << "Key" << i << "=value number " << i << "\r\n";
    std::vector<std::string> paths;
    for (int f = 0; f < 12; ++f) {
        paths.push_back(FreshPath("budget" + std::to_string(f) + ".ini"));
        Spill(paths.back(), text.str());
        EXPECT_EQ(PrivateProfile::GetString(paths.back(), "S", "Key7", ""), "value number 7");
        // The limit holds after each read, not only at the end, so older entries must be dropped
        // as new ones come in.
        EXPECT_LE(PrivateProfile::CachedBytes(), platform::ProfileCacheBudgetBytes);
    }
    // The newest stays cached: a read of it parses nothing.
    const uint64_t parses = PrivateProfile::ParseCount();
    EXPECT_EQ(PrivateProfile::GetString(paths.back(), "S", "Key9", ""), "value number 9");
    EXPECT_EQ(PrivateProfile::ParseCount(), parses);
    // The large files are removed so they do not stay in the test root.
    for (const std::string& p : paths) ::unlink(p.c_str());
}

// ---- documents ----

TEST(ProfileDocumentTest, ReadsItsOwnSetsAndCommitsOnce)
{
    const std::string path = FreshPath("doc.ini");
    Spill(path, "[A]\r\nk=\"old\"\r\n");
    ProfileDocument doc;
    ASSERT_TRUE(doc.Load(path));
    std::string v;
    ASSERT_TRUE(doc.Find("a", "K", v));
    EXPECT_EQ(v, "old");
    // A document reads back its own sets the way the file will read them, with spaces trimmed and
    // quotes stripped, but the text written is the raw value after '='.
    ASSERT_TRUE(doc.SetString("A", "k", " 'new' "));
    ASSERT_TRUE(doc.SetString("B", "n", "1"));
    ASSERT_TRUE(doc.Find("A", "k", v));
    EXPECT_EQ(v, "new") << "read back the way the file will read it";
    EXPECT_EQ(Slurp(path), "[A]\r\nk=\"old\"\r\n") << "nothing written before Commit";
    ASSERT_TRUE(doc.Commit());
    EXPECT_EQ(Slurp(path), "[A]\r\nk= 'new' \r\n[B]\r\nn=1\r\n");
    EXPECT_FALSE(doc.HasPendingChanges());
    // With nothing pending, Commit succeeds without a write.
    EXPECT_TRUE(doc.Commit()) << "nothing pending";
}

TEST(ProfileDocumentTest, TheLastSetOfAKeyIsReadAndWritten)
{
    const std::string path = FreshPath("doc-sets.ini");
    ProfileDocument doc;
    doc.StartNew(path);
    ASSERT_TRUE(doc.SetString("A", "k", "1"));
    ASSERT_TRUE(doc.SetString("A", "k2", "2"));
    ASSERT_TRUE(doc.SetString("B", "k", "3"));
    // A key with '=' and a value with a line end are refused here, before any commit, and leave
    // the earlier sets as they were.
    EXPECT_FALSE(doc.SetString("A", "k=", "9"));
    EXPECT_FALSE(doc.SetString("A", "k", "9\n"));
    // " a "/"K" names the same key as "A"/"k", so it replaces the value 1.
    ASSERT_TRUE(doc.SetString(" a ", "K", "4"));
    EXPECT_EQ(doc.GetString("A", "k", "<missing>"), "4");
    EXPECT_EQ(doc.GetString("b", " K", "<missing>"), "3");
    EXPECT_EQ(doc.GetString("A", "k2", "<missing>"), "2");
    EXPECT_EQ(doc.GetString("A", "k3", "<missing>"), "<missing>");
    ASSERT_TRUE(doc.CommitReplacing());
    // The key takes the later spelling "K", while the section keeps its first spelling "A".
    EXPECT_EQ(Slurp(path), "[A]\r\nK=4\r\nk2=2\r\n[B]\r\nk=3\r\n");
    EXPECT_EQ(doc.GetString("A", "k", "<missing>"), "4");
}

TEST(ProfileDocumentTest, MissingFileLoadsEmptyAndCommitCreatesIt)
{
    const std::string path = FreshPath("doc-new.ini");
    ProfileDocument doc;
    // Load returns false for a missing file, but the document is left empty and usable.
    EXPECT_FALSE(doc.Load(path));
    EXPECT_EQ(doc.GetString("A", "k", "d"), "d");
    ASSERT_TRUE(doc.SetString("A", "k", "v"));
    ASSERT_TRUE(doc.Commit());
    EXPECT_EQ(Slurp(path), "[A]\r\nk=v\r\n");
}

TEST(ProfileDocumentTest, CommitKeepsWhatOthersWroteMeanwhile)
{
    const std::string path = FreshPath("doc-merge.ini");
    Spill(path, "[A]\r\nshared=0\r\nmine=0\r\n");
    ProfileDocument first;
    ProfileDocument second;
    ASSERT_TRUE(first.Load(path));
    ASSERT_TRUE(second.Load(path));
    ASSERT_TRUE(first.SetString("A", "shared", "from first"));
    ASSERT_TRUE(second.SetString("A", "mine", "from second"));
    ASSERT_TRUE(second.SetString("B", "added", "1"));
    // Each Commit applies only its own document's sets to the file as it is at that moment. So
    // second's commit keeps first's change to shared, although second loaded the file before that
    // change.
    ASSERT_TRUE(first.Commit());
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(Slurp(path), "[A]\r\nshared=from first\r\nmine=from second\r\n[B]\r\nadded=1\r\n");
}

TEST(ProfileDocumentTest, CommitReplacingWritesOnlyItsOwnKeysAndKeepsPermissions)
{
    const std::string path = FreshPath("doc-replace.ini");
    Spill(path, "; old comment\r\n[Old]\r\nstale=1\r\n[A]\r\nk=old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ProfileDocument doc;
    ASSERT_TRUE(doc.Load(path));
    ASSERT_TRUE(doc.SetString("A", "k", "new"));
    ASSERT_TRUE(doc.SetString("B", "n", "2"));
    ASSERT_TRUE(doc.CommitReplacing());
    // CommitReplacing drops everything the document did not set, including the comment and the
    // [Old] section that Load read.
    EXPECT_EQ(Slurp(path), "[A]\r\nk=new\r\n[B]\r\nn=2\r\n");
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(PrivateProfile::GetString(path, "Old", "stale", "gone"), "gone");
}

TEST(ProfileDocumentTest, FailedCommitKeepsTheKeysPending)
{
    const std::string folder = testenv::Root() + "/later";
    const std::string path = folder + "/doc.ini";
    ProfileDocument doc;
    // The result is ignored; the file's folder does not exist, so there is nothing to load.
    doc.Load(path);
    ASSERT_TRUE(doc.SetString("A", "k", "v"));
    EXPECT_FALSE(doc.Commit());
    // A failed commit leaves the sets pending, so the same document can commit them once the
    // folder exists.
    EXPECT_TRUE(doc.HasPendingChanges());
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(doc.Commit());
    EXPECT_EQ(Slurp(path), "[A]\r\nk=v\r\n");
}

// Two processes committing documents with their own keys to one file lose none of them, also
// when one reaches the file through a second name of its folder; and nothing of the commits is
// left beside the file.
TEST(ProfileDocumentTest, TwoProcessesCommittingKeepEveryKey)
{
    const std::string folder = testenv::Root() + "/operator";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The second child writes through this link, so both names of the folder must lead to the same
    // file and the same lock.
    ASSERT_EQ(::symlink(folder.c_str(), (testenv::Root() + "/alias").c_str()), 0);
    const std::string path = folder + "/shared.ini";
    const std::string paths[2] = {path, testenv::Root() + "/alias/shared.ini"};
    constexpr int Rounds = 200;
    support::ChildProcess children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < Rounds; ++i) {
                // A new document each round, so every commit merges with whatever the other child
                // has committed so far.
                ProfileDocument doc;
                doc.Load(paths[c]);
                std::string key = "Child" + std::to_string(c) + "_" + std::to_string(i);
                // Any failed set or commit makes the child exit with 1, which the parent's status
                // check catches.
                if (!doc.SetString("Shared", key, std::to_string(i)) ||
                    !doc.SetString("Own" + std::to_string(c), "Last", std::to_string(i)) || !doc.Commit())
                    ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    auto text = PrivateProfile::Load(path);
    int missing = 0;
    std::string v;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < Rounds; ++i)
            if (!text->Find("Shared", "Child" + std::to_string(c) + "_" + std::to_string(i), v)) ++missing;
        ASSERT_TRUE(text->Find("Own" + std::to_string(c), "Last", v));
        // Each child's last round is number Rounds - 1, so its Own section must hold 199.
        EXPECT_EQ(v, std::to_string(Rounds - 1));
    }
    EXPECT_EQ(missing, 0);
    // Exactly three entries show that no lock or temporary file is left in the folder.
    EXPECT_EQ(FolderNames(folder).size(), 3u) << "only '.', '..' and shared.ini";
    EXPECT_TRUE(Holds(FolderNames(folder), "shared.ini"));
}

// Saves that succeed, that change nothing, and that fail (a read-only file, a value the file
// cannot hold), and a backup copy, leave no file in the folder but the ones they write.
TEST(ProfileDocumentTest, SavesAndFailedSavesLeaveNothingBesideTheFile)
{
    const std::string folder = testenv::Root() + "/saves";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/Good2.QM48P3";
    ASSERT_TRUE(PrivateProfile::WriteString(path, "A", "k", "v"));
    // The second write has the same value, which changes nothing and must still leave no file
    // behind.
    ASSERT_TRUE(PrivateProfile::WriteString(path, "A", "k", "v"));
    ASSERT_TRUE(PrivateProfile::CommitReplacing(path, {{"A", "k", "w"}}));
    ASSERT_TRUE(PrivateProfile::CopyWhole(path, path + ".BAK"));
    // A value with a line end is refused before anything is written.
    EXPECT_FALSE(PrivateProfile::WriteString(path, "A", "k", "bad\nline"));
    const std::string readOnly = folder + "/G_T_Calculations_12345678.gtcalc";
    Spill(readOnly, "[A]\r\nk=v\r\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    // The read-only file is refused, and no temporary file from the attempt may remain.
    EXPECT_FALSE(PrivateProfile::Commit(readOnly, {{"A", "k", "w"}}));
    std::vector<std::string> names = FolderNames(folder);
    std::sort(names.begin(), names.end());
    // The sorted listing must hold exactly the three files written, with nothing else.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "G_T_Calculations_12345678.gtcalc", "Good2.QM48P3",
                                               "Good2.QM48P3.BAK"}));
}

// ---- paths ----

TEST(Paths, MapPathAndPlatformFileName)
{
    // A drive letter and its colon are dropped, and every backslash becomes a slash. "D:relative"
    // becomes a relative path, "1:" is kept because '1' is not a letter, and the empty string maps
    // to itself.
    const std::pair<const char*, const char*> mapped[] = {
        {"C:\\Data\\rx1.setup", "/Data/rx1.setup"},
        {"c:\\", "/"},
        {"D:relative\\x", "relative/x"},
        {"\\SYSTEM\\ERLOGS\\", "/SYSTEM/ERLOGS/"},
        {"/already/linux", "/already/linux"},
        {"\\\\.\\COM1", "//./COM1"},
        {"1:\\x", "1:/x"},
        {"", ""},
    };
    for (const auto& [in, out] : mapped) EXPECT_EQ(platform::MapPath(in), out) << in;

    // ".exe" is dropped, ".dll" becomes ".so" and ".bat" becomes ".sh", regardless of case. Only
    // the last extension counts, so "x.exe.bak" stays. A name that is nothing but ".exe" and a
    // directory part both stay as they are.
    const std::pair<const char*, const char*> names[] = {
        {"Tarrowind.exe", "Tarrowind"}, {"Qm48P3_Dll.dll", "Qm48P3_Dll.so"}, {"Qm48P3_Dll.DLL", "Qm48P3_Dll.so"},
        {"go.BaT", "go.sh"},          {"/a/b/prog.Exe", "/a/b/prog"},      {"notes.txt", "notes.txt"},
        {"plain", "plain"},           {"x.exe.bak", "x.exe.bak"},          {".exe", ".exe"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(platform::PlatformFileName(in), out) << in;
}

}  // namespace
