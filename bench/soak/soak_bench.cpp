// A soak of the whole recorder in simulated time: the engine with its
// channels, the compression queue converting every finished file, and the
// cleanup thread deleting what is older than a day, fed by a card whose
// inputs play the counting ramp of the signal driver. The wall clock runs in
// the Europe/Berlin zone and steps over both daylight-saving changes: the run
// starts six hours before the spring change, and halfway through it jumps to
// six hours before the autumn change.
//
// Each finished recording is checked as it reaches the queue, before its
// conversion: its samples follow the ramp without a gap. Every simulated hour
// the queue is let run dry and each converted file is checked the same way,
// and for holding as many frames as were recorded. At the end the frames
// recorded for each channel must equal the frames delivered. Once a simulated day it
// prints the resident memory, the size of the locks folder, and the files
// and descriptors on disk; at the end every file under the sandbox must lie
// in the recorder's own folders.
//
//   kord_soak_bench [--days N | --hours N] [--channels N] [--density D] [--keep]
//
// --density scales the frames a block carries against its duration (1 = real
// audio). Below 1 the files are split by the clock (aligned) so that they stay
// 1-minute files; at 1 unaligned splits count the frames. The card's pace is
// the simulated clock, not the real one: the signal driver itself waits for
// the real monotonic clock, so 30 days of it would take 30 days.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "processing/cleanup.h"
#include "processing/mainthread.h"
#include "processing/processor.h"
#include "recording/kordfile.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 8000;
constexpr int kBlockMs = 50;

class SoakCard : public CaptureModule {
public:
    explicit SoakCard(int inputs) : inputs_(inputs) {}
    bool startsoundcards() override {
        device_ = std::make_unique<TCaptureDevice>();
        device_->capformat = pcmformat(kRate, 1, 16);
        device_->devicerate = kRate;
        return true;
    }
    void closesoundcards() override {
        std::lock_guard g(device_->listLock());
        device_->connected.clear();
    }
    void stopunusedcards() override {}
    void startcard(int) override {}
    int cardcount() const override { return device_ ? 1 : 0; }
    TCaptureDevice* capture(int card) const override { return card == 0 ? device_.get() : nullptr; }
    std::string cardname(int) const override { return "KORD Signal"; }
    int inputcount(TCaptureDevice*, bool stereo) const override { return stereo ? inputs_ / 2 : inputs_; }
    std::string inputname(TCaptureDevice*, int n, bool) const override {
        return "Input " + std::to_string(n + 1);
    }

    // One block of `frames` per input, the ramp continuing per input, with the
    // time held for the whole delivery as the storage thread holds it.
    void deliver(int frames) {
        std::lock_guard g(device_->listLock());
        const HeldTime held;
        block_.resize(static_cast<size_t>(frames));
        for (TChannel* ch : device_->connected) {
            int64_t& pos = next_[ch->leftright];
            for (int i = 0; i < frames; ++i) block_[static_cast<size_t>(i)] = static_cast<int16_t>(pos + i);
            ch->process(block_.data(), frames * 2, 1000);
            pos += frames;
        }
    }
    int64_t delivered(int input) const {
        auto it = next_.find(input);
        return it == next_.end() ? 0 : it->second;
    }

private:
    int inputs_;
    std::unique_ptr<TCaptureDevice> device_;
    std::vector<int16_t> block_;
    std::map<int, int64_t> next_;
};

struct Checker {
    std::map<std::string, int64_t> framesOf;  // channel name -> frames found in recorded files
    std::map<std::string, int64_t> expect;    // descriptor -> frames recorded, until converted
    std::set<std::string> checked;            // converted descriptors already checked
    int64_t files = 0, converted = 0, gaps = 0, unreadable = 0, notFinal = 0, changed = 0, unseen = 0;
    std::vector<std::string> problems;

    void problem(const std::string& p) {
        if (problems.size() < 20) problems.push_back(p);
    }

    // A finished recording as it reaches the queue: the recorded WAV, before
    // its conversion (and before the cleanup can take it).
    void recorded(const std::string& kordpath) {
        KORDdata d{};
        if (!readkordfile(kordpath, d)) {
            ++unreadable;
            problem("descriptor unreadable: " + kordpath);
            return;
        }
        const int64_t frames = checkAudio(filePath(d));
        if (frames < 0) return;
        framesOf[channelName(d)] += frames;
        expect[kordpath] = frames;
        ++files;
    }

