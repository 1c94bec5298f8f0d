/*
 * Tests the IPv4 helpers: a validity check that also accepts short forms (one to four parts, hex
 * or octal, the last part filling the remaining bits), a parse of those forms into a 32-bit value,
 * a strict dotted-decimal parse, WinSock error texts, and finding the machine's own address.
 * GetOwnIpAddressFrom is fed a NetLookup whose three fakes read the global g_facts. RunOwn sets
 * g_facts before each call, so every case depends on the Facts it was handed.
 */
#include "common/core/ipv4.h"
#include "support/dottedipv4cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Each text is checked on its own. The quoted text in the failure message makes leading or
// trailing spaces and newlines visible. For example, "1.2.300" passes because its third and last
// part may take 16 bits, while "1.2.65536" goes one past that.
TEST(IsValidIpAddress, Table)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {"192.0.2.7", true},
        {"0x7f.1", true},        // hexadecimal part, two parts
        {"0177.0.0.1", true},    // octal part
        {"1.2.300", true},       // three parts, last one 16 bits
        {"16909060", true},      // one part, 32 bits
        {"0X7F.0.0.1", true},
        {"256.1.1.1", false},
        {"1.2.3.256", false},
        {"1.2.65536", false},
        {"1.16777216", false},
        {"4294967296", false},
        {"08.1.1.1", false},     // 8 is no octal digit
        {"0x.1.1.1", false},
        {"abc", false},
        {"", false},
        {"1.2.3.4x", false},
        {"1.2.3.4 ", false},
        {" 1.2.3.4", false},
        {"1.2.3.4\n", false},
        {"1.2.3.4.5", false},
        {"1.2.3.", false},
        {"1..2.3", false},
        {".1.2.3", false},
        {"-1.2.3.4", false},
        {"0xffffffff", false},    // the conversion's error value in another spelling
        {"255.255.65535", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, IsValidIpAddress(c.text)) << '"' << c.text << '"';
}

