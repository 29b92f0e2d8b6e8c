#include "access/versioncompare.h"

namespace kord {

std::optional<int64_t> versionValue(std::string_view v) {
    static constexpr int64_t weights[4] = {1000000, 10000, 100, 1};
    int64_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = v.find('.', pos);
        if (part == 3) {
            if (end != std::string_view::npos) return std::nullopt;  // a fifth number
            end = v.size();
        } else if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view digits = v.substr(pos, end - pos);
        // Nine digits keep the sum far from overflowing.
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        int64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        value += n * weights[part];
        pos = end + 1;
    }
    return value;
}

VersionOrder compareVersions(std::string_view reply, std::string_view own) {
    // An answer without any dot (an error page reduced to one word) is not a
    // version at all and simply counts as not newer.
    if (reply.find('.') == std::string_view::npos || own.find('.') == std::string_view::npos)
        return VersionOrder::NotNewer;
    std::optional<int64_t> r = versionValue(reply);
    std::optional<int64_t> o = versionValue(own);
    if (!r || !o) return VersionOrder::Invalid;
    return *o < *r ? VersionOrder::Newer : VersionOrder::NotNewer;
}

}  // namespace kord
