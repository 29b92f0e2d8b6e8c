/*
 * Replaces passwords in a PostgreSQL connection string, in URI or key=value form, with "***". mask
 * scans left to right, hands each URI that starts a word to maskUri and each `password =` key to
 * valueEnd, and collects each original secret as written. scrubMessage uses those secrets to mask
 * every copy of them inside another message.
 */
#include "platform/conninfo.h"

#include <cctype>
#include <vector>

namespace kord {

namespace {

constexpr const char* kMask = "***";

// Only the characters of `s` are lowered, so `prefix` must be written in lower case; running past
// the end of `s` is a mismatch.
bool startsWithNoCase(const std::string& s, size_t at, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (at + i >= s.size() || std::tolower(static_cast<unsigned char>(s[at + i])) != prefix[i]) return false;
    return true;
}

bool isUri(const std::string& s, size_t at) {
    return startsWithNoCase(s, at, "postgresql://") || startsWithNoCase(s, at, "postgres://");
}

// The end of a key=value value starting at `at`: a quoted one ends after
// its closing quote (backslash escapes), a bare one at white space.
size_t valueEnd(const std::string& s, size_t at) {
    if (at < s.size() && s[at] == '\'') {
        size_t i = at + 1;
        while (i < s.size() && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
        return std::min(i + 1, s.size());
    }
    size_t i = at;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) i += s[i] == '\\' ? 2 : 1;
    return std::min(i, s.size());
}

// Masks a URI from `at` to its end (white space or the string's end); the
// spans masked go into `secrets` as they were written.
size_t maskUri(const std::string& s, size_t at, std::string& out, std::vector<std::string>& secrets) {
    size_t end = at;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    std::string uri = s.substr(at, end - at);
    // isUri has checked the scheme, so "://" is found; `scheme` is the index just past it.
    const size_t scheme = uri.find("://") + 3;
    const size_t authorityEnd = std::min(uri.find_first_of("/?", scheme), uri.size());
    const size_t atSign = uri.rfind('@', authorityEnd);
    if (atSign != std::string::npos && atSign >= scheme) {
        const size_t colon = uri.find(':', scheme);
        if (colon != std::string::npos && colon < atSign) {
            secrets.push_back(uri.substr(colon + 1, atSign - colon - 1));
            uri.replace(colon + 1, atSign - colon - 1, kMask);
        }
    }
    const size_t query = uri.find('?');
    if (query != std::string::npos) {
        size_t i = query + 1;
        while (i < uri.size()) {
            size_t amp = uri.find('&', i);
            if (amp == std::string::npos) amp = uri.size();
            if (startsWithNoCase(uri, i, "password=")) {
                const size_t v = i + 9;
                secrets.push_back(uri.substr(v, amp - v));
                uri.replace(v, amp - v, kMask);
                // The value is now "***", so the search for the next '&' resumes three characters
                // past `v`.
                amp = v + 3;
            }
            i = amp + 1;
        }
    }
    out += uri;
    return end;
}

std::string mask(const std::string& s, std::vector<std::string>& secrets) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (isUri(s, i) && (i == 0 || std::isspace(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '"' ||
                            s[i - 1] == '=')) {
            i = maskUri(s, i, out, secrets);
            continue;
        }
        // password = value, at a word's start (not "nopassword=").
        if (startsWithNoCase(s, i, "password") &&
            (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
            size_t j = i + 8;
            while (j < s.size() && s[j] == ' ') ++j;
            if (j < s.size() && s[j] == '=') {
                ++j;
                while (j < s.size() && s[j] == ' ') ++j;
                const size_t end = valueEnd(s, j);
                out += s.substr(i, j - i);
                std::string value = s.substr(j, end - j);
                // Outer quotes are dropped so the secret matches the text a message would quote;
                // backslash escapes inside are kept.
                if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
                    value = value.substr(1, value.size() - 2);
                if (!value.empty()) secrets.push_back(value);
                out += kMask;
                i = end;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

}  // namespace

std::string maskPassword(const std::string& conninfo) {
    std::vector<std::string> secrets;
    return mask(conninfo, secrets);
}

std::string scrubMessage(const std::string& message, const std::string& conninfo) {
    std::vector<std::string> secrets;
    mask(conninfo, secrets);
    std::string out = message;
    for (const std::string& secret : secrets) {
        // An empty secret would match at every position.
        if (secret.empty() || secret == kMask) continue;
        // Resuming three past the match skips the "***" just inserted.
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
            out.replace(at, secret.size(), kMask);
    }
    // Also masks passwords written in the message itself, in either form.
    return maskPassword(out);
}

}  // namespace kord
