/*
 * Tests the number and text helpers. They cover fixed, hex, octal and binary formatting and the
 * strict parsers for integer and double text. They also cover trimming and splitting text,
 * splitting a time of year given in seconds into parts and date text, rounding with its limits,
 * bit helpers, the screen-size hook and independence from the locale. Most tests run a table of
 * inputs through one call and stream the inputs on failure. The parser tables also check what a
 * failed parse leaves in its output variable. The last test switches both the process locale and
 * the thread locale to comma decimals, then restores both.
 */
#include "common/core/formatting.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale.h>

#include <gtest/gtest.h>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- number to text

TEST(FormatFixed, RoundsHalfAwayFromZeroOnEighteenDigitsAndCutsToWidth)
{
    // Width is the most characters kept; decimals is the number of digits after the point.
    struct Case {
        int width, decimals;
        double value;
        const char* expected;
    } cases[] = {
        {8, 2, 2250.5, "2250.50"},
        {3, 2, 2250.5, "225"},   // cut, not rounded, to the width
        {16, 0, -5, "-5"},
        {0, 2, 1.0, ""},
        {10, 0, 2.5, "3"},
        {10, 1, -72.25, "-72.3"},
        {10, 0, 0.5, "1"},
        {10, 0, 0.49, "0"},
        {10, 0, -0.4, "0"},      // no "-0"
        {10, 2, 0.005, "0.01"},  // 0.005 is a hair above half in binary
        {10, 2, 0.125, "0.13"},
        {10, 3, 1e-7, "0.000"},
        {10, 1, 99.96, "100.0"},
        {12, 0, 999999.5, "1000000"},
        {10, 3, 0.0, "0.000"},
        {10, 0, 12.0, "12"},
        {9, 0, 4294967295.0, "429496729"},
        {30, 0, 123456789012345678.0, "123456789012345680"},
        {30, 0, 1e20, "1.00000000000000000E+20"},
        {30, 2, -1e20, "-1.00000000000000000E+20"},
        {10, 2, 1e-320, "0.00"},
    };
    // Exact halves such as 2.5 and 0.5 round away from zero, and -72.25 gives -72.3. A negative
    // value that rounds to zero prints as 0 with no sign. 99.96 at one decimal carries into a new
    // digit, giving 100.0. Values from 1e20 print as exponent text with seventeen decimals. A text
    // longer than the width loses its right end, so 4294967295 at width 9 keeps 429496729.
    for (const Case& c : cases)
        EXPECT_EQ(FormatFixed(c.width, c.decimals, c.value), c.expected)
            << c.width << "," << c.decimals << "," << c.value;
}

