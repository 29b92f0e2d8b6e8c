// Makes the archive export_bench.sh exports from: HOURS hours of one channel
// ("Bench") as contiguous 1-minute 16-bit mono WAV files at RATE, each with a
// broadcast extension chunk carrying its time reference, and a descriptor per
// file in BASE/Data, as the recorder leaves them; and BASE/concat.txt, the
// same files as a list for FFmpeg's concat demuxer.
//
//   kord_export_bench_data BASE [HOURS [RATE]]
//
// The recording starts at 2026-03-05 00:00:00 local time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "recording/kordfile.h"

namespace {

void put(std::ofstream& o, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.put(static_cast<char>(v >> (8 * i)));
}

void writeBwf(const std::string& path, int rate, uint64_t timeReference, const std::vector<int16_t>& samples) {
    std::ofstream o(path, std::ios::binary);
    const auto data = static_cast<uint32_t>(samples.size() * 2);
    constexpr uint32_t kBext = 602;
    o.write("RIFF", 4);
    put(o, 4 + 24 + 8 + kBext + 8 + data, 4);
    o.write("WAVEfmt ", 8);
    put(o, 16, 4);
    put(o, 1, 2);
    put(o, 1, 2);
    put(o, static_cast<uint32_t>(rate), 4);
    put(o, static_cast<uint32_t>(rate * 2), 4);
    put(o, 2, 2);
    put(o, 16, 2);
    o.write("bext", 4);
    put(o, kBext, 4);
    std::vector<char> bext(kBext, 0);
    std::memcpy(bext.data() + 256, "KORD bench", 10);                              // originator
    std::memcpy(&bext[338], &timeReference, 8);                                  // TimeReferenceLow/High
    o.write(bext.data(), kBext);
    o.write("data", 4);
    put(o, data, 4);
    o.write(reinterpret_cast<const char*>(samples.data()), data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kord_export_bench_data BASE [HOURS [RATE]]\n");
        return 2;
    }
    const std::string base = argv[1];
    const double hours = argc > 2 ? std::atof(argv[2]) : 24;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 44100;
    const std::string rec = base + "/Recordings", data = base + "/Data/2026/03/05";
    std::filesystem::create_directories(rec);
    std::filesystem::create_directories(data);
    std::ofstream list(base + "/concat.txt");
    const int files = static_cast<int>(hours * 60 + 0.5);
    const int64_t perFile = 60LL * rate;
    const kord::TDateTime start = kord::encodeDateTime({2026, 3, 5, 0, 0, 0});
    std::vector<int16_t> s(static_cast<size_t>(perFile));
    for (int f = 0; f < files; ++f) {
        const int64_t first = f * perFile;
        for (int64_t i = 0; i < perFile; ++i)
            s[static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<uint16_t>((first + i) * 3 + 1));
        char name[32];
        std::snprintf(name, sizeof name, "%04d", f);
        const std::string wav = rec + "/Bench-" + name + ".wav";
        writeBwf(wav, rate, static_cast<uint64_t>(first), s);
        list << "file '" << wav << "'\n";
        kord::KORDdata d{};
        d.KORDdataversion = 2;
        d.started = start + static_cast<double>(first) / rate / 86400.0;
        d.stopped = start + static_cast<double>(first + perFile) / rate / 86400.0;
        d.status = kord::kStatusFinal;
        d.format = kord::Codec::Wav;
        d.samplerate = rate;
        kord::setChannelName(d, "Bench");
        kord::setFilePath(d, wav);
        if (!kord::writekordfile(data + "/Bench-" + name + ".kord", d)) return 1;
    }
    std::printf("%d files of 60 s at %d Hz in %s\n", files, rate, rec.c_str());
    return 0;
}
