// Converts one hour of 44.1 kHz mono 16-bit audio into each codec through
// TACMWriter (the way the compression worker does: 8192-byte reads handed to
// the writer) and runs the same conversion with the ffmpeg command line, then
// prints both times and their ratio.
//
// Usage: codecs_bench [seconds of audio, default 3600] [work folder, default $TMPDIR]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "recording/acmwriter.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// Both the generated source and every conversion's input format use this rate; main also
// multiplies the audio seconds by it to get the frame count.
constexpr int kRate = 44100;

// Turns a steady-clock interval into seconds as a double, as the results table prints them.
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A sine sweep with a little noise: codecs get work that is not all silence.
void makeSource(const std::string& path, long frames) {
    // Input and output are the same 44.1 kHz mono 16-bit PCM, so the source is a plain WAV that
    // each target then reads back.
    TACMWriter w(pcmformat(kRate, 1, 16), [] {
        fWaveFormat f;
        pcmformat(kRate, 1, 16, f);
        return f;
    }());
    w.StartRecord(path);
    std::vector<int16_t> block(4096);
    // A linear congruential generator with a fixed seed, so every run gets the same source; noise
    // >> 24 lies in 0..255, and minus 128 gives -128..127, so a peak of 12000 + 127 stays inside
    // int16.
    uint32_t noise = 12345;
    double phase = 0;
    for (long at = 0; at < frames; at += static_cast<long>(block.size())) {
        // The last block may be short: 10000 frames make blocks of 4096, 4096 and 1808.
        const size_t n = static_cast<size_t>(std::min<long>(frames - at, static_cast<long>(block.size())));
        for (size_t i = 0; i < n; ++i) {
            // The pitch sweeps between 200 and 2000 Hz over a 7-second period; at frame 0 the sine
            // is 0, so f = 200 + 900 = 1100 Hz.
            const double f =
                200 + 1800 * (0.5 + 0.5 * std::sin(2 * M_PI * (at + static_cast<long>(i)) / (kRate * 7.0)));
            // Accumulating the phase keeps the wave continuous while the frequency changes.
            phase += 2 * M_PI * f / kRate;
            noise = noise * 1664525 + 1013904223;
            block[i] = static_cast<int16_t>(12000 * std::sin(phase) + static_cast<int>(noise >> 24) - 128);
        }
        // The size is in bytes: mono 16-bit is two bytes per frame.
        w.Write(block.data(), static_cast<uint32_t>(n * 2));
    }
    w.StopRecord();
}

double convertWithWriter(const std::string& in, const std::string& out, const fWaveFormat& dest) {
    // The clock starts before the file is opened and stops after StopRecord, so opening and
    // finishing the output are counted too.
    const auto start = std::chrono::steady_clock::now();
    FILE* f = std::fopen(in.c_str(), "rb");
    // Skips a 44-byte header, the size of a minimal PCM WAV header, so that only samples reach the
    // writer.
    if (!f || std::fseek(f, 44, SEEK_SET) != 0) {
        std::perror(in.c_str());
        std::exit(1);
    }
    TACMWriter w(pcmformat(kRate, 1, 16), dest);
    w.StartRecord(out);
    // The loop stops when fread returns 0; the last read may be shorter than 8192 bytes.
    std::vector<uint8_t> buffer(8192);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
        w.Write(buffer.data(), static_cast<uint32_t>(n));
    w.StopRecord();
    std::fclose(f);
    return seconds(std::chrono::steady_clock::now() - start);
}