    // The converted files: each holds the ramp whole and as many frames as
    // were recorded.
    void pass(const std::string& datapath) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(datapath, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".kord") continue;
            const std::string path = it->path().string();
            if (checked.count(path)) continue;
            KORDdata d{};
            if (!readkordfile(path, d) || d.status == kStatusRecording || d.status == kStatusFinished)
                continue;
            checked.insert(path);
            if (d.status != kStatusFinal) {
                ++notFinal;
                problem("status " + std::to_string(d.status) + ": " + path);
                continue;
            }
            const int64_t frames = checkAudio(filePath(d));
            auto e = expect.find(path);
            if (frames >= 0 && e != expect.end() && e->second != frames) {
                ++changed;
                problem("converted file holds " + std::to_string(frames) + " frames, recorded " +
                        std::to_string(e->second) + ": " + path);
            }
            if (e != expect.end()) expect.erase(e);
            ++converted;
        }
        // Descriptors the cleanup deleted are forgotten, so the sets stay small.
        for (auto i = checked.begin(); i != checked.end();)
            i = fs::exists(*i) ? std::next(i) : checked.erase(i);
        for (auto i = expect.begin(); i != expect.end();) {
            if (fs::exists(i->first)) {
                ++i;
            } else {
                ++unseen;  // converted and cleaned up between two passes
                i = expect.erase(i);
            }
        }
    }

    // Frames of the file, its samples checked for the ramp; -1 when unreadable.
    int64_t checkAudio(const std::string& audio) {
        std::ifstream in(audio, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // RIFF chunks: "fmt " (channels) and "data".
        size_t pos = 12;
        int chans = 0;
        const char* data = nullptr;
        size_t len = 0;
        while (pos + 8 <= bytes.size()) {
            uint32_t n;
            std::memcpy(&n, &bytes[pos + 4], 4);
            if (!std::memcmp(&bytes[pos], "fmt ", 4)) chans = static_cast<uint8_t>(bytes[pos + 10]);
            if (!std::memcmp(&bytes[pos], "data", 4)) {
                data = &bytes[pos + 8];
                len = std::min<size_t>(n, bytes.size() - pos - 8);
                break;
            }
            pos += 8 + n + (n & 1);
        }
        if (!data || chans < 1) {
            ++unreadable;
            problem("unreadable: " + audio);
            return -1;
        }
        const size_t frames = len / (2 * static_cast<size_t>(chans));
        const int16_t* s = reinterpret_cast<const int16_t*>(data);
        for (size_t i = 1; i < frames; ++i)
            for (int c = 0; c < chans; ++c)
                if (static_cast<int16_t>(s[(i - 1) * chans + c] + 1) != s[i * chans + c]) {
                    ++gaps;
                    problem("gap in " + audio + " at frame " + std::to_string(i));
                    i = frames;
                    break;
                }
        return static_cast<int64_t>(frames);
    }
};

class SoakPost : public PostProcessing {
public:
    void create(const std::string& basepath) override {
        installMainThreadCalls();
        event_ = std::make_shared<Event>(false);
        cleanup_ = std::make_unique<CleanupThread>(event_);
        cleanup_->SetLastCleanup(now() - 1.0);
        cleanup_->Start();
        queue = std::make_unique<TProcessor>(basepath, event_);
    }
    void addFile(const std::string& p) override {
        if (check) check->recorded(p);
        queue->AddFile(p);
    }
    Checker* check = nullptr;
    void loadTasks() override { queue->LoadTasks(); }
    void stopCleanup() override {
        if (!cleanup_) return;
        cleanup_->Terminate();
        event_->set();
        cleanup_->WaitFor();
        cleanup_.reset();
    }
    void doNotStart() override { queue->DoNotStart(); }
    void destroyQueue() override {
        if (queue) queue->Destroy();
    }
    std::unique_ptr<TProcessor> queue;

private:
    std::shared_ptr<Event> event_;
    std::unique_ptr<CleanupThread> cleanup_;
};

long rssKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

