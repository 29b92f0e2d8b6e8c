#include "catalogue/filehash.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>

#include "platform/folderfd.h"
#include "platform/paths.h"
#include "platform/safepath.h"
#include "platform/sharedlib.h"

namespace kord {

namespace {

// OpenSSL's SHA-256 uses the processor's SHA instructions where it has them:
// several times faster than libsodium's portable one, which matters when a
// minute's 256 recordings (1.5 GB) are hashed at once. Opened on first use,
// so that a recorder without a catalogue never maps it; libsodium's serves
// where it cannot be opened.
struct Crypto {
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_sha256) EVP_sha256 = nullptr;
    decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
};

const Crypto* crypto() {
    static const Crypto* loaded = [] {
        static Crypto c;
#define KORD_CRYPTO_SYMBOL(name) LibrarySymbol{#name, reinterpret_cast<void**>(&c.name)}
        const std::string why = openLibrary(
            "libcrypto.so.3", {KORD_CRYPTO_SYMBOL(EVP_MD_CTX_new), KORD_CRYPTO_SYMBOL(EVP_MD_CTX_free),
                               KORD_CRYPTO_SYMBOL(EVP_sha256), KORD_CRYPTO_SYMBOL(EVP_DigestInit_ex),
                               KORD_CRYPTO_SYMBOL(EVP_DigestUpdate), KORD_CRYPTO_SYMBOL(EVP_DigestFinal_ex)});
#undef KORD_CRYPTO_SYMBOL
        return why.empty() ? &c : nullptr;
    }();
    return loaded;
}

// SHA-256 in pieces, by whichever library is there.
class Sha256 {
public:
    Sha256() : c_(crypto()) {
        if (c_ && (ctx_ = c_->EVP_MD_CTX_new()) && c_->EVP_DigestInit_ex(ctx_, c_->EVP_sha256(), nullptr) == 1)
            return;
        if (ctx_) c_->EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
        static const int ready = sodium_init();
        (void)ready;
        crypto_hash_sha256_init(&sodium_);
    }
    ~Sha256() {
        if (ctx_) c_->EVP_MD_CTX_free(ctx_);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const unsigned char* p, size_t n) {
        if (ctx_)
            c_->EVP_DigestUpdate(ctx_, p, n);
        else
            crypto_hash_sha256_update(&sodium_, p, static_cast<unsigned long long>(n));
    }
    void final(unsigned char out[32]) {
        unsigned int len = 32;
        if (ctx_)
            c_->EVP_DigestFinal_ex(ctx_, out, &len);
        else
            crypto_hash_sha256_final(&sodium_, out);
    }

private:
    const Crypto* c_;
    EVP_MD_CTX* ctx_ = nullptr;
    crypto_hash_sha256_state sodium_{};
};

}  // namespace

FileDigest digestFile(const std::string& path, const std::vector<std::string>& folders) {
    FileDigest d;
    // Opened in its folder, reached from a recording folder without
    // following a link, and only a regular file.
    std::string reason;
    const UniqueFd dir = openFolderOfFileInside(path, folders, reason);
    if (!dir) return d;
    int err = 0;
    const UniqueFd file = openForReading(dir.get(), fileNameOf(path), err);
    if (!file) return d;
    const int fd = file.get();
    Sha256 state;
    // Read once, from start to end, and never again: the page cache has
    // better things to keep.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buf(1u << 20);
    uint64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return d;
        if (n == 0) break;
        state.update(buf.data(), static_cast<size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    unsigned char out[32];
    state.final(out);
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