// Whole numbers take a shorter way than the eighteen-digit rounding; both must give the same text.
TEST(FormatFixed, WholeNumbersReadAsTheRoundedDigitsDo)
{
    struct Case {
        int width, decimals;
        double value;
        const char* expected;
    } cases[] = {
        {10, 0, -0.0, "0"},
        {10, 2, -0.0, "0.00"},
        {16, 0, -1.0, "-1"},
        {16, 3, -1.0, "-1.000"},
        {2, 0, 7.0, "7"},
        {2, 0, 100.0, "10"},   // key indexes cut to two characters
        {2, 0, -12.0, "-1"},
        {20, 0, 1e15, "1000000000000000"},
        {20, 1, 1e15, "1000000000000000.0"},
        {20, 0, 9007199254740992.0, "9007199254740992"},     // 2^53
        {20, 0, -9007199254740992.0, "-9007199254740992"},
        {20, 0, 9007199254740994.0, "9007199254740994"},     // 2^53 + 2
        {20, 0, 2147483647.0, "2147483647"},
        {20, 0, -2147483648.0, "-2147483648"},
        {20, 0, 4294967295.0, "4294967295"},
        {30, 0, 999999999999999872.0, "999999999999999872"},  // the largest double below 1e18
        {30, 2, -999999999999999872.0, "-999999999999999872.00"},
        {30, 0, 1e18, "1.00000000000000000E+18"},
        {30, 0, -1e18, "-1.00000000000000000E+18"},
        {30, 0, 1e300, "1.00000000000000005E+300"},
        {10, 0, 0.5, "1"},
        {10, 1, 0.5, "0.5"},
        {10, 0, -0.5, "-1"},
        {10, 0, 2.9999999999999996, "3"},      // the double just below 3
        {10, 2, 2.9999999999999996, "3.00"},
        {30, 16, 2.9999999999999996, "2.9999999999999996"},
        {10, 0, 0.9999999999999999, "1"},
        {30, 0, 4503599627370495.5, "4503599627370496"},       // 2^52 - 0.5
        {30, 1, 4503599627370495.5, "4503599627370495.5"},
        {10, -3, 5.0, "5"},
        {10, 2, 5.0, "5.00"},
    };
    // -0.0 prints without a sign. Whole numbers past 2^53 print every digit, so 2^53 + 2 is not
    // pulled to 2^53. 999999999999999872 still prints in full, while 1e18 and above take the
    // exponent form. A negative decimals count acts as 0. The double just below 3 rounds to 3 at
    // two decimals but shows its own digits at sixteen.
    for (const Case& c : cases)
        EXPECT_EQ(FormatFixed(c.width, c.decimals, c.value), c.expected)
            << c.width << "," << c.decimals << "," << c.value;
    // Asking for 400 decimals gives 350 zeros, so the text is 352 characters even though the width
    // allows 400.
    EXPECT_EQ(FormatFixed(400, 400, 1.0), "1." + std::string(350, '0'));
    EXPECT_EQ(FormatFixed(10, 0, kNan), "Nan");
    EXPECT_EQ(FormatFixed(10, 0, kInf), "Inf");
    EXPECT_EQ(FormatFixed(10, 0, -kInf), "-Inf");
    // The width cuts the word for a non-finite value too: "-Inf" at width 2 keeps "-I".
    EXPECT_EQ(FormatFixed(2, 0, -kInf), "-I");
}

TEST(FormatFixed, NonFiniteValuesNeverParseAsNumbers)
{
    for (double v : {kNan, kInf, -kInf}) {
        std::string text = FormatFixed(10, 2, v);
        double parsed = 0;
        EXPECT_FALSE(text.empty());
        // Non-finite values are spelled "Nan" and "Inf", which the TextToDouble table below also
        // refuses, so a stored non-finite value never reads back as a number.
        EXPECT_FALSE(TextToDouble(text, parsed)) << text;
    }
    EXPECT_EQ(FormatFixed(10, 2, kNan), "Nan");
}

TEST(FormatNumber, GivesTheValueWithItsDecimalsAndNoBlanks)
{
    // The second argument does not cut the text: 1234.5 at 4 keeps all six characters. Exact
    // halves follow printf instead of FormatFixed's rounding away from zero.
    EXPECT_EQ(FormatNumber(3.14159, 12, 2), "3.14");
    EXPECT_EQ(FormatNumber(-2.5, 8, 0), "-2");   // printf rounding of an exact half: to even
    EXPECT_EQ(FormatNumber(1234.5, 4, 1), "1234.5");
    EXPECT_EQ(FormatNumber(140737488355328.0, 12, 0), "140737488355328");
    // A negative decimals count gives the text INVALID instead of a number.
    EXPECT_EQ(FormatNumber(1.0, 12, -1), "INVALID");
    EXPECT_EQ(FormatNumber(1e200, 12, 0), "INVALID");   // longer than its 115-character buffer
}

TEST(FormatHex, KeepsTheHighOrderDigitsWhenCut)
{
    // Cutting keeps the leading digits, as 0x1F at one digit gives "1". Zero digits give an empty
    // text, and a prefix is added outside the digit count.
    EXPECT_EQ(FormatHex(0x1F, 1, false), "1");
    EXPECT_EQ(FormatHex(255, 4, true), "0x00FF");
    EXPECT_EQ(FormatHex(0xdeadbeef, 8, false), "DEADBEEF");
    EXPECT_EQ(FormatHex(0xABC, 0, false), "");
    EXPECT_EQ(FormatHexStd(0xab, 4, true), "0x00AB");
    // Octal uses "o" as its prefix, and 0777 at two digits keeps the leading "77".
    EXPECT_EQ(FormatOctal(8, 3, true), "o010");
    EXPECT_EQ(FormatOctal(0777, 2, false), "77");
}