size_t countFiles(const std::string& dir, const char* ext = nullptr) {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && (!ext || it->path().extension() == ext)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int hours = 30 * 24, channels = 8;
    double density = 0.02;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--days" && i + 1 < argc)
            hours = 24 * std::atoi(argv[++i]);
        else if (a == "--hours" && i + 1 < argc)
            hours = std::atoi(argv[++i]);
        else if (a == "--channels" && i + 1 < argc)
            channels = std::atoi(argv[++i]);
        else if (a == "--density" && i + 1 < argc)
            density = std::atof(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::printf(
                "usage: kord_soak_bench [--days N | --hours N] [--channels N] [--density D] [--keep]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    char tmpl[] = "/tmp/kordsoak-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", root.c_str(), 1);

    ManualClock clock;
    setClock(&clock);
    clock.setLocal({2024, 3, 30, 20, 0, 0, 0});  // six hours before the spring change
    const auto wallStart = std::chrono::steady_clock::now();

    config c;
    loadconfig(c);
    c.chcount = channels;
    for (int i = 0; i < channels; ++i) {
        c.channels[static_cast<size_t>(i)] = {
            0, i, "Ch" + std::to_string(i + 1), 32768, c.outpath, 1, 5, 2, 0, false, "", i + 1};
    }
    c.samplerate = 0;                   // 8000 Hz
    pcmformat(kRate, 2, 16, c.format);  // stereo output: every file is converted
    c.codec = Codec::Wav;
    c.splitinterval = 0;  // 1 minute
    c.timealign = density < 1.0;
    c.overlap = 0;
    c.cleanupdays = 1;
    c.autostart = true;
    saveconfig(c);

    statusLog().setListener([](size_t i) {
        const std::string& l = statusLog().lines()[i];
        if (l.find("New file") == std::string::npos && l.find("converted") == std::string::npos &&
            l.find("Record") == std::string::npos && l.find("Cleanup") == std::string::npos &&
            l.find("deleted") == std::string::npos && l.find("ompress") == std::string::npos)
            std::printf("  log: %s\n", l.c_str());
    });

    SoakCard card(channels);
    Checker check;
    SoakPost post;
    post.check = &check;
    Engine engine(card, nullptr, &post);
    engine.startup();
    const std::string base = cfg.basepath, datapath = cfg.datapath, outpath = cfg.outpath;

    const int blockFrames = std::max(1, static_cast<int>(kRate * kBlockMs / 1000 * density));
    const int64_t blocksPerHour = 3600 * 1000 / kBlockMs;
    long rssFirstDay = 0, rssMax = 0;
    size_t locksMax = 0;
    std::printf("soak: %d hours, %d channels, %d frames per %d ms block, root %s\n", hours, channels,
                blockFrames, kBlockMs, root.c_str());
    for (int hour = 0; hour < hours; ++hour) {
        if (hour == hours / 2) {
            // Halfway: the wall clock jumps to six hours before the autumn change.
            clock.setLocal({2024, 10, 26, 21, 0, 0, 0});
            std::printf("  clock set to 2024-10-26 21:00\n");
        }
        for (int64_t b = 0; b < blocksPerHour; ++b) {
            card.deliver(blockFrames);
            clock.advance(std::chrono::milliseconds(kBlockMs));
            if (b % 1200 == 0) dispatcher().processMessages();  // once a simulated minute
        }
        // Let the queue run dry, then check what it finished.
        do {
            dispatcher().processMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (post.queue->working() || !post.queue->files().empty());
        check.pass(datapath);
        if ((hour + 1) % 24 == 0) {
            const long rss = rssKiB();
            const size_t locks = countFiles(base + "locks");
            if (hour + 1 == 24) rssFirstDay = rss;
            rssMax = std::max(rssMax, rss);
            locksMax = std::max(locksMax, locks);
            const double el =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            size_t logBytes = 0;
            for (const auto& l : statusLog().lines()) logBytes += l.size();
            std::printf(
                "day %3d: rss %ld KiB, locks %zu, audio files %zu, descriptors %zu, checked %lld files, "
                "status log %zu lines %zu KiB, %.0f s\n",
                (hour + 1) / 24, rss, locks, countFiles(outpath), countFiles(datapath, ".kord"),
                static_cast<long long>(check.files), statusLog().lines().size(), logBytes / 1024, el);
            std::fflush(stdout);
        }
    }
    engine.shutdown();
    dispatcher().processMessages();
    check.pass(datapath);

    // Every file lies in the recorder's own folders.
    size_t outside = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string p = it->path().string();
        const bool ours = p.rfind(outpath, 0) == 0 || p.rfind(datapath, 0) == 0 ||
                          p.rfind(cfg.logpath, 0) == 0 || p.rfind(base + "locks", 0) == 0 ||
                          (p.rfind(base, 0) == 0 && p.find('/', base.size()) == std::string::npos);
        if (!ours || p.ends_with(".tmp")) {
            ++outside;
            check.problem("stray file: " + p);
        }
    }
    // Every audio file left is one a descriptor names.
    std::set<std::string> named;
    for (fs::recursive_directory_iterator it(datapath, ec), end; !ec && it != end; it.increment(ec)) {
        KORDdata d{};
        if (it->path().extension() == ".kord" && readkordfile(it->path().string(), d))
            named.insert(filePath(d));
    }
    size_t orphans = 0;
    for (fs::recursive_directory_iterator it(outpath, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !named.count(it->path().string())) {
            ++orphans;
            check.problem("audio file no descriptor names: " + it->path().string());
        }
    int64_t lost = 0;
    for (int i = 0; i < channels; ++i) {
        const std::string name = "Ch" + std::to_string(i + 1);
        const int64_t d = card.delivered(i), f = check.framesOf[name];
        lost += d - f;
        std::printf("%s: delivered %lld frames, found %lld in checked files\n", name.c_str(),
                    static_cast<long long>(d), static_cast<long long>(f));
    }
    const double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf(
        "result: %d simulated hours in %.0f s; recorded files checked %lld, converted %lld (%lld cleaned up "
        "before a pass saw them, %lld changed in length), gaps %lld, unreadable %lld, not final "
        "%lld, "
        "frames lost %lld, stray files %zu, orphaned audio files %zu; rss after day 1 %ld KiB, max %ld KiB; "
        "locks max %zu\n",
        hours, el, static_cast<long long>(check.files), static_cast<long long>(check.converted),
        static_cast<long long>(check.unseen), static_cast<long long>(check.changed),
        static_cast<long long>(check.gaps), static_cast<long long>(check.unreadable),
        static_cast<long long>(check.notFinal), static_cast<long long>(lost), outside, orphans, rssFirstDay,
        rssMax, locksMax);
    for (const auto& p : check.problems) std::printf("  problem: %s\n", p.c_str());
    setClock(nullptr);
    if (!keep) fs::remove_all(root, ec);
    return check.gaps || check.unreadable || check.notFinal || check.changed || lost || outside || orphans
               ? 1
               : 0;
}
