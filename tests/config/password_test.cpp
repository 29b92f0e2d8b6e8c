/*
 * Checks that hashPassword gives a salted argon2id hash that checkPassword matches only against
 * the exact typed text, with case and trailing spaces counted, and that an empty stored value
 * matches only empty input.
 */
#include "config/password.h"

#include <gtest/gtest.h>

using namespace kord;

TEST(Password, HashKeepsExactCaseSensitiveMeaning) {
    std::string h = hashPassword("Secret1");
    EXPECT_TRUE(isPasswordHash(h));
    EXPECT_FALSE(isPasswordHash("Secret1"));
    EXPECT_NE(h.find("$argon2id$"), std::string::npos);
    const std::pair<const char*, bool> cases[] = {
        {"Secret1", true}, {"secret1", false}, {"Secret", false}, {"Secret1 ", false}, {"", false}};
    for (const auto& [typed, ok] : cases) EXPECT_EQ(checkPassword(h, typed), ok) << typed;
    EXPECT_NE(hashPassword("Secret1"), h);  // salted
    // No password set: only the empty text matches (nothing is protected).
    EXPECT_TRUE(checkPassword("", ""));
    EXPECT_FALSE(checkPassword("", "x"));
}