TEST(ParseIpv4Address, ValuesOfTheShortForms)
{
    struct Case {
        const char* text;
        uint32_t value;
    };
    // Worked values: in "10.1.2" the first two parts are the top two bytes and 2 fills the low 16
    // bits, giving 0x0A010002. In "0177.1", octal 0177 is 127 in the top byte and 1 fills the low
    // 24 bits.
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001u}, {"0x7f.1", 0x7F000001u},  {"0177.1", 0x7F000001u},
        {"10.1.2", 0x0A010002u},    {"16909060", 0x01020304u}, {"255.255.255.255", 0xFFFFFFFFu},
        {"0", 0u},
    };
    for (const Case& c : cases) {
        // Starting at 1 rather than 0 shows that the case "0" really wrote its result.
        uint32_t v = 1;
        ASSERT_TRUE(ParseIpv4Address(c.text, v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
}

// Only the plain form: four decimal numbers 0..255, no leading zeros, nothing around them.
TEST(ParseDottedDecimalIpv4, OnlyThePlainForm)
{
    for (const dottedipv4::Case& c : dottedipv4::Cases) {
        // Seven is a marker: a rejected text must leave the output exactly as it was.
        uint32_t v = 7;
        EXPECT_EQ(ParseDottedDecimalIpv4(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 7u) << '"' << c.text << '"';
    }
}

TEST(WinSockErrorText, KnownCodesAndTheRest)
{
    EXPECT_EQ("The (blocking) call was canceled using WSACancelBlockingCall.", WinSockErrorText(10004));
    EXPECT_EQ("A successful WSAStartup must occur before using this function.", WinSockErrorText(10093));
    EXPECT_EQ("Authoritative Answer Host not found.", WinSockErrorText(11001));
    EXPECT_EQ("Non-Authoritative Host not found, or SERVERFAIL.", WinSockErrorText(11002));
    EXPECT_EQ("Nonrecoverable errors: FORMERR, REFUSED, NOTIMP.", WinSockErrorText(11003));
    EXPECT_EQ("Valid name, no data record of requested type.", WinSockErrorText(11004));
    // Codes outside this table give "Unk Error". Code 10014 has no text here, even though the
    // host-name table used by GetOwnIpAddressFrom knows it.
    EXPECT_EQ("Unk Error", WinSockErrorText(0));
    EXPECT_EQ("Unk Error", WinSockErrorText(10014));
}

namespace {

// Fixed network facts for GetOwnIpAddressFrom.
struct Facts {
    bool hostOk = true;
    int hostError = 0;
    bool lookupOk = true;
    int lookupError = 0;
    uint8_t lookup[4] = {192, 0, 2, 7};
    bool interfaceOk = false;
    uint8_t iface[4] = {10, 1, 2, 3};
};
Facts g_facts;

// The three fakes come in this order: host name, name-to-address lookup, and interface address.
// The address lookup answers only for "station7", the name the first fake gives.
NetLookup FakeLookup()
{
    return NetLookup{
        [](std::string& name, int& err) {
            if (!g_facts.hostOk) {
                err = g_facts.hostError;
                return false;
            }
            name = "station7";
            return true;
        },
        [](const std::string& host, uint8_t b[4], int& err) {
            if (!g_facts.lookupOk || host != "station7") {
                err = g_facts.lookupError;
                return false;
            }
            std::memcpy(b, g_facts.lookup, 4);
            return true;
        },
        [](uint8_t b[4]) {
            if (g_facts.interfaceOk)
                std::memcpy(b, g_facts.iface, 4);
            return g_facts.interfaceOk;
        },
    };
}

struct OwnResult {
    bool ok;
    std::string text;
    std::string host;
    uint8_t bytes[4];
};

OwnResult RunOwn(const Facts& f)
{
    g_facts = f;
    // The 0xEE fill shows whether a failed call left the byte output untouched.
    OwnResult r{false, "", "", {0xEE, 0xEE, 0xEE, 0xEE}};
    r.ok = GetOwnIpAddressFrom(FakeLookup(), r.text, r.host, r.bytes);
    return r;
}

}  // namespace

TEST(GetOwnIpAddress, FirstLookedUpAddressAsTextAndBytes)
{
    const OwnResult r = RunOwn(Facts{});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("192.0.2.7", r.text);
    EXPECT_EQ("station7", r.host);
    const uint8_t expected[4] = {192, 0, 2, 7};
    EXPECT_EQ(0, std::memcmp(expected, r.bytes, 4));
}

// A lookup answer in 127.x is replaced by the interface address when one exists. With no interface
// it is kept, and the call still succeeds.
TEST(GetOwnIpAddress, LoopbackOrFailedLookupFallsBackToAnInterface)
{
    Facts loop;
    loop.lookup[0] = 127;
    loop.lookup[1] = 0;
    loop.lookup[2] = 1;
    loop.lookup[3] = 1;
    loop.interfaceOk = true;
    OwnResult r = RunOwn(loop);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("10.1.2.3", r.text);

    loop.interfaceOk = false;  // nothing better: the loopback answer stands
    r = RunOwn(loop);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("127.0.1.1", r.text);

    // A failed name lookup does not fail the call while an interface address can be had.
    Facts unresolved;
    unresolved.lookupOk = false;
    unresolved.lookupError = 11001;
    unresolved.interfaceOk = true;
    r = RunOwn(unresolved);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("10.1.2.3", r.text);
    const uint8_t expected[4] = {10, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(expected, r.bytes, 4));
}

TEST(GetOwnIpAddress, FailuresGiveTheErrorText)
{
    Facts noName;
    noName.lookupOk = false;
    noName.lookupError = 11001;
    OwnResult r = RunOwn(noName);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("Authoritative Answer Host not found.", r.text);
    const uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(untouched, r.bytes, 4));

    Facts noHost;
    noHost.hostOk = false;
    noHost.hostError = 10014;
    r = RunOwn(noHost);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("The namelen parameter is too small.", r.text);
    // When the host name cannot be read, the host output receives the same error text.
    EXPECT_EQ(r.text, r.host);

    noHost.hostError = 12345;  // not in the host-name table: empty text
    r = RunOwn(noHost);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("", r.text);
}

// This runs against the real machine, so it checks only that the results agree with each other,
// not any fixed values.
TEST(GetOwnIpAddress, ThisMachine)
{
    std::string host;
    ASSERT_TRUE(GetHostNameText(host));
    EXPECT_FALSE(host.empty());

    std::string text, host2;
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (GetOwnIpAddress(text, host2, bytes)) {
        EXPECT_EQ(host, host2);
        // The text is rebuilt from the four bytes, so the text and byte outputs must describe one
        // address.
        const std::string fromBytes = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                                      std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
        EXPECT_EQ(fromBytes, text);
        EXPECT_TRUE(IsValidIpAddress(text));
    } else {
        // Only a machine with no address at all gets here; the text is then one of the table's.
        EXPECT_NE("", text);
    }
}
