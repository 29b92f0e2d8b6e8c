// What any recorder of N separate 16-bit files from JACK must pay at least,
// measured in its two halves, for comparison with kordasio's own threads:
//
//   kord_floor jack N SECONDS     a JACK client "kord" with inputs in_1..in_N
//                                 that reads every sample of every input each
//                                 period and does nothing else
//   kord_floor files N SECONDS DIR [WRITE-SECONDS [buffered|drop|direct|uring|prealloc]]
//                                 N files in DIR, each given 32 KiB (a third of
//                                 a second of 48 kHz audio) every third of a
//                                 second from memory, as kordasio's runs are,
//                                 in writes of WRITE-SECONDS (default: one run):
//                                 buffered through the page cache, buffered
//                                 and then dropped from it once written back
//                                 (drop), or with O_DIRECT from aligned memory,
//                                 one file after the other (direct) or all
//                                 files' writes in one io_uring submission (uring),
//                                 or into room taken for the whole run first
//                                 (prealloc)
//
// Each prints its CPU seconds per channel-minute (user + system, the whole
// process) when done. The files mode also prints the CPU of the whole machine
// (which includes the kernel's writeback threads: run it on an idle machine)
// and how much the page cache grew.
#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>
#include <jack/jack.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(const char* what, int n, double seconds, double cpu) {
    std::printf("%s floor at %d channels: %.4f CPU-s per channel-minute (%.1f ms/s)\n", what, n,
                cpu / n / (seconds / 60.0), cpu * 1000.0 / seconds);
}

struct Reader {
    std::vector<jack_port_t*> ports;
    volatile uint32_t sink = 0;
};

int readAll(jack_nframes_t nframes, void* arg) {
    auto* r = static_cast<Reader*>(arg);
    // The bits are folded with XOR rather than the samples summed: a float sum
    // is one long chain of dependent additions, which would measure the adder's
    // latency instead of what reading the buffers costs.
    uint32_t fold = 0;
    for (jack_port_t* p : r->ports) {
        const auto* x = static_cast<const uint32_t*>(jack_port_get_buffer(p, nframes));
        for (jack_nframes_t i = 0; i < nframes; ++i) fold ^= x[i];
    }
    r->sink = fold;
    return 0;
}

int jackFloor(int n, double seconds) {
    jack_status_t status{};
    jack_client_t* c = jack_client_open("kord", JackNoStartServer, &status);
    if (!c) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    Reader r;
    for (int i = 1; i <= n; ++i)
        r.ports.push_back(jack_port_register(c, ("in_" + std::to_string(i)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsInput, 0));
    jack_set_process_callback(c, readAll, &r);
    jack_activate(c);
    // Measured once the ports exist and the sources had time to connect.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = cpuSeconds() - cpu0;
    jack_deactivate(c);
    jack_client_close(c);
    report("JACK read", n, seconds, cpu);
    return 0;
}

// Busy jiffies of the whole machine, from /proc/stat.
double machineBusySeconds() {
    std::ifstream f("/proc/stat");
    std::string cpu;
    uint64_t v[8] = {};
    f >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    const uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];  // not idle, not iowait
    return static_cast<double>(busy) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The page cache's size in MB, from /proc/meminfo.
double cachedMB() {
    std::ifstream f("/proc/meminfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Cached:", 0) == 0) return std::atof(line.c_str() + 7) / 1024.0;
    return 0;
}

