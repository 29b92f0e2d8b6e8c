// How long a large timetable holds up the start-up: writes a scheduler file of
// N schedules (default 100,000, the most a file may hold) over 256 channels,
// each channel with its windows through the day, and times loading it the way
// the engine does at start-up (the file read, the events built, the switch
// set), then saving it as at exit. The goal is a load under one second; the
// exit status is 1 when it takes longer.
//
//   kord_scheduler_bench [count] [work folder, default /tmp]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scheduler/schedulerfile.h"
#include "scheduler/service.h"

using namespace kord;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 256;

double secondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

std::string hms(long seconds) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return buf;
}

void writeSchedulerFile(const std::string& path, long count) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<Scheduler Version=\"3\">\n  <Scheduler Enabled=\"1\" Count=\"" << count
        << "\" />\n";
    const long perChannel = (count + kChannels - 1) / kChannels;
    const long step = 86400 / (perChannel > 0 ? perChannel : 1);
    for (long i = 0; i < count; ++i) {
        const long ch = i % kChannels;
        const long start = (i / kChannels) * step + ch % 60;
        out << "  <Schedule" << i << " Channel=\"" << ch << "\" ChannelId=\"" << ch + 1 << "\" Start=\""
            << hms(start) << "\" Stop=\"" << hms(start + step / 2) << "\" />\n";
    }
    out << "</Scheduler>\n";
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    const fs::path work =
        fs::path(argc > 2 ? argv[2] : "/tmp") / ("kord-scheduler-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string folder = work.string() + "/";
    auto t = Steady::now();
    writeSchedulerFile(folder + schedulerFileName(), count);
    std::printf("set-up: %ld schedules written in %.2f s (%.1f MB)\n", count, secondsSince(t),
                double(fs::file_size(folder + schedulerFileName())) / 1e6);

    std::vector<int32_t> ids(kChannels);
    for (int i = 0; i < kChannels; ++i) ids[static_cast<size_t>(i)] = i + 1;
    long driven = 0;
    double load = 0;
    {
        SchedulerService service(
            {[] { return kChannels; }, [&](int, bool) { ++driven; }, [&] { return ids; }});
        t = Steady::now();
        service.loadevents(folder);
        load = secondsSince(t);
        std::printf("load:   %7.3f s  (%d schedules, %ld channels started as their window is open)\n", load,
                    service.getcount(), driven);
        t = Steady::now();
        service.save();
        std::printf("save:   %7.3f s\n", secondsSince(t));
    }
    fs::remove_all(work);
    const bool met = load < 1.0;
    std::printf("goal (load under 1 s): %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
