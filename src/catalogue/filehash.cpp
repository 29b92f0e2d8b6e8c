#include "catalogue/filehash.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/safepath.h"

namespace kord {

FileDigest digestFile(const std::string& path, const std::vector<std::string>& folders) {
    FileDigest d;
    std::string reason;
    if (placeFile(path, folders, reason) != Placement::Inside) return d;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return d;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return d;
    }
    static const int ready = sodium_init();
    (void)ready;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(1u << 20);
    uint64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return d;
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
        size += static_cast<uint64_t>(n);
    }
    ::close(fd);
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : out) {
        d.sha256.push_back(hex[b >> 4]);
        d.sha256.push_back(hex[b & 15]);
    }
    d.size = size;
    d.found = true;
    return d;
}

}  // namespace kord
