/*
 * Gives every fuzz target the same temporary data home, created on first use. appdata makes the
 * folder, points XDG_DATA_HOME at it, builds the Data and Recordings folders, moves the lock
 * folder there, silences notices and removes the tree at exit. base names the versioned folder
 * below it. writeBytes replaces an input file in full, and dropPosted empties the main queue after
 * each input.
 */
#include "fuzzsupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/notice.h"
#include "platform/namedlock.h"
#include "platform/postqueue.h"

namespace kord::fuzz {

const std::string& appdata() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/kord-fuzz-XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("XDG_DATA_HOME", d.c_str(), 1);
        std::filesystem::create_directories(d + "/Tarnwick/KORD/4.0/Data");
        std::filesystem::create_directories(d + "/Tarnwick/KORD/4.0/Recordings");
        setLockFolder(d + "/Tarnwick/KORD/4.0/locks");
        setNoticeSink([](const Notice&) {});
        // Removed at exit, so repeated runs leave nothing behind.
        static const std::string keep = d;
        // The exit handler cannot capture anything, so it reads the static copy keep.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return d;
    }();
    return dir;
}

std::string base() { return appdata() + "/Tarnwick/KORD/4.0/"; }

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(fd, data + done, size - done);
        // A zero-length or failed write aborts, so no target ever runs on a truncated input.
        if (w <= 0) std::abort();
        done += static_cast<size_t>(w);
    }
    close(fd);
}

void dropPosted() {
    Message m;
    while (mainQueue().take(m)) {
    }
}

}  // namespace kord::fuzz
