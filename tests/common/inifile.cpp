/*
 * Tests the INI helpers. The one-call readers and writers each name the file on every call.
 * IniDocument loads a file once, reads and writes in memory, and writes to the file on Commit.
 * Damaged files are reported through the global ErrorLog. Fixtures with CRLF lines are written
 * into testenv::Root. Each read is checked both for its result and for what it leaves in the
 * output variable. The write tests compare whole file bytes, which pins down the value formats and
 * the order of keys.
 */
#include "common/core/inifile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "common/core/moxerrorlog.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes under testenv::Root, truncating any earlier file, and returns the path.
std::string Fixture(const std::string& name, const std::string& bytes)
{
    std::string path = testenv::Root() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Has one key per accepted or refused form for each reader. The Marker value is read as if the key
// were absent.
const std::string Values =
    "[Values]\r\n"
    "Text=  some text  \r\n"
    "Empty=\r\n"
    "Int=-42\r\n"
    "IntTrailingBlank=\"12 \"\r\n"
    "IntHex=0x10\r\n"
    "Hex=FF\r\n"
    "Double=2250.500000000\r\n"
    "DoubleBad=12,5\r\n"
    "Yes=YES\r\n"
    "LowerYes=yes\r\n"
    "No=NO\r\n"
    "Marker=BOGUS SECTION or KEY\r\n";

TEST(IniRead, StringRules)
{
    const std::string path = Fixture("read.ini", Values);
    std::string s = "preset";
    // Section and key names match regardless of case, and blanks around the value are trimmed.
    EXPECT_TRUE(IniReadString(path, "values", "TEXT", s));
    EXPECT_EQ(s, "some text");
    EXPECT_TRUE(IniReadString(path, "Values", "Empty", s));
    EXPECT_EQ(s, "");

    for (const char* key : {"Marker", "Absent"}) {
        s = "preset";
        EXPECT_FALSE(IniReadString(path, "Values", key, s)) << key;
        EXPECT_EQ(s, "preset") << key;
    }
    s = "preset";
    EXPECT_FALSE(IniReadString(path, "No Such Section", "Text", s));
    // An unknown section and a missing file both return false and leave the preset.
    EXPECT_FALSE(IniReadString(testenv::Root() + "/absent.ini", "Values", "Text", s));
    EXPECT_EQ(s, "preset");
}

TEST(IniRead, NumbersLeaveTheValueWhenTheTextDoesNotParse)
{
    const std::string path = Fixture("numbers.ini", Values);
    // Each key's text, what IniReadInt returns, and the value left in a variable preset to 7. An
    // empty value stores 0. A quoted trailing blank, a hex prefix, plain text, an absent key and
    // the Marker key all fail and leave 7.
    struct IntCase {
        const char* Key;
        bool Stored;
        int32_t After;
    } ints[] = {
        {"Int", true, -42}, {"Empty", true, 0}, {"IntTrailingBlank", false, 7}, {"IntHex", false, 7},
        {"Text", false, 7}, {"Absent", false, 7}, {"Marker", false, 7},
    };
    for (const IntCase& c : ints) {
        int32_t v = 7;
        EXPECT_EQ(IniReadInt(path, "Values", c.Key, v), c.Stored) << c.Key;
        EXPECT_EQ(v, c.After) << c.Key;
    }

    uint32_t u = 3;
    // The radix picks how the text is read: "FF" is 255 in base 16, while in base 10 it fails and
    // leaves u as it was.
    EXPECT_TRUE(IniReadIntRadix(path, "Values", "Hex", 16, u));
    EXPECT_EQ(u, 255u);
    u = 3;
    EXPECT_FALSE(IniReadIntRadix(path, "Values", "Hex", 10, u));
    EXPECT_EQ(u, 3u);

    double d = 1.5;
    EXPECT_TRUE(IniReadDouble(path, "Values", "Double", d));
    EXPECT_DOUBLE_EQ(d, 2250.5);
    d = 1.5;
    // A comma decimal fails, and so does an absent key; both leave the earlier value.
    EXPECT_FALSE(IniReadDouble(path, "Values", "DoubleBad", d));
    EXPECT_FALSE(IniReadDouble(path, "Values", "Absent", d));
    EXPECT_EQ(d, 1.5);
}

TEST(IniRead, BoolIsTrueOnlyForExactYes)
{
    const std::string path = Fixture("bools.ini", Values);
    // Only exact "YES" gives true. Any other present text, including "yes", stores false and
    // returns true. An absent key or the Marker key returns false and keeps the value it started
    // with.
    struct Case {
        const char* Key;
        bool Result;
        bool Before;
        bool After;
    } cases[] = {
        {"Yes", true, false, true},    {"LowerYes", true, true, false}, {"No", true, true, false},
        {"Text", true, true, false},   {"Absent", false, true, true},   {"Marker", false, false, false},
    };
    for (const Case& c : cases) {
        bool v = c.Before;
        EXPECT_EQ(IniReadBool(path, "Values", c.Key, v), c.Result) << c.Key;
        EXPECT_EQ(v, c.After) << c.Key;
    }
}

TEST(IniRead, LongValueIsCutTo1023Characters)
{
    // Of a 2000-character value, the first 1023 characters are returned.
    const std::string path = Fixture("long.ini", "[S]\r\nK=" + std::string(2000, 'x') + "\r\n");
    std::string s;
    ASSERT_TRUE(IniReadString(path, "S", "K", s));
    EXPECT_EQ(s, std::string(1023, 'x'));
}

TEST(IniWrite, ValueTexts)
{
    const std::string path = testenv::Root() + "/write.ini";
    ::unlink(path.c_str());
    // 2250.5 gets nine decimals, while 123456789.123456789 gets eight, seventeen significant
    // digits in all.
    ASSERT_TRUE(IniWriteDouble(path, "W", "Double", 2250.5));
    ASSERT_TRUE(IniWriteDouble(path, "W", "DoubleCut", 123456789.123456789));
    ASSERT_TRUE(IniWriteInt(path, "W", "Negative", -5));
    ASSERT_TRUE(IniWriteInt(path, "W", "Large", 2147483647));
    // Radix writes pad to 32 bits: 8 hex digits, 11 octal and 32 binary. Base 10 writes the
    // unsigned value.
    ASSERT_TRUE(IniWriteIntRadix(path, "W", "Hex", 16, 255));
    ASSERT_TRUE(IniWriteIntRadix(path, "W", "Octal", 8, 8));
    ASSERT_TRUE(IniWriteIntRadix(path, "W", "Binary", 2, 5));
    ASSERT_TRUE(IniWriteIntRadix(path, "W", "Unsigned", 10, 4294967295u));
    ASSERT_TRUE(IniWriteBool(path, "W", "True", true));
    ASSERT_TRUE(IniWriteBool(path, "W", "False", false));
    ASSERT_TRUE(IniWriteString(path, "W", "Text", "as is"));
    // The file bytes are compared only after IniFlush.
    EXPECT_TRUE(IniFlush(path));
    EXPECT_EQ(Slurp(path), "[W]\r\n"
                           "Double=2250.500000000\r\n"
                           "DoubleCut=123456789.12345679\r\n"
                           "Negative=-5\r\n"
                           "Large=2147483647\r\n"
                           "Hex=000000FF\r\n"
                           "Octal=00000000010\r\n"
                           "Binary=" + std::string(29, '0') + "101\r\n"
                           "Unsigned=4294967295\r\n"
                           "True=YES\r\n"
                           "False=NO\r\n"
                           "Text=as is\r\n");

    // What the writers wrote reads back through the readers.
    double d = 0;
    EXPECT_TRUE(IniReadDouble(path, "W", "Double", d));
    EXPECT_DOUBLE_EQ(d, 2250.5);
    int32_t i = 0;
    EXPECT_TRUE(IniReadInt(path, "W", "Negative", i));
    EXPECT_EQ(i, -5);
    // Each radix value reads back with the base it was written in.
    for (auto [key, base, expected] : {std::tuple{"Hex", 16, 255u}, {"Octal", 8, 8u}, {"Binary", 2, 5u}}) {
        uint32_t u = 0;
        EXPECT_TRUE(IniReadIntRadix(path, "W", key, base, u)) << key;
        EXPECT_EQ(u, expected) << key;
    }
    bool b = false;
    EXPECT_TRUE(IniReadBool(path, "W", "True", b));
    EXPECT_TRUE(b);

    // A write replaces the value in place.
    ASSERT_TRUE(IniWriteInt(path, "w", "negative", 6));
    // A lower-case section and key find the existing line. It keeps its spelling and its place
    // before Large.
    EXPECT_NE(Slurp(path).find("\r\nNegative=6\r\nLarge="), std::string::npos);
}

TEST(IniWrite, RefusedWriteGivesFalse)
{
    // A folder that does not exist and a value holding a line break are both refused with false.
    EXPECT_FALSE(IniWriteString(testenv::Root() + "/missing/folder/x.ini", "S", "K", "v"));
    EXPECT_FALSE(IniWriteString(testenv::Root() + "/x.ini", "S", "K", "two\r\nlines"));
}

TEST(IniDocumentTest, SameConversionsAndOneCommit)
{
    const std::string path = Fixture("doc.ini", Values);
    // Load reads the file into the document once, and the reads below use the same conversions as
    // the one-call readers.
    IniDocument doc;
    ASSERT_TRUE(doc.Load(path));

    int32_t i = 7;
    EXPECT_FALSE(doc.ReadInt("Values", "IntTrailingBlank", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(doc.ReadInt("Values", "Int", i));
    EXPECT_EQ(i, -42);
    std::string s = "preset";
    EXPECT_FALSE(doc.ReadString("Values", "Marker", s));
    EXPECT_EQ(s, "preset");
    bool b = true;
    EXPECT_TRUE(doc.ReadBool("Values", "LowerYes", b));
    EXPECT_FALSE(b);
    uint32_t u = 0;
    EXPECT_TRUE(doc.ReadIntRadix("Values", "Hex", 16, u));
    EXPECT_EQ(u, 255u);

    ASSERT_TRUE(doc.WriteDouble("New", "D", 2250.5));
    ASSERT_TRUE(doc.WriteInt("Values", "Int", -5));
    ASSERT_TRUE(doc.WriteIntRadix("New", "H", 16, 255));
    ASSERT_TRUE(doc.WriteBool("New", "B", true));
    ASSERT_TRUE(doc.WriteString("New", "S", "text"));
    // A value holding a line break is refused here too.
    EXPECT_FALSE(doc.WriteString("New", "Bad", "a\nb"));

    double d = 0;
    EXPECT_TRUE(doc.ReadDouble("New", "D", d)) << "a document reads its own writes";
    EXPECT_DOUBLE_EQ(d, 2250.5);
    EXPECT_EQ(Slurp(path), Values) << "nothing reaches the file before Commit";

    ASSERT_TRUE(doc.Commit());
    std::string expected = Values;
    expected.replace(expected.find("Int=-42"), 7, "Int=-5");
    // On Commit, the changed Int line stays in place and the new section is appended at the end
    // with its keys in write order.
    expected += "[New]\r\nD=2250.500000000\r\nH=000000FF\r\nB=YES\r\nS=text\r\n";
    EXPECT_EQ(Slurp(path), expected);
}

TEST(IniDocumentTest, MissingFileLoadsEmpty)
{
    const std::string path = testenv::Root() + "/doc-missing.ini";
    ::unlink(path.c_str());
    IniDocument doc;
    // Load of a missing file returns false, yet the document stays usable as an empty one, and
    // Commit creates the file.
    EXPECT_FALSE(doc.Load(path));
    int32_t i = 3;
    EXPECT_FALSE(doc.ReadInt("S", "K", i));
    EXPECT_EQ(i, 3);
    ASSERT_TRUE(doc.WriteBool("S", "K", false));
    ASSERT_TRUE(doc.Commit());
    EXPECT_EQ(Slurp(path), "[S]\r\nK=NO\r\n");
}

// A damaged or refused file gives one log line per version that names it and what was wrong,
// however many keys are read from it; the sound keys in it are still read.
TEST(IniFiles, ProblemsAreLoggedOncePerVersionOfTheFile)
{
    // Replaces the global ErrorLog with one that writes ini.Log and echoes to logcapture. It is
    // deleted and cleared at the end.
    ErrorLog = new moxerrorlog((testenv::Root() + "/ini.Log").c_str(), &logcapture::Echo);
    logcapture::Clear();
    const std::string path = Fixture("damaged.ini", std::string("[S]\r\nA=1\r\n\0\0\0\r\nB=2\r\n", 20));
    int32_t a = 0, b = 0;
    // Three rounds of two reads and a Load each on the same unchanged file must still give one log
    // line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(IniReadInt(path, "S", "A", a));
        EXPECT_TRUE(IniReadInt(path, "S", "B", b));
        IniDocument doc;
        EXPECT_TRUE(doc.Load(path));
    }
    EXPECT_EQ(a + b, 3);
    const std::string line = "INI file " + path + ": 1 line not understood, the first is line 3: NUL or control bytes";
    EXPECT_EQ(logcapture::Count(line), 1) << logcapture::Dump();

    Fixture("damaged.ini.new", "[S]\r\nA=1\r\nno key here\r\n");
    // The rename makes a new version of the same path, so one more line must be logged for it.
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(IniReadInt(path, "S", "A", a));
    EXPECT_EQ(logcapture::Count("INI file " + path + ": "), 2) << "the new version is named too";

    // 5u << 20 is 5242880 bytes of ';'. A file this size is not read at all, so even the A key on
    // its first line is not found.
    const std::string big = Fixture("big.ini", "[S]\r\nA=7\r\n" + std::string(5u << 20, ';'));
    a = 3;
    EXPECT_FALSE(IniReadInt(big, "S", "A", a));
    EXPECT_EQ(a, 3) << "the default holds";
    EXPECT_EQ(logcapture::Count("INI file " + big + ": not read"), 1) << logcapture::Dump();
    delete ErrorLog;
    ErrorLog = nullptr;
}

}  // namespace
