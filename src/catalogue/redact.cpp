/*
 * Finds where passwords stand in a libpq connection string, in URI or keyword=value form, and uses
 * those spans two ways: withoutPassword blanks them in the string itself, redactMessage searches
 * another text for the same secrets.
 */
#include "catalogue/redact.h"

#include <cctype>
#include <vector>

namespace kord {

namespace {

struct Span {
    size_t at, len;
};

bool startsWithNoCase(const std::string& s, size_t at, const char* word) {
    for (size_t i = 0; word[i]; ++i)
        if (at + i >= s.size() || std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    return true;
}

bool isUri(const std::string& s) {
    return startsWithNoCase(s, 0, "postgresql://") || startsWithNoCase(s, 0, "postgres://");
}

// Where the passwords stand in `s`.
std::vector<Span> passwords(const std::string& s) {
    std::vector<Span> out;
    if (isUri(s)) {
        const size_t from = s.find("://") + 3;
        size_t end = s.find_first_of("/?", from);
        if (end == std::string::npos) end = s.size();
        const size_t at = s.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= from) {
            // The first ':' after the scheme splits user from password, so only the password may
            // hold ':'.
            const size_t colon = s.find(':', from);
            if (colon != std::string::npos && colon < at) out.push_back({colon + 1, at - colon - 1});
        }
        // "?password=..." among the parameters
        for (size_t q = s.find('?', from); q != std::string::npos && q < s.size(); q = s.find('&', q + 1)) {
            if (startsWithNoCase(s, q + 1, "password=")) {
                const size_t v = q + 1 + 9;
                size_t e = s.find('&', v);
                if (e == std::string::npos) e = s.size();
                out.push_back({v, e - v});
            }
        }
        return out;
    }
    // keyword = value pairs; a value is bare (up to a space) or quoted with
    // '...' and backslash escapes.
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const size_t key = i;
        while (i < s.size() && s[i] != '=' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // A key matches only when it is exactly eight characters spelling password in any case.
        const bool isPassword = i - key == 8 && startsWithNoCase(s, key, "password");
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size() || s[i] != '=') {
            // A word without '=' is skipped; the extra step keeps the loop moving when nothing was
            // consumed.
            if (i == key) ++i;
            continue;
        }
        ++i;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const size_t v = i;
        // A quoted span keeps its quotes: for password='x y' it covers 'x y'.
        if (i < s.size() && s[i] == '\'') {
            ++i;
            while (i < s.size() && s[i] != '\'') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
            if (i < s.size()) ++i;
        } else {
            while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) i += (s[i] == '\\') ? 2 : 1;
            // A trailing backslash steps past the end; clamp back.
            if (i > s.size()) i = s.size();
        }
        if (isPassword) out.push_back({v, i - v});
    }
    return out;
}

}  // namespace

std::string withoutPassword(const std::string& conninfo) {
    std::string out = conninfo;
    const std::vector<Span> found = passwords(conninfo);
    // Replacing from the last span backwards keeps earlier offsets valid while lengths change.
    for (auto it = found.rbegin(); it != found.rend(); ++it) out.replace(it->at, it->len, "***");
    return out;
}

std::string redactMessage(std::string message, const std::string& conninfo) {
    for (const Span& p : passwords(conninfo)) {
        std::string secret = conninfo.substr(p.at, p.len);
        // The quotes around a value are not part of the secret a message would quote.
        if (secret.size() >= 2 && secret.front() == '\'' && secret.back() == '\'')
            secret = secret.substr(1, secret.size() - 2);
        if (secret.empty()) continue;
        for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3))
            message.replace(at, secret.size(), "***");
    }
    return message;
}

}  // namespace kord