double convertWithFfmpeg(const std::string& in, const std::string& out, const std::string& options) {
    // The paths are single-quoted for the shell, while the options stay unquoted so they split
    // into separate arguments.
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + in + "' " + options + " '" + out + "'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        // NAN makes the ffmpeg time and the ratio print as nan, and the benchmark goes on with the
        // next target.
        return NAN;
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

struct Target {
    std::string name;
    fWaveFormat format;
    std::string ffmpegOptions;
};

// Matches each format tag to an ffmpeg encoder at the target rate; an unknown tag gives no codec
// or rate options at all.
std::string ffmpegOptions(const fWaveFormat& f) {
    std::string rate = " -ar " + std::to_string(f.fx.nSamplesPerSec);
    switch (f.fx.wFormatTag) {
        case WAVE_FORMAT_PCM:
            // 8-bit WAV PCM is unsigned, 16-bit is signed little-endian.
            return (f.fx.wBitsPerSample == 8 ? "-c:a pcm_u8" : "-c:a pcm_s16le") + rate;
        case WAVE_FORMAT_ALAW:
            return "-c:a pcm_alaw" + rate;
        case WAVE_FORMAT_MULAW:
            return "-c:a pcm_mulaw" + rate;
        case WAVE_FORMAT_IMA_ADPCM:
            // The ADPCM block size is passed on so that ffmpeg's blocks match the suggested
            // nBlockAlign.
            return "-c:a adpcm_ima_wav -block_size " + std::to_string(f.fx.nBlockAlign) + rate;
        case WAVE_FORMAT_ADPCM:
            return "-c:a adpcm_ms -block_size " + std::to_string(f.fx.nBlockAlign) + rate;
        case WAVE_FORMAT_GSM610:
            return "-c:a libgsm_ms" + rate;
    }
    return "";
}

// The format each codec suggests for the source, plus PCM that resamples.
std::vector<Target> targets() {
    std::vector<Target> list;
    const WAVEFORMATEX source = pcmformat(kRate, 1, 16);
    codecs::driverEnum([&](codecs::DriverId id) {
        codecs::HDriver h = nullptr;
        // A driver that fails to open adds no targets.
        if (codecs::driverOpen(id, h) != codecs::Result::ok) return true;
        codecs::formatTagEnum(h, [&](const codecs::FormatTagDetails& tag) {
            Target t{tag.name, {}, {}};
            // Tags for which the codec suggests no format for this source are left out.
            if (codecs::formatSuggest(h, source, tag.formatTag, codecs::bytesOf(t.format)) != codecs::Result::ok)
                return true;
            std::string details;
            codecs::formatDetails(codecs::bytesOf(t.format), details);
            t.name += ", " + details;
            t.ffmpegOptions = ffmpegOptions(t.format);
            list.push_back(t);
            return true;
        });
        codecs::driverClose(h);
        return true;
    });
    // Two PCM targets make the writer resample and, in the 8-bit case, reduce bit depth.
    for (auto [rate, bits] : {std::pair{22050, 16}, std::pair{8000, 8}}) {
        Target t;
        pcmformat(rate, 1, bits, t.format);
        std::string details;
        codecs::formatDetails(codecs::bytesOf(t.format), details);
        t.name = "PCM, " + details;
        t.ffmpegOptions = ffmpegOptions(t.format);
        list.push_back(t);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const long audioSeconds = argc > 1 ? std::atol(argv[1]) : 3600;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    // mkdtemp overwrites the trailing XXXXXX in place, which is why it gets the string's own
    // writable buffer.
    std::string tmpl = (base / "kord-acmbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const std::string source = (dir / "source.wav").string();
    std::printf("Making %ld s of 44.1 kHz mono 16-bit PCM...\n", audioSeconds);
    // With the default 3600 s this is 158,760,000 frames, about 317.5 MB of samples.
    makeSource(source, audioSeconds * kRate);

    std::printf("\n%-36s %12s %12s %12s %10s\n", "format", "TACMWriter s", "ffmpeg s", "ours/ffmpeg",
                "x realtime");
    for (const Target& t : targets()) {
        // Both outputs reuse the same names and are removed after each run, so the disk holds only
        // one of them at a time.
        const std::string ours = (dir / "ours.wav").string(), theirs = (dir / "ffmpeg.wav").string();
        const double a = convertWithWriter(source, ours, t.format);
        fs::remove(ours);
        const double b = convertWithFfmpeg(source, theirs, t.ffmpegOptions);
        fs::remove(theirs);
        // The ratio is above 1 when TACMWriter is slower; the last column is audio seconds per
        // second of TACMWriter time, so an hour converted in 12 s prints 300.
        std::printf("%-36s %12.2f %12.2f %12.2f %10.0f\n", t.name.c_str(), a, b, a / b, audioSeconds / a);
        std::fflush(stdout);
    }
    // Removes the source along with the folder.
    fs::remove_all(dir);
    return 0;
}
