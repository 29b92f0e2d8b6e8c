#include "monitor/statussocket.h"

#include <sys/un.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kord {

namespace {
constexpr size_t kLongestPath = sizeof(sockaddr_un::sun_path) - 1;

// FNV-1a, 64 bits: stable across builds and runs, unlike std::hash, so a
// client of another build finds the same name.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}
}  // namespace

std::string statusSocketPath(const std::string& program, const std::string& datapath, std::string& why) {
    // One name for one folder however it is written ("a/b/", "a//b", "a/./b").
    std::string folder = std::filesystem::path(datapath).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string beside = folder + "/kord-" + program + ".sock";
    if (beside.size() <= kLongestPath) return beside;

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        why = "the data folder's path is too long for a socket, and XDG_RUNTIME_DIR is not set";
        return {};
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(folder)));
    std::string path = std::string(runtime) + "/kord-" + program + "-" + hash + ".sock";
    if (path.size() > kLongestPath) {
        why = "both the data folder's and XDG_RUNTIME_DIR's paths are too long for a socket";
        return {};
    }
    return path;
}

}  // namespace kord