int filesFloor(int n, double seconds, const std::string& dir, double writeSeconds, const std::string& how) {
    constexpr size_t kRun = 32 * 1024;
    const auto runTime = std::chrono::microseconds(kRun * 1000000 / (2 * 48000));
    const int runsPerWrite = std::max(1, static_cast<int>(writeSeconds * 2 * 48000 / kRun + 0.5));
    const bool uring = how == "uring";
    const bool prealloc = how == "prealloc";
    const bool direct = how == "direct" || uring || prealloc;
    io_uring ring{};
    if (uring && io_uring_queue_init(static_cast<unsigned>(n), &ring, 0) != 0) {
        std::perror("io_uring_queue_init");
        return 1;
    }
    const bool drop = how == "drop";
    // Runs of memory as a pool of blocks would hold them: aligned, filled once.
    auto* data = static_cast<char*>(std::aligned_alloc(4096, kRun * static_cast<size_t>(runsPerWrite)));
    std::memset(data, 1, kRun * static_cast<size_t>(runsPerWrite));
    std::vector<iovec> iov(static_cast<size_t>(runsPerWrite));
    for (int i = 0; i < runsPerWrite; ++i) iov[static_cast<size_t>(i)] = {data + kRun * static_cast<size_t>(i), kRun};
    std::vector<int> fds;
    std::vector<off_t> written(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const int fd = ::open((dir + "/f" + std::to_string(i) + ".raw").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0644);
        if (fd < 0) {
            std::perror("open");
            return 1;
        }
        // The whole run's room taken at once (the size stays): each write
        // then fills blocks the file already has.
        if (prealloc && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0,
                                    static_cast<off_t>(seconds * 2 * 48000) + (1 << 20)) != 0) {
            std::perror("fallocate");
            return 1;
        }
        fds.push_back(fd);
    }
    const double cpu0 = cpuSeconds();
    const double busy0 = machineBusySeconds();
    const double cache0 = cachedMB();
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    int run = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        due += runTime;
        std::this_thread::sleep_until(due);
        if (++run % runsPerWrite != 0) continue;
        if (uring) {
            const auto bytes = static_cast<int>(kRun * static_cast<size_t>(runsPerWrite));
            for (size_t f = 0; f < fds.size(); ++f) {
                io_uring_sqe* sqe = io_uring_get_sqe(&ring);
                io_uring_prep_writev(sqe, fds[f], iov.data(), static_cast<unsigned>(runsPerWrite), written[f]);
                written[f] += bytes;
            }
            io_uring_submit_and_wait(&ring, static_cast<unsigned>(n));
            io_uring_cqe* cqe = nullptr;
            for (int i = 0; i < n; ++i) {
                io_uring_wait_cqe(&ring, &cqe);
                if (cqe->res != bytes) {
                    std::fprintf(stderr, "io_uring write: %d\n", cqe->res);
                    return 1;
                }
                io_uring_cqe_seen(&ring, cqe);
            }
            continue;
        }
        for (size_t f = 0; f < fds.size(); ++f) {
            const auto bytes = static_cast<ssize_t>(kRun * static_cast<size_t>(runsPerWrite));
            if (::writev(fds[f], iov.data(), runsPerWrite) != bytes) {
                std::perror("writev");
                return 1;
            }
            if (drop) {
                // Start writing this piece back now; the one before it has
                // been written back meanwhile and leaves the cache.
                ::sync_file_range(fds[f], written[f], bytes, SYNC_FILE_RANGE_WRITE);
                if (written[f] > 0) ::posix_fadvise(fds[f], 0, written[f], POSIX_FADV_DONTNEED);
            }
            written[f] += bytes;
        }
    }
    const double cpu = cpuSeconds() - cpu0;
    const double busy = machineBusySeconds() - busy0;
    const double grew = cachedMB() - cache0;
    for (int fd : fds) ::close(fd);
    std::free(data);
    char what[96];
    std::snprintf(what, sizeof what, "file write (%s, %.2f s a write)", how.c_str(),
                  runsPerWrite * static_cast<double>(kRun) / (2 * 48000));
    report(what, n, seconds, cpu);
    std::printf("  whole machine: %.1f ms/s; page cache grew %.0f MB\n", busy * 1000.0 / seconds, grew);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc >= 4 && mode == "jack") return jackFloor(std::atoi(argv[2]), std::atof(argv[3]));
    if (argc >= 5 && mode == "files")
        return filesFloor(std::atoi(argv[2]), std::atof(argv[3]), argv[4], argc > 5 ? std::atof(argv[5]) : 0,
                          argc > 6 ? argv[6] : "buffered");
    std::fprintf(stderr,
                 "usage: kord_floor jack N SECONDS | kord_floor files N SECONDS DIR [WRITE-SECONDS "
                 "[buffered|drop|direct|uring|prealloc]]\n");
    return 2;
}
