#include "jackserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kord::test {

namespace {

std::atomic<int> serial{0};

// JACK keeps the running servers in a registry in shared memory (at most eight).
// A server that dies without unregistering (killed, or taken down by a
// simultaneous start) keeps its slot for good, until no new server can start
// ("Too many servers already active"). Before each start, slots whose process
// is gone are freed, under the registry's own semaphore.
void reclaimDeadJackServers() {
    const char* path = "/dev/shm/jack-shm-registry";
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    constexpr off_t kFirstPid = 24, kStride = 264;
    constexpr int kMaxServers = 8;
    char magic[4] = {};
    if (pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "KCAJ", 4) == 0) {
        int sem = semget(0x282929, 1, 0);
        sembuf down{0, -1, SEM_UNDO}, up{0, 1, SEM_UNDO};
        bool locked = sem >= 0 && semop(sem, &down, 1) == 0;
        for (int i = 0; i < kMaxServers; ++i) {
            int32_t pid = 0;
            off_t at = kFirstPid + i * kStride;
            if (pread(fd, &pid, 4, at) != 4 || pid <= 0) continue;
            if (kill(pid, 0) != 0 && errno == ESRCH) {
                // The whole slot, as jackd itself frees one: a slot left with its
                // name and pid 0 would block that name for good (kill(0, 0)
                // succeeds, so jackd takes the server for running).
                char zero[kStride] = {};
                if (pwrite(fd, zero, kStride, at) != kStride) break;
            }
        }
        if (locked) semop(sem, &up, 1);
    }
    close(fd);
}

}  // namespace

JackServer::JackServer(int captureChannels, int rate, int period, bool realtime)
    : captureChannels_(captureChannels), rate_(rate), period_(period), realtime_(realtime) {
    launch();
}

void JackServer::launch() {
    // Servers that start at the same moment can take each other down (they
    // share JACK's registry): start one at a time across the test processes,
    // and try again when one dies while starting.
    int lock = open("/tmp/kordtest-jackd-start.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    const bool sameName = !name_.empty();
    ready_ = false;
    for (int attempt = 0; attempt < 4 && !ready_; ++attempt) {
        reclaimDeadJackServers();
        if (!sameName) name_ = "kordtest-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{"jackd", "-n", name_, "-S", realtime_ ? "-R" : "-r", "-d", "dummy", "-r",
                                     std::to_string(rate_), "-p", std::to_string(period_), "-C",
                                     std::to_string(captureChannels_), "-P", "2"},
            std::map<std::string, std::string>{{"JACK_NO_AUDIO_RESERVATION", "1"}}, "/dev/null");
        ready_ = waitUntil(
                     [&] {
                         if (!proc_->running()) return true;
                         return run({"jack_lsp", "-s", name_}, nullptr, clientEnv()) == 0;
                     },
                     std::chrono::seconds(20)) &&
                 proc_->running();
    }
    if (lock >= 0) close(lock);
}

JackServer::~JackServer() { stop(); }

void JackServer::kill() {
    if (proc_ && proc_->running()) {
        proc_->signal(SIGKILL);
        proc_->wait(std::chrono::seconds(5));
    }
    if (proc_) removeSharedMemory();
    proc_.reset();
    ready_ = false;
}

bool JackServer::restart() { return restart(captureChannels_, rate_); }

bool JackServer::restart(int captureChannels, int rate) {
    stop();
    captureChannels_ = captureChannels;
    rate_ = rate;
    launch();
    return ready_;
}

void JackServer::stop() {
    if (proc_ && proc_->running()) {
        proc_->signal(SIGTERM);
        if (proc_->wait(std::chrono::seconds(5)) < 0) proc_->signal(SIGKILL);
    }
    if (proc_) removeSharedMemory();
    proc_.reset();
}

void JackServer::removeSharedMemory() const {
    // jackd leaves its engine segment and its clients' semaphores in /dev/shm
    // ("jack_<server>_0_0", "jack_sem.<uid>_<server>_<client>"); without this
    // every test run would add a few more.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string f = e.path().filename().string();
        if (f.rfind("jack_" + name_ + "_", 0) == 0 ||
            (f.rfind("jack_sem.", 0) == 0 && f.find("_" + name_ + "_") != std::string::npos))
            std::filesystem::remove(e.path(), ec);
    }
}

std::map<std::string, std::string> JackServer::clientEnv() const {
    return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}};
}

}  // namespace kord::test
