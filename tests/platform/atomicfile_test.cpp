#include "platform/atomicfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "testsupport.h"

using namespace kord;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    test::TempDir d;
    std::string p = d / "config.xml";
    writeFileAtomically(p, std::string_view("old contents"));
    writeFileAtomically(p, std::string_view("new"));
    EXPECT_EQ(test::readText(p), "new");
    EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
    test::TempDir d;
    std::string p = d / "format.dat";
    writeFileAtomically(p, std::string_view("keep me"));
    std::filesystem::create_directory(p + ".tmp");  // the temporary cannot be created
    EXPECT_THROW(writeFileAtomically(p, std::string_view("lost")), std::system_error);
    EXPECT_EQ(test::readText(p), "keep me");
}
