// How the recordings browser copes with a large data folder: N descriptors
// (default 100,000) filed by day, a tenth of them with the audio missing
// (see datafolder.h).
// Times a plain walk of the folder reading every descriptor (the floor of any
// scan), the scan (on the browser's worker), the filters (a scan with them,
// and applied to a loaded list) and a sort by every column (on the window's
// thread, where it must stay well under a second).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/scan.h"
#include "browser/sorting.h"
#include "datafolder.h"

using namespace kord;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    auto t = Clock::now();
    const bench::DataFolder folder = bench::writeDataFolder(count);
    const std::string data = folder.data;
    const TDateTime first = folder.first;
    std::printf("set-up: %ld descriptors written in %.1f s\n", count, secondsSince(t));

    // The floor of any scan: walk the folder and read each descriptor whole.
    t = Clock::now();
    long plainRead = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
        if (e.path().extension() != ".kord") continue;
        char record[1372];
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        plainRead += ::read(fd, record, sizeof record) > 0;
        ::close(fd);
    }
    const double plain = secondsSince(t);
    std::printf("walk and read:         %7.2f s  (%ld read)\n", plain, plainRead);

    std::atomic<bool> abort{false};
    long reports = 0;
    t = Clock::now();
    ScanResult all = scanDescriptors(data, {}, abort, [&](long) { ++reports; });
    const double scan = secondsSince(t);
    std::printf("scan, no filter:       %7.2f s  (%ld read, %zu listed, %ld progress reports; %.2fx the walk)\n",
                scan, all.totalcount, all.records.size(), reports, scan / std::max(plain, 1e-9));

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
    bench::removeDataFolder(folder);
    return 0;
}
