/*
 * Builds the benches' data folder in a fresh directory under /tmp: one empty audio file, then one
 * KORDdata record per descriptor in a per-day subfolder, each written whole in a single write.
 * removeDataFolder deletes the whole tree and ignores any failure.
 */
#include "datafolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/namedlock.h"
#include "recording/korddata.h"

namespace kord::bench {

namespace {

const char* const kNames[] = {"Studio A", "Studio B", "Lobby", "Hotline",
                              "MIC 1",    "Room mic", "Desk",  "Gate"};

}  // namespace

DataFolder writeDataFolder(long count) {
    char tmpl[] = "/tmp/kord-browser-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a folder under /tmp");
    DataFolder f;
    f.root = tmpl;
    f.data = f.root + "/Data";
    f.recordings = f.root + "/Recordings";
    setLockFolder(f.root + "/locks");
    std::filesystem::create_directories(f.recordings);
    f.first = encodeDateTime({2025, 1, 1, 0, 0, 0});
    const std::string audio = f.recordings + "/audio.wav";
    close(open(audio.c_str(), O_CREAT | O_WRONLY, 0644));
    for (long i = 0; i < count; ++i) {
        KORDdata d{};
        d.KORDdataversion = 2;
        // Day i/100 from the first plus up to six thousandths of a day; e.g. i = 250 gives 2.505
        // days, 3 January at about 12:07.
        d.started = f.first + static_cast<double>(i) / 100.0 + (i % 7) / 1000.0;  // 100 a day
        // Each lasts 60 to 3659 seconds.
        d.stopped = d.started + (60 + i % 3600) / 86400.0;
        d.status = 1 + static_cast<int32_t>(i % 4);
        d.format = i % 2 ? Codec::Mp3 : Codec::Wav;
        d.samplerate = 48000;
        setChannelName(d, std::string(kNames[i % 8]) + " " + std::to_string(i % 13));
        // Every tenth names a file that is never created.
        setFilePath(d, i % 10 == 0 ? f.recordings + "/gone.wav" : audio);
        const CalendarTime c = decodeDateTime(d.started);
        char day[64];
        std::snprintf(day, sizeof day, "/%04d/%02d/%02d/", c.year, c.month, c.day);
        const std::string folder = f.data + day;
        // A day's folder is made only at its first descriptor, a multiple of 100. The added offset
        // never pushes a descriptor into the next day, so the later 99 find the folder already
        // there.
        if (i % 100 == 0) std::filesystem::create_directories(folder);
        const std::string path = folder + std::to_string(i) + ".kord";
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        const bool ok = fd >= 0 && write(fd, &d, sizeof d) == static_cast<ssize_t>(sizeof d);
        if (fd >= 0) close(fd);
        if (!ok) throw std::runtime_error("cannot write " + path);
    }
    return f;
}

void removeDataFolder(const DataFolder& f) {
    std::error_code ec;
    std::filesystem::remove_all(f.root, ec);
}

}  // namespace kord::bench
