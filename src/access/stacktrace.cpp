#include "access/stacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace kord {

namespace {

constexpr int kMaxFrames = 48;
constexpr int kKept = 8;

struct Throw {
    const void* object = nullptr;
    int count = 0;
    void* frames[kMaxFrames];
};

// The last throws of this thread, newest at `next - 1`. Plain data, so
// recording needs no allocation and no lock.
struct ThrowRing {
    Throw entries[kKept];
    unsigned next = 0;
};
thread_local ThrowRing ring;
// Static initialisation runs on the program's main thread.
const pthread_t gMainThread = pthread_self();

// The full symbol table of a module file (.symtab), which names what the
// dynamic table does not: static functions, and the cold parts the compiler
// splits off, where most throws end up. Empty when the file is stripped.
struct ModuleSymbols {
    struct Symbol {
        uintptr_t start, size;
        std::string name;
    };
    std::vector<Symbol> symbols;  // sorted by start
    uintptr_t lowestLoad = 0;     // the first loaded segment's address in the file
};

ModuleSymbols readSymbols(const char* path) {
    ModuleSymbols m;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return m;
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(ElfW(Ehdr))))
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return m;
    const auto* base = static_cast<const unsigned char*>(map);
    const size_t size = static_cast<size_t>(st.st_size);
    const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(base);
    auto inFile = [&](size_t off, size_t len) { return off <= size && len <= size - off; };
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
        inFile(eh->e_phoff, size_t{eh->e_phnum} * sizeof(ElfW(Phdr))) &&
        inFile(eh->e_shoff, size_t{eh->e_shnum} * sizeof(ElfW(Shdr)))) {
        const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(base + eh->e_phoff);
        bool first = true;
        for (int i = 0; i < eh->e_phnum; ++i)
            if (ph[i].p_type == PT_LOAD && (first || ph[i].p_vaddr < m.lowestLoad)) {
                m.lowestLoad = ph[i].p_vaddr & ~(uintptr_t{ph[i].p_align ? ph[i].p_align : 1} - 1);
                first = false;
            }
        const auto* sh = reinterpret_cast<const ElfW(Shdr)*>(base + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum; ++i) {
            if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
            const ElfW(Shdr)& strs = sh[sh[i].sh_link];
            if (!inFile(sh[i].sh_offset, sh[i].sh_size) || !inFile(strs.sh_offset, strs.sh_size)) continue;
            const auto* syms = reinterpret_cast<const ElfW(Sym)*>(base + sh[i].sh_offset);
            const size_t count = sh[i].sh_size / sizeof(ElfW(Sym));
            const char* names = reinterpret_cast<const char*>(base + strs.sh_offset);
            for (size_t k = 0; k < count; ++k) {
                if (ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_value == 0) continue;
                if (syms[k].st_name >= strs.sh_size) continue;
                const char* n = names + syms[k].st_name;
                m.symbols.push_back({syms[k].st_value, syms[k].st_size,
                                     std::string(n, strnlen(n, strs.sh_size - syms[k].st_name))});
            }
        }
    }
    munmap(map, size);
    std::sort(m.symbols.begin(), m.symbols.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return m;
}

// The name and offset of `address` from the module's file, or an empty name.
std::pair<std::string, uintptr_t> lookupInFile(const Dl_info& info, const void* address) {
    static std::mutex mutex;
    static std::map<std::string, ModuleSymbols> cache;
    std::lock_guard g(mutex);
    auto it = cache.find(info.dli_fname);
    if (it == cache.end()) it = cache.emplace(info.dli_fname, readSymbols(info.dli_fname)).first;
    const ModuleSymbols& m = it->second;
    const uintptr_t bias = reinterpret_cast<uintptr_t>(info.dli_fbase) - m.lowestLoad;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address) - bias;
    auto next = std::upper_bound(m.symbols.begin(), m.symbols.end(), at,
                                 [](uintptr_t a, const ModuleSymbols::Symbol& s) { return a < s.start; });
    while (next != m.symbols.begin()) {
        --next;
        if (at < next->start + std::max<uintptr_t>(next->size, 1)) return {next->name, at - next->start};
        if (next->size != 0) break;  // the nearest sized symbol does not cover it
    }
    return {{}, 0};
}

std::string demangle(const std::string& name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

std::string describeFrame(void* address) {
    // A return address points after the call; one byte back is inside it.
    void* inside = static_cast<char*>(address) - 1;
    Dl_info info{};
    char line[512];
    if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(line, sizeof line, "%p", address);
        return line;
    }
    const char* module = std::strrchr(info.dli_fname, '/');
    module = module ? module + 1 : info.dli_fname;
    std::pair<std::string, uintptr_t> found;
    if (info.dli_fname[0] == '/' || std::strchr(info.dli_fname, '/')) found = lookupInFile(info, inside);
    if (found.first.empty() && info.dli_sname)
        found = {info.dli_sname,
                 static_cast<uintptr_t>(static_cast<char*>(inside) - static_cast<char*>(info.dli_saddr))};
    if (!found.first.empty()) {
        std::snprintf(line, sizeof line, "+0x%zx (%s)", static_cast<size_t>(found.second + 1), module);
        return demangle(found.first) + line;
    }
    std::snprintf(line, sizeof line, "%s+0x%zx", module,
                  static_cast<size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    return line;
}

std::string describe(void* const* frames, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += '\n';
        out += describeFrame(frames[i]);
    }
    return out;
}

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow runtimeThrow() {
    static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

}  // namespace

std::string stackTraceOf(const std::exception& e) {
    // A class-type exception caught by reference is the thrown object itself.
    const void* object = dynamic_cast<const void*>(&e);
    for (unsigned k = 0; k < kKept; ++k) {
        const Throw& t = ring.entries[(ring.next + kKept - 1 - k) % kKept];
        if (t.object == object && t.count > 0) return describe(t.frames, t.count);
    }
    return "(no stack trace)";
}

std::string currentStackTrace() {
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    // Frame 0 is this function.
    return n > 1 ? describe(frames + 1, n - 1) : std::string();
}

}  // namespace kord

// The throw of every exception in the process comes here first.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    // Only the main thread's throws can reach the handler that reports them;
    // a worker that throws often (a channel failing on every block) pays
    // nothing for traces nobody asks for.
    if (!pthread_equal(pthread_self(), kord::gMainThread)) {
        kord::runtimeThrow()(object, type, destroy);
        std::abort();
    }
    kord::Throw& t = kord::ring.entries[kord::ring.next % kord::kKept];
    kord::ring.next = (kord::ring.next + 1) % kord::kKept;
    t.object = nullptr;
    void* frames[kord::kMaxFrames + 1];
    int n = backtrace(frames, kord::kMaxFrames + 1);
    // The trace starts at the thrower: the frame this function returns to.
    // Frames before it are this function's own (and a sanitizer's, where
    // one wraps backtrace).
    void* const thrower = __builtin_return_address(0);
    int first = 1;
    for (int k = 0; k < n; ++k)
        if (frames[k] == thrower) {
            first = k;
            break;
        }
    t.count = n > first ? std::min(n - first, kord::kMaxFrames) : 0;
    if (t.count > 0) std::memcpy(t.frames, frames + first, sizeof(void*) * static_cast<size_t>(t.count));
    // The object as thrown is its most derived type, which is what
    // stackTraceOf finds from a reference to any of its bases.
    t.object = object;
    kord::runtimeThrow()(object, type, destroy);
    std::abort();  // the run-time's throw does not return
}
