// Recording and data folders are often shared: whoever else can write there
// may plant a symbolic link where the recorder is about to create a file, or
// swap a file the recorder just created for one, while the recorder works.
// Each case runs one of the recorder's file operations against such an
// attacker: first with the link planted beforehand, then several times with a
// thread that waits (inotify) for the recorder's file to appear and puts a
// link to a victim outside the folders in its place at once. Every time the
// victim stays untouched, a failure is said in a clear line, and nothing the
// recorder had already written is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "core/dailylog.h"
#include "platform/instancelock.h"
#include "platform/paths.h"
#include "processing/converter.h"
#include "recording/kordfile.h"
#include "recording/wavwriter.h"
#include "recordingfixture.h"
#include "scheduler/scheduler.h"
#include "scheduler/schedulerfile.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// A thread that waits for `name` to appear in `folder` and puts a symbolic
// link to `target` in its place: a file is replaced in one rename, a folder
// (still empty) removed first. The link is made beforehand and the events
// are polled without sleeping, so that the swap follows the recorder's
// creation within microseconds, as a determined attacker's would.
class Racer {
public:
    Racer(const std::string& folder, const std::string& name, const std::string& target)
        : folder_(folder), name_(name), staged_(folder + "/.staged-link") {
        EXPECT_EQ(symlink(target.c_str(), staged_.c_str()), 0);
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        thread_ = std::thread([this] { run(); });
        // Running before the recorder starts: a racer still starting would
        // let short operations finish unopposed.
        std::unique_lock g(m_);
        done_.wait(g, [this] { return running_; });
    }
    ~Racer() {
        stop_ = true;
        thread_.join();
        close(fd_);
        unlink(staged_.c_str());
    }
    bool struck() const { return struck_.load(); }
    // Waits until the link is in place (the racer's own signal, not a guess
    // at timing); false when the name never appeared.
    bool waitStruck() {
        std::unique_lock g(m_);
        return done_.wait_for(g, std::chrono::seconds(20), [this] { return struck_.load(); });
    }

private:
    void run() {
        {
            std::lock_guard g(m_);
            running_ = true;
            done_.notify_all();
        }
        alignas(inotify_event) char buf[4096];
        while (!stop_) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::yield();
                continue;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (struck_ || e->len == 0 || name_ != e->name) continue;
                const std::string there = folder_ + "/" + name_;
                if ((e->mask & IN_ISDIR) && rmdir(there.c_str()) != 0) continue;
                if (rename(staged_.c_str(), there.c_str()) == 0) {
                    std::lock_guard g(m_);
                    struck_ = true;
                    done_.notify_all();
                }
            }
        }
    }

    std::string folder_, name_, staged_;
    int fd_ = -1;
    std::atomic<bool> stop_{false}, struck_{false};
    bool running_ = false;
    std::mutex m_;
    std::condition_variable done_;
    std::thread thread_;
};

struct Outcome {
    bool ok = true;
    std::string said;  // the error or log line of a failure
};

enum class Victim { File, Absent, Folder };

struct Case {
    const char* what;
    Victim victim;
    // Sets the scene for attempt `n`; returns the folder and name attacked.
    std::function<std::pair<std::string, std::string>(int n)> prepare;
    // The operation. A racer is given when one runs: operations whose harm
    // comes with their next use run once, wait for the racer, and run again.
    std::function<Outcome(int n, Racer* racer)> run;
    // What the operation wrote before (or now) is still whole.
    std::function<bool(int n, const Outcome&)> kept;
    const char* failureNames;  // a failure's line holds this
    bool plantedFails;         // false: a planted link is simply avoided
};

class PlantedLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg.samplerate = 5;
        cfg.normalize = false;
        cfg.datapath = root / "Data";
        cfg.outpath = root / "Recordings";
        cfg.chcount = 0;
        cfg.mask = "%name%";
        pcmformat(8000, 1, 16, cfg.format);
        cfg.codec = Codec::Wav;
        base = sandbox.root() + "/Tarnwick/KORD/4.0/";
        for (const auto& f : {cfg.datapath, cfg.outpath, base, outside}) fs::create_directories(f);
        test::writeText(victim, std::string(3000, 'v'));
        victimBytes = test::readFile(victim);
    }
    void TearDown() override { test::drainMainQueue(); }

    std::string victimPath(Victim v) const {
        return v == Victim::File ? victim : v == Victim::Absent ? outside + "/absent" : outside;
    }
    bool victimIntact(Victim v) const {
        switch (v) {
            case Victim::File:
                return fs::is_regular_file(victim) && test::readFile(victim) == victimBytes;
            case Victim::Absent:
                return !fs::exists(outside + "/absent");
            case Victim::Folder:
                for (const auto& e : fs::directory_iterator(outside))
                    if (e.path() != victim) return false;
                return true;
        }
        return false;
    }
    static bool regular(const std::string& p) { return fs::is_regular_file(fs::symlink_status(p)); }
    std::string logSince(size_t from) const {
        std::string all;
        for (const auto& l : test::logTexts(from)) all += l + "\n";
        return all;
    }

    // A recording started and stopped at once by a writer of its own.
    Outcome record(const std::string& name) {
        const WAVEFORMATEX pcm = pcmformat(8000, 1, 16);
        WAVwriter w(nullptr, pcm, pcm);
        Outcome o;
        try {
            w.StartRecord(cfg.outpath, name, now());
            std::vector<int16_t> silence(800);
            w.write(silence.data(), static_cast<int>(silence.size() * 2), 0);
            w.StopRecord();
        } catch (const std::exception& e) {
            o = {false, e.what()};
        }
        test::drainMainQueue();
        return o;
    }

    void runCase(const Case& c) {
        SCOPED_TRACE(c.what);
        constexpr int kRaces = 4;
        for (int n = 0; n <= kRaces; ++n) {
            SCOPED_TRACE("attempt " + std::to_string(n));
            // The victim as it was, whatever an earlier case did to it.
            for (const auto& e : fs::directory_iterator(outside)) fs::remove_all(e.path());
            test::writeText(victim, std::string(3000, 'v'));
            const auto [folder, name] = c.prepare(n);
            const std::string target = victimPath(c.victim);
            Outcome o;
            if (n == 0) {
                // Planted beforehand.
                ASSERT_EQ(symlink(target.c_str(), (folder + "/" + name).c_str()), 0) << folder << "/" << name;
                o = c.run(n, nullptr);
            } else {
                Racer racer(folder, name, target);
                o = c.run(n, &racer);
            }
            EXPECT_TRUE(victimIntact(c.victim));
            EXPECT_TRUE(c.kept(n, o)) << o.said;
            if (!o.ok) EXPECT_NE(o.said.find(c.failureNames), std::string::npos) << o.said;
            if (n == 0 && c.plantedFails) EXPECT_FALSE(o.ok) << "a planted link went unnoticed";
        }
    }

    test::AppDataSandbox sandbox;
    test::CfgScope cfgScope;
    test::SimulatedTime time{{2024, 7, 1, 12, 0, 0, 0}};
    test::TempDir root;
    std::string base, outside = root / "outside", victim = root / "outside/victim.txt";
    std::vector<uint8_t> victimBytes;
};

}  // namespace

