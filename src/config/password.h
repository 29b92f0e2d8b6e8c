#pragma once
// The access password is kept only as a salted Argon2id hash (libsodium's
// self-describing string). Checking keeps the meaning of the plain comparison:
// exact, case-sensitive equality with the password that was set.
#include <string>

namespace kord {

// Any thread. Throws std::runtime_error when hashing cannot run (out of memory).
std::string hashPassword(const std::string& password);
// True when `typed` is the password `stored` was made from. An empty `stored`
// means no password: nothing matches it but the empty text.
bool checkPassword(const std::string& stored, const std::string& typed);
// True when `s` is one of our hash strings (older files stored the password).
bool isPasswordHash(const std::string& s);

}  // namespace kord
