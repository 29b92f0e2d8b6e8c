/*
 * Folds UTF-8 text to upper case one code point at a time. ASCII letters are shifted directly;
 * multi-byte sequences are decoded, mapped through towupper_l with a process-wide C.UTF-8
 * character table, and re-encoded by append. Bytes that do not start a complete, well-formed
 * sequence are copied unchanged, so no input byte is dropped.
 */
#include "browser/textfold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace kord {

namespace {

// The C.UTF-8 character tables whatever locale the process runs in.
locale_t utf8Locale() {
    // Made once on first use, and C++ guarantees a single initialisation even with concurrent
    // first calls; if C.UTF-8 cannot be created, the plain C tables are used instead.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string foldCase(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    const locale_t loc = utf8Locale();
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
            ++i;
            continue;
        }
        int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (i + len > s.size() || len == 1) {
            out += static_cast<char>(b);  // not UTF-8: kept as it is
            ++i;
            continue;
        }
        // Example: "ü" is C3 BC, so len is 2 and the mask keeps 0x03. The continuation byte adds
        // 0x3C, giving 0xFC, which towupper_l maps to 0xDC and append writes back as C3 9C.
        char32_t c = b & (0x3F >> (len - 1));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        append(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
        i += len;
    }
    return out;
}

}  // namespace kord