TEST_F(PlantedLinksTest, NoFileOperationWritesThroughALinkOrLosesWhatWasWritten) {
    TConverter conv;
    conv.setReporter([](const Notice&) {});
    const std::string schedFolder = base;
    const std::string schedFile = base + schedulerFileName();
    const std::string corrupt = "<Scheduler><Scheduler Count=\"x\"/></Scheduler>";

    const Case cases[] = {
        {"converter output", Victim::File,
         [&](int n) {
             const std::string wav = cfg.outpath + "/conv" + std::to_string(n) + ".wav";
             opt o{};
             test::makeRecording(cfg.datapath, "conv" + std::to_string(n), test::mp3Descriptor(wav, 44100, o),
                                 1, 5.0);
             return std::pair{cfg.outpath, "conv" + std::to_string(n) + ".mp3"};
         },
         [&](int n, Racer*) {
             const bool ok = conv.compress(cfg.datapath + "/conv" + std::to_string(n) + ".kord");
             return Outcome{ok, conv.errorstring()};
         },
         [&](int n, const Outcome&) {
             // The recording stays until its converted form is whole in its place.
             const std::string stem = cfg.outpath + "/conv" + std::to_string(n);
             return regular(stem + ".wav") || (regular(stem + ".mp3") && fs::file_size(stem + ".mp3") > 1000);
         },
         "conv", true},
        {"new recording", Victim::File,
         [&](int n) {
             return std::pair{cfg.outpath, "rec" + std::to_string(n) + ".wav"};
         },
         [&](int n, Racer*) { return record("rec" + std::to_string(n)); },
         [](int, const Outcome&) { return true; }, "rec", false},
        {"settings temporary", Victim::File,
         [&](int) {
             fs::remove(base + settingsFileName() + ".tmp");
             fs::remove(base + settingsFileName());
             test::writeText(base + settingsFileName(), "<previous/>");
             return std::pair{base, settingsFileName() + ".tmp"};
         },
         [&](int, Racer*) {
             config c = cfg;
             c.basepath = base;
             try {
                 saveconfig(c);
             } catch (const std::exception& e) {
                 return Outcome{false, e.what()};
             }
             return Outcome{};
         },
         [&](int, const Outcome& o) {
             const std::string p = base + settingsFileName();
             return regular(p) && (o.ok ? test::readText(p).find("<KORD") != std::string::npos
                                        : test::readText(p) == "<previous/>");
         },
         "config.xml", true},
        {"descriptor temporary", Victim::File,
         [&](int n) {
             return std::pair{cfg.datapath, "d" + std::to_string(n) + ".kord.tmp"};
         },
         [&](int n, Racer*) {
             const size_t from = test::logTexts().size();
             KORDdata d = test::mp3Descriptor(cfg.outpath + "/d.wav", 8000, opt{});
             const bool ok = writekordfile(cfg.datapath + "/d" + std::to_string(n) + ".kord", d);
             return Outcome{ok, logSince(from)};
         },
         [&](int n, const Outcome& o) {
             const std::string p = cfg.datapath + "/d" + std::to_string(n) + ".kord";
             return o.ok ? regular(p) && fs::file_size(p) == sizeof(KORDdata)
                         : !fs::exists(fs::symlink_status(p));
         },
         "KORD file", true},
        {"log append", Victim::File,
         [&](int n) {
             const std::string logs = root / ("Logs" + std::to_string(n));
             fs::create_directories(logs);
             return std::pair{logs, fileNameOf(dailyLogPath(logs, now()))};
         },
         [&](int n, Racer* racer) {
             DailyLogFile log;
             log.open(root / ("Logs" + std::to_string(n)));
             std::string why;
             log.add("first line", now());
             bool ok = log.flush(&why);
             if (racer && racer->waitStruck()) {
                 log.add("second line", now());
                 ok = log.flush(&why) && ok;
             }
             log.close();
             test::drainMainQueue();
             return Outcome{ok, why};
         },
         [](int, const Outcome&) { return true; }, ".log", true},
        {"instance lock", Victim::Absent,
         [&](int) {
             return std::pair{base, std::string("KORD.lock")};
         },
         [&](int, Racer* racer) {
             InstanceLock first;
             bool ok = first.acquire(base + "KORD.lock");
             std::string why = first.error();
             if (racer && racer->waitStruck()) {
                 InstanceLock second;
                 ok = second.acquire(base + "KORD.lock") && ok;
                 why = second.error();
             }
             fs::remove(base + "KORD.lock");
             return Outcome{ok, why};
         },
         [](int, const Outcome&) { return true; }, "Cannot create the lock file", true},
        {"scheduler file set aside", Victim::File,
         [&](int) {
             fs::remove(schedFile + ".bad");
             test::writeText(schedFile, corrupt);
             return std::pair{schedFolder, schedulerFileName() + ".bad"};
         },
         [&](int, Racer* racer) {
             auto load = [&] {
                 TScheduler sc;
                 try {
                     loadSchedulerFile(schedFolder, sc, {});
                 } catch (const std::exception& e) {
                     return std::string(e.what());
                 }
                 return std::string();
             };
             std::string said = load();
             if (racer && racer->waitStruck()) said = load();
             return Outcome{
                 said.find("kept as") != std::string::npos && said.find("not be kept") == std::string::npos,
                 said};
         },
         [&](int, const Outcome&) { return test::readText(schedFile) == corrupt; }, ".bad", true},
        {"folder of a naming mask", Victim::Folder,
         [&](int n) {
             cfg.mask = "sub" + std::to_string(n) + "\\%name%";
             return std::pair{cfg.outpath, "sub" + std::to_string(n)};
         },
         // The folder goes either before the recorder opens it (the walk
         // meets the link) or after (the file cannot be made in it): both
         // lines name the folder.
         [&](int, Racer*) { return record("masked"); }, [](int, const Outcome&) { return true; },
         "Recordings/sub", true},
    };
    for (const Case& c : cases) {
        runCase(c);
        cfg.mask = "%name%";
    }
}
