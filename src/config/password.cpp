/*
 * Hashes and checks the access password as libsodium password-hash strings, and tells such strings
 * from a stored plain password; hashing and checking both run initSodium first.
 */
#include "config/password.h"

#include <sodium.h>

#include <stdexcept>

namespace kord {

namespace {
void initSodium() {
    // Initialised once per process, even when threads race to the first call; a failure is kept,
    // so every later call throws again.
    static const int ok = sodium_init();
    if (ok < 0) throw std::runtime_error("Cannot initialise the password hashing library");
}
}  // namespace

std::string hashPassword(const std::string& password) {
    initSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Cannot hash the password: out of memory");
    return out;
}

bool checkPassword(const std::string& stored, const std::string& typed) {
    if (stored.empty()) return typed.empty();
    initSodium();
    return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
}

bool isPasswordHash(const std::string& s) {
    // rfind from position 0 is a prefix test.
    return s.rfind("$argon2id$", 0) == 0 || s.rfind("$argon2i$", 0) == 0;
}

}  // namespace kord
