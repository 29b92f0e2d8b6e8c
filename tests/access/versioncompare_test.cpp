// The version comparison: four numbers weighted 1000000, 10000, 100 and 1.
#include "access/versioncompare.h"

#include <gtest/gtest.h>

using namespace kord;

namespace {

// Each case compares a reply's version with the program's own. Newer comes only when the reply
// weighs more. A reply without any dot counts as NotNewer. A dotted reply that is not exactly four
// non-negative numbers is Invalid.
TEST(VersionCompare, ReplyAgainstOwnVersion) {
    struct Case {
        const char* reply;
        const char* own;
        VersionOrder expected;
    };
    const Case cases[] = {
        {"4.6.0.1", "4.6.0.0", VersionOrder::Newer},
        {"4.6.0.0", "4.6.0.0", VersionOrder::NotNewer},
        {"4.5.9.9", "4.6.0.0", VersionOrder::NotNewer},
        {"4.10.0.0", "4.6.0.0", VersionOrder::Newer},  // 10 x 10000 beats 6 x 10000
        {"5.0.0.0", "4.99.99.99", VersionOrder::Newer},
        {"NotFound", "4.6.0.0", VersionOrder::NotNewer},  // no dot: not newer, not invalid
        {"", "4.6.0.0", VersionOrder::NotNewer},
        {"4.6.0", "4.6.0.0", VersionOrder::Invalid},
        {"4.6.0.0.1", "4.6.0.0", VersionOrder::Invalid},
        {"4.6.x.1", "4.6.0.0", VersionOrder::Invalid},
        {"4.6..1", "4.6.0.0", VersionOrder::Invalid},
        {"4.6.0.-1", "4.6.0.0", VersionOrder::Invalid},
        {"4.6.0.1 beta", "4.6.0.0", VersionOrder::Invalid},
        {"99999999999.0.0.0", "4.6.0.0", VersionOrder::Invalid},  // too long to be a number here
        {"4.6.0.1", "0.0.0.0", VersionOrder::Newer},
    };
    for (const Case& c : cases) {
        // All cases share one loop, so the trace labels a failure with the pair that was compared.
        SCOPED_TRACE(std::string(c.reply) + " vs " + c.own);
        EXPECT_EQ(compareVersions(c.reply, c.own), c.expected);
    }
    // 4×1000000 + 6×10000 + 0×100 + 1 = 4060001.
    EXPECT_EQ(versionValue("4.6.0.1"), 4060001);
    EXPECT_EQ(versionValue("4.10.0.0"), 4100000);
}

}  // namespace
