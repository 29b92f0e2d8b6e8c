// Every scheduler test runs in the Europe/Berlin zone, whose daylight-saving
// changes the tests step over: set once for the whole test program.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class BerlinTime : public ::testing::Environment {
public:
    void SetUp() override { kord::test::useBerlinTime(); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new BerlinTime);

}  // namespace
