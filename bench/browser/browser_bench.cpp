// How the recordings browser copes with a large data folder: N descriptors
// (default 100,000) filed by day, a tenth of them with the audio missing.
// Times the scan (on the browser's worker), the filters (a scan with them,
// and applied to a loaded list) and a sort by every column (on the window's
// thread, where it must stay well under a second).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/scan.h"
#include "browser/sorting.h"
#include "platform/namedlock.h"
#include "recording/korddata.h"

using namespace kord;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const char* const kNames[] = {"Studio A", "Studio B", "Lobby", "Hotline",
                              "MIC 1",    "Room mic", "Desk",  "Gate"};

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    char tmpl[] = "/tmp/kord-browser-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl, data = root + "/Data", rec = root + "/Recordings";
    setLockFolder(root + "/locks");
    std::filesystem::create_directories(rec);

    // The descriptors, written as the recorder writes them (the same bytes,
    // without its per-file flush, which would only make the set-up slow).
    auto t = Clock::now();
    const TDateTime first = encodeDateTime({2025, 1, 1, 0, 0, 0});
    const std::string audio = rec + "/audio.wav";
    {
        int fd = open(audio.c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
    }
    for (long i = 0; i < count; ++i) {
        KORDdata d{};
        d.KORDdataversion = 2;
        d.started = first + static_cast<double>(i) / 100.0 + (i % 7) / 1000.0;  // 100 a day
        d.stopped = d.started + (60 + i % 3600) / 86400.0;
        d.status = 1 + static_cast<int32_t>(i % 4);
        d.format = static_cast<int32_t>(i % 2);
        d.samplerate = 48000;
        setChannelName(d, std::string(kNames[i % 8]) + " " + std::to_string(i % 13));
        setFilePath(d, i % 10 == 0 ? rec + "/gone.wav" : audio);
        const CalendarTime c = decodeDateTime(d.started);
        char day[64];
        std::snprintf(day, sizeof day, "/%04d/%02d/%02d/", c.year, c.month, c.day);
        const std::string folder = data + day;
        if (i % 100 == 0) std::filesystem::create_directories(folder);
        const std::string path = folder + std::to_string(i) + ".kord";
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || write(fd, &d, sizeof d) != static_cast<ssize_t>(sizeof d)) return 1;
        close(fd);
    }
    std::printf("set-up: %ld descriptors written in %.1f s\n", count, secondsSince(t));

    std::atomic<bool> abort{false};
    long reports = 0;
    t = Clock::now();
    ScanResult all = scanDescriptors(data, {}, abort, [&](long) { ++reports; });
    std::printf("scan, no filter:       %7.2f s  (%ld read, %zu listed, %ld progress reports)\n",
                secondsSince(t), all.totalcount, all.records.size(), reports);

    ScanFilter text{true, "mic"};
    t = Clock::now();
    ScanResult mic = scanDescriptors(data, text, abort);
    std::printf("scan, text filter:     %7.2f s  (%zu listed)\n", secondsSince(t), mic.records.size());

    ScanFilter days{false, "", true, first + 100, first + 130};
    t = Clock::now();
    ScanResult month = scanDescriptors(data, days, abort);
    std::printf("scan, date filter:     %7.2f s  (%zu listed)\n", secondsSince(t), month.records.size());

    // The filters on a loaded list (what a re-filter without reading would cost).
    t = Clock::now();
    size_t kept = 0;
    for (const TKORD& r : all.records) kept += matchesFilter(r, text) && matchesFilter(r, days);
    std::printf("filter loaded list:    %7.3f s  (%zu kept)\n", secondsSince(t), kept);

    const char* names[] = {"Channel", "Date", "Time", "Duration", "Format", "Status"};
    double worst = 0;
    for (int c = 0; c < kColumnCount; ++c) {
        for (bool reversed : {false, true}) {
            std::vector<TKORD> rows = all.records;
            t = Clock::now();
            sortRecords(rows, static_cast<Column>(c), reversed);
            const double s = secondsSince(t);
            worst = std::max(worst, s);
            std::printf("sort %-8s %-8s   %7.3f s\n", names[c], reversed ? "reversed" : "natural", s);
        }
    }
    std::printf("slowest sort: %.3f s for %zu rows\n", worst, all.records.size());
    std::filesystem::remove_all(root);
    return 0;
}
