// Every test program starts here: the application-data folder points at a
// private temporary folder so no test ever touches the user's real recordings
// or settings, and the locale is the neutral "C" one so log lines are fixed.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "testsupport.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    kord::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