TEST(FormatHex64, JoinsTheHalvesAndOverflowsOutsideSixtyFourBits)
{
    // The width comes first and the value last here, unlike FormatHex, which takes the value
    // first.
    EXPECT_EQ(FormatHex64(8, false, 0x1234), "00001234");
    EXPECT_EQ(FormatHex64(16, true, 0x123456789ABCDEF0ULL), "0x123456789ABCDEF0");
    EXPECT_EQ(FormatHex64(4, false, 0x1234), "0000");   // cut keeps the first digits
    EXPECT_EQ(FormatHex64(12, false, 0x100000000ULL), "000000010000");
    // -1.0 comes out as all ones, the 64-bit two's-complement pattern.
    EXPECT_EQ(FormatHex64Real(16, false, -1.0L), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(FormatHex64Real(8, true, 255.0L), "0x000000FF");
    // 1e20 is above the unsigned 64-bit maximum and -1e19 is below the signed minimum, so neither
    // gets digits.
    EXPECT_EQ(FormatHex64Real(8, true, 1e20L), "OVERFLOW");
    EXPECT_EQ(FormatHex64Real(8, false, -1e19L), "OVERFLOW");
}

TEST(FormatBinary, FollowsTheHexCutAndPadsToTheDigits)
{
    struct Case {
        uint32_t value;
        int digits;
        const char* expected;
    } cases[] = {
        {5, 3, "101"},       {5, 8, "00000101"}, {0x1F, 3, "001"},   // low bits lost
        {0x1F, 5, "11111"},  {0xF0, 6, "111100"}, {0, 4, "0000"},
        {0, 3, "000"},       {0xFFFFFFFF, 32, "11111111111111111111111111111111"},
        {1, 0, ""},
    };
    // Digit counts fall below, at and above what each value needs. Zero digits give an empty text,
    // and 32 digits show every bit of 0xFFFFFFFF.
    for (const Case& c : cases)
        EXPECT_EQ(FormatBinary(c.value, c.digits), c.expected) << c.value << "," << c.digits;
}

TEST(NibbleText, UpperHexDigitsOnly)
{
    // Only '0' to '9' and 'A' to 'F' map to bits; lowercase hex and other letters give "0000".
    EXPECT_EQ(NibbleText('0'), "0000");
    EXPECT_EQ(NibbleText('7'), "0111");
    EXPECT_EQ(NibbleText('A'), "1010");
    EXPECT_EQ(NibbleText('F'), "1111");
    EXPECT_EQ(NibbleText('a'), "0000");
    EXPECT_EQ(NibbleText('G'), "0000");
    EXPECT_EQ(YesNoText(true), "YES");
    EXPECT_EQ(YesNoText(false), "NO");
}

// ---------------------------------------------------------------- text to number

TEST(TextToInt, WholeTextRuleAndThirtyTwoBitRange)
{
    // Leading blanks are accepted and trailing ones are not. An empty text succeeds with 0.
    // Anything outside int32_t fails.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},          {" 12", true, 12},   {"12 ", false, 12},
        {"12x", false, 12},        {"", true, 0},       {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},               {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},  {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"-", false, 0},           {"  ", false, 0},    {"1.5", false, 1},
    };
    for (const Case& c : cases) {
        int32_t v = -99;
        EXPECT_EQ(TextToInt(c.text, v), c.ok) << '"' << c.text << '"';
        // A failing row whose value is 0 also requires the -99 preset to be overwritten with 0.
        // Failing rows with any other value leave the output unchecked.
        if (c.ok || c.value == 0) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

// Only plain decimal text is accepted. ".5" and "5." parse and "." alone does not. Hex, nan, inf,
// a comma decimal and trailing blanks all fail, and an empty text succeeds with 0.
TEST(TextToDouble, DecimalGrammarOnly)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},   {" -2.5e3", true, -2500}, {".5", true, 0.5},  {"5.", true, 5},
        {"+4", true, 4},      {"", true, 0},            {"1e", false, 0},   {"nan", false, 0},
        {"inf", false, 0},    {"0x10", false, 0},       {"1,5", false, 0},  {"1e400", false, 0},
        {"1.5 ", false, 0},   {"abc", false, 0},        {".", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(TextToDouble(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
    // An out-of-range value fails and also resets the output to 0.
    double v = -99;
    EXPECT_FALSE(TextToDouble("1e400", v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(TextToDouble(std::string("12\0ab", 5), v));   // an embedded NUL is trailing junk
}

// Base 0 takes the base from the prefix: "0x" means hex and a leading 0 means octal, so "017" is
// 15 and "08" fails. Base 1 is refused. In base 36, "zz" is 35 * 36 + 35 = 1295. "-1" is refused
// rather than wrapped.
TEST(TextToUInt, BasesPrefixesAndRange)
{
    struct Case {
        const char* text;
        int base;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0x1F", 0, true, 31},   {"0x1F", 16, true, 31},         {"1F", 16, true, 31},
        {"017", 0, true, 15},    {"17", 0, true, 17},            {"4294967295", 10, true, 0xFFFFFFFF},
        {"4294967296", 10, false, 0}, {"-1", 10, false, 0},      {"12", 1, false, 0},
        {"08", 0, false, 0},     {"zz", 36, true, 1295},         {"0x", 16, false, 0},
        {"", 10, true, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 7;
        EXPECT_EQ(TextToUInt(c.text, v, c.base), c.ok) << '"' << c.text << "\" base " << c.base;
        if (c.ok || c.value == 0) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(ParseLong, SignedInAnyBase)
{
    int32_t v = 0;
    // A sign is allowed with any base, so "-80000000" reaches INT32_MIN, while "80000000" without
    // a sign is one past INT32_MAX and fails.
    EXPECT_TRUE(ParseLong("-80000000", v, 16));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(ParseLong("7fffffff", v, 16));
    EXPECT_EQ(v, INT32_MAX);
    EXPECT_FALSE(ParseLong("80000000", v, 16));
    EXPECT_TRUE(ParseLong("-101", v, 2));
    EXPECT_EQ(v, -5);
    EXPECT_FALSE(ParseLong("12 ", v, 10));
}

TEST(SafeStrToDouble, TakesTheLeadingNumber)
{
    // Reads the leading number and ignores whatever follows.
    EXPECT_EQ(SafeStrToDouble("3.5abc"), 3.5);
    EXPECT_EQ(SafeStrToDouble("  -2e2 volts"), -200);
    // A dangling "e" is dropped and the mantissa kept. inf, hex and out-of-range text give 0.
    EXPECT_EQ(SafeStrToDouble("1e"), 1);
    EXPECT_EQ(SafeStrToDouble("abc"), 0);
    EXPECT_EQ(SafeStrToDouble("inf"), 0);
    EXPECT_EQ(SafeStrToDouble("0x10"), 0);
    EXPECT_EQ(SafeStrToDouble("1e999"), 0);
}

TEST(ParseExponent, NeedsBothPartsAsNumbers)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"1.5e3", true, 1500}, {"2E-1", true, 0},  {"-2.5e0", true, -3}, {"12", false, 0},
        {"e3", false, 0},      {"3e", false, 0},   {"1.5x e3", false, 0}, {"1e3x", false, 0},
        {"1e10", false, 0},    {"1e400", false, 0},
    };
    // The text needs a mantissa, an "e" and a whole exponent, and the result is rounded to an int:
    // 2E-1 is 0.2 and gives 0, -2.5e0 gives -3, and 1e10 exceeds int32_t and fails.
    for (const Case& c : cases) {
        int32_t v = 77;
        EXPECT_EQ(ParseExponentInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;   // a failure leaves the output alone
    }
    double d = 5;
    EXPECT_TRUE(ParseExponentDouble("2.5E2", d));
    EXPECT_DOUBLE_EQ(d, 250);
    EXPECT_TRUE(ParseExponentDouble("1e-3", d));
    EXPECT_DOUBLE_EQ(d, 0.001);
    // Reset, so that the two failures below can be shown to leave 5 in place.
    d = 5;
    EXPECT_FALSE(ParseExponentDouble("1e400", d));
    EXPECT_FALSE(ParseExponentDouble("abc", d));
    EXPECT_EQ(d, 5);
}

// ---------------------------------------------------------------- text functions

TEST(TextFunctions, PadTrimReplaceRemove)
{
    // Pads on the left up to the width and keeps the first characters of a longer text. Width 0
    // gives an empty text.
    EXPECT_EQ(PadLeft(5, '0', "12"), "00012");
    EXPECT_EQ(PadLeft(2, '0', "12345"), "12");
    EXPECT_EQ(PadLeft(3, 'x', "abc"), "abc");
    EXPECT_EQ(PadLeft(0, 'x', "abc"), "");
    EXPECT_EQ(TrimLeadingChar('0', "0012"), "12");
    EXPECT_EQ(TrimLeadingChar('0', "000"), "");

    // Edits the caller's string in place and also returns it.
    std::string t = "12  ";
    EXPECT_EQ(TrimTrailingChar(t, ' '), "12");
    EXPECT_EQ(t, "12");

    // With trim on, trailing blanks are dropped before replacing, so " 1 2  " becomes " 1 2" and
    // then "0102". The leading blank is replaced, not trimmed.
    std::string r = " 1 2  ";
    EXPECT_EQ(ReplaceChar(r, ' ', '0', true), "0102");
    EXPECT_EQ(r, "0102");
    std::string blanks = "   ";
    EXPECT_EQ(ReplaceChar(blanks, ' ', '0', true), "");
    EXPECT_EQ(blanks, "   ");   // an empty result leaves the caller's text
    std::string noTrim = "a b ";
    EXPECT_EQ(ReplaceChar(noTrim, ' ', '_', false), "a_b_");

    // Removes every comma, including repeated and trailing ones.
    std::string s = "a,b,,c,";
    RemoveChar(',', s);
    EXPECT_EQ(s, "abc");

    // Splits at the first separator. With no separator, both sides are empty.
    EXPECT_EQ(TextBefore("key=value=x", "="), "key");
    EXPECT_EQ(TextAfter("key=value=x", "="), "value=x");
    EXPECT_EQ(TextBefore("novalue", "="), "");
    EXPECT_EQ(TextAfter("novalue", "="), "");
}

TEST(SystemErrorText, TextForKnownCodesEmptyOtherwise)
{
    // A known errno fills the text, and ErrorCodeToText returns that same text.
    std::string text;
    EXPECT_TRUE(GetSystemErrorText(ENOENT, text));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(ErrorCodeToText(ENOENT), text);
    // An unknown code clears text that was filled before and returns false.
    EXPECT_FALSE(GetSystemErrorText(987654, text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(ErrorCodeToText(987654), "");
}

// ---------------------------------------------------------------- time of year and dates

TEST(SplitSeconds, PartsAndRange)
{
    // 86399.99 seconds split into 0 days, 23 hours, 59 minutes and 59.99 seconds.
    int32_t d = 9, h = 9, m = 9;
    double s = 9;
    EXPECT_TRUE(SplitSeconds(86399.99, d, h, m, s));
    EXPECT_EQ(d, 0);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_NEAR(s, 59.99, 1e-6);

    // 367 days, 31708800 seconds, is the largest value accepted.
    EXPECT_TRUE(SplitSeconds(31708800.0, d, h, m, s));
    EXPECT_EQ(d, 367);
    EXPECT_EQ(h + m, 0);

    EXPECT_TRUE(SplitSeconds(86400 + 59.9999999, d, h, m, s));   // below 60: no carry here
    EXPECT_EQ(m, 0);
    EXPECT_GT(s, 59.99999);

    // Negative, too large, NaN and infinite inputs fail and set every output to 0.
    for (double bad : {-1.0, 31708800.001, kNan, kInf}) {
        d = h = m = 9;
        s = 9;
        EXPECT_FALSE(SplitSeconds(bad, d, h, m, s)) << bad;
        EXPECT_EQ(d + h + m, 0);
        EXPECT_EQ(s, 0);
    }
}

TEST(FormatTimeOfYear, TextsCarriesAndPlaceholders)
{
    struct Case {
        double t;
        const char* full;
        const char* ms;
    } cases[] = {
        {86399.9999999, "001:00:00:00.000000", "001:00:00:00.000"},
        {86400.5, "001:00:00:00.500000", "001:00:00:00.500"},
        {45 * 86400.0 + 13 * 3600 + 5 * 60 + 7.25, "045:13:05:07.250000", "045:13:05:07.250"},
        {59.9995, "000:00:00:59.999500", "000:00:01:00.000"},
        {3599.9999995, "000:01:00:00.000000", "000:01:00:00.000"},
        {31708800.0, "367:00:00:00.000000", "367:00:00:00.000"},
        {0.0, "000:00:00:00.000000", "000:00:00:00.000"},
        {-1.0, "XXX:XX:XX:XX.XXXXXX", "XXX:XX:XX:XX.XXX"},
        {31708801.0, "XXX:XX:XX:XX.XXXXXX", "XXX:XX:XX:XX.XXX"},
        {kNan, "XXX:XX:XX:XX.XXXXXX", "XXX:XX:XX:XX.XXX"},
    };
    // Rounding the seconds to six or three decimals carries upward. At three decimals 59.9995
    // becomes 00:01:00.000, and 86399.9999999 reaches day 001. Out-of-range input and NaN give X
    // placeholders with the same layout.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimeOfYear(c.t), c.full) << c.t;
        EXPECT_EQ(FormatTimeOfYearMs(c.t), c.ms) << c.t;
    }
}

TEST(TimeOfYearToDateText, MonthAndDayFromTheDayOfYear)
{
    struct Case {
        int32_t year;
        double t;
        const char* expected;
    } cases[] = {
        {2013, 86400.0 * 60 + 3600.5, "03/01/2013 01:00:00.500"},
        {2012, 86400.0 * 60, "02/29/2012 00:00:00.000"},
        {2012, 86400.0 * 61, "03/01/2012 00:00:00.000"},
        {2013, 86400.0, "01/01/2013 00:00:00.000"},
        {2013, 86400.0 * 365 + 43200, "12/31/2013 12:00:00.000"},
        {2013, 100.0, "12/31/2013 00:01:40.000"},          // day 0 is the last day of December
        {2013, 86400.0 * 366, "12/32/2013 00:00:00.000"},  // beyond the year stays in December
        {800, 86400.0 * 32, "02/01/800 00:00:00.000"},   // the year is not zero-filled
    };
    // The text is month/day/year and then the time with milliseconds. The day of the year is the
    // whole number of days in t, so day 60 is March 1 in 2013 and February 29 in 2012.
    for (const Case& c : cases)
        EXPECT_EQ(TimeOfYearToDateText(c.year, c.t), c.expected) << c.year << " " << c.t;
}

TEST(Dates, DayOfYearAndLeapYears)
{
    // March 1 is day 60 in 2013 and day 61 in the leap year 2012, and December 31 is day 365 or
    // 366.
    struct Case {
        int32_t year, month, day, expected;
    } cases[] = {
        {2013, 3, 1, 60},  {2012, 3, 1, 61},   {2013, 2, 30, 32},  {2013, 1, 1, 1},
        {2013, 12, 31, 365}, {2012, 12, 31, 366}, {2100, 3, 1, 61},   // no century rule
        {2013, 13, 5, 5},  {2013, 4, 31, 91},  {2013, 0, 5, 36},   {2013, 0, 32, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DayOfYear(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;

    // IsLeapYear applies the century and 400-year rules, so for 2100 it disagrees with the day
    // counts above.
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2012));
    EXPECT_FALSE(IsLeapYear(2013));

    EXPECT_EQ(DayOfYearOfDate({2013, 3, 1}), 60);
    EXPECT_EQ(DayOfYearOfDate({2012, 3, 1}), 61);
    EXPECT_EQ(DayOfYearOfDate({2012, 2, 29}), 60);
    EXPECT_EQ(DayOfYearOfDate({2000, 3, 1}), 60);   // no 400 rule here
    EXPECT_EQ(DayOfYearOfDate({2013, 12, 31}), 365);
}

// ---------------------------------------------------------------- numbers

TEST(Rounding, FloorCeilRoundWithTheirLimits)
{
    // Results above 2^31 come back as the bits of the unsigned value, 3e9 reads as 3000000000, and
    // 5e9 stops at 0xFFFFFFFF.
    EXPECT_EQ(static_cast<uint32_t>(FloorToInt(3e9)), 3000000000U);
    // Values at or below the signed minimum, and NaN below, give -2147483647.
    EXPECT_EQ(FloorToInt(-3e9), -2147483647);
    EXPECT_EQ(FloorToInt(-2147483648.0), -2147483647);
    EXPECT_EQ(FloorToInt(kNan), -2147483647);
    EXPECT_EQ(static_cast<uint32_t>(FloorToInt(5e9)), 0xFFFFFFFFU);
    EXPECT_EQ(FloorToInt(-1.5), -2);
    EXPECT_EQ(FloorToInt(2.7), 2);
    EXPECT_EQ(CeilToInt(2.1), 3);
    EXPECT_EQ(CeilToInt(-2.1), -2);

    // Exact halves go down, toward minus infinity: 2.5 gives 2 and -2.5 gives -3. Other values go
    // to the nearer integer, above 2^31 as well.
    struct Case {
        double value;
        uint32_t expected;
    } cases[] = {
        {0.5, 0},  {1.5, 1},  {-0.5, static_cast<uint32_t>(-1)}, {2.5, 2},
        {-2.5, static_cast<uint32_t>(-3)}, {2.6, 3}, {-2.6, static_cast<uint32_t>(-3)},
        {3e9 + 0.2, 3000000000U}, {3e9 + 0.7, 3000000001U},   // past 2^31 still the nearer one
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(RoundToInt(c.value)), c.expected) << c.value;
}

TEST(Numbers, SafeMathClampAndRange)
{
    // The safe functions give 0 where the result would be undefined, complex, infinite or NaN.
    EXPECT_TRUE(IsFinite(1.0));
    EXPECT_FALSE(IsFinite(kNan));
    EXPECT_FALSE(IsFinite(-kInf));
    EXPECT_DOUBLE_EQ(SafeLog10(100), 2);
    EXPECT_EQ(SafeLog10(0), 0);
    EXPECT_EQ(SafeLog10(-1), 0);
    EXPECT_EQ(SafeLog10(kNan), 0);
    EXPECT_EQ(SafePow(2, 10), 1024);
    EXPECT_EQ(SafePow(-8, 1.0 / 3), 0);
    EXPECT_EQ(SafePow(0, -1), 0);
    EXPECT_EQ(SafePow(10, 400), 0);

    EXPECT_EQ(ClampValue(10, 0, 15), 10);
    EXPECT_EQ(ClampValue(0, 10, -5), 0);
    EXPECT_EQ(ClampValue(10, 0, 5), 5);
    // A NaN bound gives 0.
    EXPECT_EQ(ClampValue(10, 0, kNan), 0);
    // IsInRange takes its bounds in either order, includes them, and rejects NaN.
    EXPECT_TRUE(IsInRange(5, 10, 0));
    EXPECT_TRUE(IsInRange(10, 0, 10));
    EXPECT_FALSE(IsInRange(11, 0, 10));
    EXPECT_FALSE(IsInRange(kNan, 0, 10));

    int32_t a = 1, b = 2;
    SwapInts(a, b);
    EXPECT_EQ(a * 10 + b, 21);
    double x = 1.5, y = 2.5;
    SwapDoubles(x, y);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(y, 1.5);
}

TEST(Bits, NumberedModuloThirtyTwo)
{
    // Bit numbers are taken modulo 32, so bit 32 is bit 0 and bit 33 is bit 1.
    EXPECT_TRUE(IsBitSet(0x80000000U, 31));
    EXPECT_TRUE(IsBitSet(1, 32));
    EXPECT_FALSE(IsBitSet(1, 1));
    EXPECT_EQ(SetBit(0, 33), 2U);
    EXPECT_EQ(ClearBit(0xFF, 0), 0xFEU);
    // BitMask keeps its count between 0 and 32: 40 gives all ones and -3 gives none.
    EXPECT_EQ(BitMask(0), 0U);
    EXPECT_EQ(BitMask(1), 1U);
    EXPECT_EQ(BitMask(12), 0xFFFU);
    EXPECT_EQ(BitMask(32), 0xFFFFFFFFU);
    EXPECT_EQ(BitMask(40), 0xFFFFFFFFU);
    EXPECT_EQ(BitMask(-3), 0U);
    // The top bit of the given width is the sign: 0x80 in 8 bits is -128, and 0xFFF in 12 bits is
    // -1.
    EXPECT_EQ(SignExtend(0x80, 8), -128);
    EXPECT_EQ(SignExtend(0x7F, 8), 127);
    EXPECT_EQ(SignExtend(0xFFF, 12), -1);
    EXPECT_EQ(SignExtend(0x7FF, 12), 2047);
    EXPECT_EQ(SignExtend(0x80000000U, 32), INT32_MIN);
}

// Installed through SetScreenSizeHook, it reports a fixed 1920 by 1080.
void FakeScreen(int32_t& w, int32_t& h)
{
    w = 1920;
    h = 1080;
}

TEST(GetScreenSize, ZeroWithoutAReaderElseTheReadersSize)
{
    // With no hook installed, both sizes are set to 0 and the -1 presets are overwritten.
    int32_t w = -1, h = -1;
    GetScreenSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    SetScreenSizeHook(FakeScreen);
    GetScreenSize(w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // Removing the hook returns GetScreenSize to reporting zero.
    SetScreenSizeHook(nullptr);
    GetScreenSize(w, h);
    EXPECT_EQ(w, 0);
}

// A comma-decimal locale for the whole process and the thread must not reach any number text.
TEST(Locale, NumbersIgnoreACommaDecimalLocale)
{
    // newlocale returns null when the locale is not installed, and the test is skipped in that
    // case.
    locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    if (german == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // The name is copied now because the string setlocale returns can be overwritten by the next
    // setlocale call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // uselocale sets the thread's locale and returns the previous one, which is restored at the
    // end.
    locale_t old = ::uselocale(german);

    char probe[16];
    // Confirms that printf itself now writes a comma, so the checks below really run under that
    // locale.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");   // the locale is in force

    EXPECT_EQ(FormatFixed(10, 2, 1234.5), "1234.50");
    EXPECT_EQ(FormatNumber(3.25, 8, 2), "3.25");
    EXPECT_EQ(FormatTimeOfYear(86400.5), "001:00:00:00.500000");
    EXPECT_EQ(TimeOfYearToDateText(2013, 86400.0 * 60 + 3600.5), "03/01/2013 01:00:00.500");
    double v = 0;
    EXPECT_TRUE(TextToDouble("1.5", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(TextToDouble("1,5", v));
    EXPECT_EQ(SafeStrToDouble("2.25"), 2.25);
    int32_t i = 0;
    EXPECT_TRUE(ParseExponentInt("1.5e3", i));
    EXPECT_EQ(i, 1500);

    ::uselocale(old);
    ::freelocale(german);
    // Restores the process locale by the name saved at the start.
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
