// What any recorder of N separate 16-bit files from JACK must pay at least,
// measured in its two halves, for comparison with kordasio's own threads:
//
//   kord_floor jack N SECONDS     a JACK client "kord" with inputs in_1..in_N
//                                 that reads every sample of every input each
//                                 period and does nothing else
//   kord_floor files N SECONDS DIR
//                                 N files in DIR, each given 32 KiB (a third of
//                                 a second of 48 kHz audio) every third of a
//                                 second from memory, as kordasio's runs are
//
// Each prints its CPU seconds per channel-minute (user + system, the whole
// process) when done.
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

int filesFloor(int n, double seconds, const std::string& dir) {
    constexpr size_t kRun = 32 * 1024;
    const auto runTime = std::chrono::microseconds(kRun * 1000000 / (2 * 48000));
    std::vector<char> data(kRun, 1);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = ::open((dir + "/f" + std::to_string(i) + ".raw").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("open");
            return 1;
        }
        fds.push_back(fd);
    }
    const double cpu0 = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        due += runTime;
        std::this_thread::sleep_until(due);
        for (int fd : fds)
            if (::write(fd, data.data(), kRun) != static_cast<ssize_t>(kRun)) {
                std::perror("write");
                return 1;
            }
    }
    const double cpu = cpuSeconds() - cpu0;
    for (int fd : fds) ::close(fd);
    report("file write", n, seconds, cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc >= 4 && mode == "jack") return jackFloor(std::atoi(argv[2]), std::atof(argv[3]));
    if (argc >= 5 && mode == "files") return filesFloor(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: kord_floor jack N SECONDS | kord_floor files N SECONDS DIR\n");
    return 2;
}
