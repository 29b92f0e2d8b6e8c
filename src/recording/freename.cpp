#include "recording/freename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kord {

namespace {

bool present(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string numberedName(const std::string& base, int n, const char* ext) {
    return n <= 1 ? base + ext : base + "-" + std::to_string(n) + ext;
}

int freeRecordingNumber(const std::string& audioBase, const std::string& kordBase, int from) {
    auto taken = [&](int n) {
        return present(numberedName(audioBase, n, ".wav")) || present(numberedName(kordBase, n, ".kord"));
    };
    if (from < 1) from = 1;
    if (!taken(from)) return from;
    // `low` is taken; find a free `high` above it, then the first free one
    // between the two.
    int low = from, step = 1;
    int high = from + 1;
    while (taken(high)) {
        low = high;
        if (step > INT_MAX / 4 || high > INT_MAX - 2 * step) return high + 1;  // cannot happen on a real disk
        step *= 2;
        high = low + step;
    }
    while (high - low > 1) {
        int mid = low + (high - low) / 2;
        (taken(mid) ? low : high) = mid;
    }
    return high;
}

UniqueFd claimNewFile(int dir, const std::string& name, int& err) {
    return createExclusive(dir, name, 0666, err);
}

}  // namespace kord
