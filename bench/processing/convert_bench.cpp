// Converts one long 44100 Hz mono recording into MP3 (CBR 128 kbit/s) through
// TConverter, the way the compression worker does, and encodes the same WAV
// with the lame command line at the same settings. Prints wall and CPU time of
// both, their ratio, and the output sizes.
//
//   kord_convert_bench [minutes, default 60] [work folder, default /tmp]
//
// The converter's other goal, that a conversion running beside a full
// recorder (64 channels from the signal card) loses no captured block, is
// measured with the recorder itself once it can run here.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/dispatcher.h"
#include "platform/waveformat.h"
#include "processing/converter.h"
#include "recording/acmwriter.h"
#include "recording/kordfile.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Two drifting tones under a little noise: speech-band content the encoder has
// to work for, not silence.
void writeRecording(const std::string& path, int minutes) {
    const uint32_t frames = static_cast<uint32_t>(kRate) * 60u * static_cast<uint32_t>(minutes);
    // Written the way the recorder writes its files.
    fWaveFormat dest{};
    pcmformat(kRate, 1, 16, dest);
    TACMWriter out(pcmformat(kRate, 1, 16), dest);
    out.StartRecord(path);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> block(kRate);
    double p1 = 0, p2 = 0;
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = std::min<uint32_t>(kRate, frames - done);
        for (uint32_t i = 0; i < n; ++i) {
            double t = double(done + i) / kRate;
            p1 += 2 * M_PI * (300 + 200 * std::sin(t * 0.7)) / kRate;
            p2 += 2 * M_PI * (1800 + 900 * std::sin(t * 0.23)) / kRate;
            block[i] =
                static_cast<int16_t>(std::lround(7000 * std::sin(p1) + 2500 * std::sin(p2) + noise(rng)));
        }
        out.Write(block.data(), n * 2);
        done += n;
    }
    out.StopRecord();
}

struct Run {
    double wall = 0, cpu = 0;
    uintmax_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string root = argc > 2 ? argv[2] : "/tmp";
    const std::string work = root + "/kord-convert-bench-" + std::to_string(getpid());
    fs::create_directories(work);
    const std::string wav = work + "/hour.wav";
    std::printf("recording: %d min, %d Hz mono, 16 bit\n", minutes, kRate);
    writeRecording(wav, minutes);
    std::printf("WAV: %.1f MB\n", double(fs::file_size(wav)) / 1e6);

    // The lame command line, same rate, mode, bit rate and algorithm quality.
    Run lame;
    {
        const std::string cmd = "lame --quiet --cbr -b 128 -m m -q 5 '" + wav + "' '" + work + "/lame.mp3'";
        double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "lame failed\n");
            return 1;
        }
        lame.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        lame.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
        lame.bytes = fs::file_size(work + "/lame.mp3");
    }

    // The converter, as the compression worker runs it.
    Run conv;
    {
        cfg.samplerate = 5;  // 44100 Hz: index 5 is 128 kbit/s
        cfg.normalize = false;
        // The converter works only on descriptors of the data folder and audio
        // of the recording folders: both are the work folder here.
        cfg.datapath = work;
        cfg.outpath = work;
        KORDdata d{};
        d.KORDdataversion = 2;
        d.status = kStatusFinished;
        d.format = Codec::Mp3;
        d.samplerate = kRate;
        d.peakvalue = 12000;
        d.mp3mode = 0;
        d.bitrate = 5;
        d.mp3crc = 0;
        setFilePath(d, wav);
        const std::string kord = work + "/hour.kord";
        writekordfile(kord, d);
        TConverter converter;
        double cpu0 = cpuSeconds(RUSAGE_THREAD);
        auto t0 = std::chrono::steady_clock::now();
        bool ok = converter.compress(kord);
        conv.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        conv.cpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
        dispatcher().processMessages();
        if (!ok) {
            std::fprintf(stderr, "conversion failed: %s\n", converter.errorstring().c_str());
            return 1;
        }
        conv.bytes = fs::file_size(converter.fpath());
    }

    std::printf("%-12s %10s %10s %12s %10s\n", "", "wall s", "cpu s", "x realtime", "MP3 MB");
    auto row = [&](const char* name, const Run& r) {
        std::printf("%-12s %10.2f %10.2f %12.1f %10.2f\n", name, r.wall, r.cpu, minutes * 60.0 / r.wall,
                    double(r.bytes) / 1e6);
    };
    row("TConverter", conv);
    row("lame CLI", lame);
    std::printf("ratio TConverter / lame: wall %.2f, cpu %.2f\n", conv.wall / lame.wall, conv.cpu / lame.cpu);
    fs::remove_all(work);
    return 0;
}
