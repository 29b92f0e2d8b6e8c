// The error report's text: the system's description, the percent-encoding
// that keeps exactly the unreserved bytes, and what is taken out before a
// report may leave the machine.
#include "access/reporttext.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

using namespace kord;

namespace {

TEST(ReportText, SystemDescriptionIsNameReleaseAndMachine) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(systemDescription(), std::string(u.sysname) + " " + u.release + " " + u.machine);
}

TEST(ReportText, PercentEncodingKeepsOnlyUnreservedBytes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"E: x/y?z&w=1%", "E%3A%20x%2Fy%3Fz%26w%3D1%25"},
        {"\xC3\xA4", "%C3%A4"},  // "ä" as its UTF-8 bytes
        {"line\r\nnext\t", "line%0D%0Anext%09"},
        {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percentEncode(c.in), c.out);
    }
    // Every byte: kept exactly when unreserved, else three characters.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool unreserved = std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~';
        EXPECT_EQ(percentEncode(std::string(1, c)).size(), unreserved ? 1u : 3u) << b;
    }
}

TEST(ReportText, PathsAndSecretsStayOnTheMachine) {
    struct Case {
        std::string in;
        std::vector<std::string> secrets;
        std::string out;
    };
    const Case cases[] = {
        {"Cannot open /srv/rec/2026-01-01.wav: No space", {}, "Cannot open <path>: No space"},
        {"Cannot write \"/srv/My Recordings/a.wav\"",
         {"/srv/My Recordings"},
         "Cannot write \"<path>/a.wav\""},
        {"Copy failed (/a/b -> /c/d)", {}, "Copy failed (<path> -> <path>)"},
        {"file=/x/y.kord", {}, "file=<path>"},
        {"hash abc$123 leaked", {"abc$123"}, "hash <path> leaked"},
        {"ratio 1/2 and and/or stay", {}, "ratio 1/2 and and/or stay"},
        {"vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)",
         {},
         "vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(scrubReport(c.in, c.secrets), c.out);
    }
    // Long texts are cut, never inside a UTF-8 character.
    std::string longText(10, 'x');
    for (int i = 0; i < 100; ++i) longText += "\xC3\xA4";
    std::string cut = scrubReport(longText, {}, 13);
    EXPECT_EQ(cut, std::string(10, 'x') + "\xC3\xA4");
}

}  // namespace
