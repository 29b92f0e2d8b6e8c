/*
 * withExtension replaces only the last extension of the final path component, or appends one when
 * it has none; a dot in a folder name or at the start of a hidden file's name does not count as an
 * extension.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

using namespace kord;

TEST(Paths, ExtensionIsReplacedOrAdded) {
    const std::pair<const char*, const char*> cases[] = {
        {"copy.wav", "copy.mp3"},        {"copy", "copy.mp3"},
        {"/a.b/copy", "/a.b/copy.mp3"},  {"/x/.hidden", "/x/.hidden.mp3"},
        {"/x/y.tar.gz", "/x/y.tar.mp3"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(withExtension(in, ".mp3"), out) << in;
}
