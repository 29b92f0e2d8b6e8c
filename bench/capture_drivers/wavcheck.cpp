// kord_wavcheck: checks that WAV files recorded from counting ramps are
// contiguous. For every channel of every file it skips the leading silence
// (before the source was connected) and then requires each sample to follow
// its predecessor on the ramp (k + 1, or -32767 after 32767).
//
//   kord_wavcheck file.wav ...
//
// Prints one line per file: frames, channels, ramp frames, breaks. Exit code 1
// when any channel has a break.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

struct Wav {
    uint16_t channels = 0;
    std::vector<int16_t> samples;
};

bool load(const char* path, Wav& w) {
    std::ifstream in(path, std::ios::binary);
    char hdr[12];
    if (!in.read(hdr, 12) || std::memcmp(hdr, "RIFF", 4) || std::memcmp(hdr + 8, "WAVE", 4)) return false;
    char id[4];
    uint32_t size;
    while (in.read(id, 4) && in.read(reinterpret_cast<char*>(&size), 4)) {
        if (!std::memcmp(id, "fmt ", 4)) {
            std::vector<char> f(size);
            in.read(f.data(), size);
            std::memcpy(&w.channels, f.data() + 2, 2);
        } else if (!std::memcmp(id, "data", 4)) {
            w.samples.resize(size / 2);
            in.read(reinterpret_cast<char*>(w.samples.data()),
                    static_cast<std::streamsize>(w.samples.size() * 2));
            w.samples.resize(static_cast<size_t>(in.gcount()) / 2);
            return w.channels > 0;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int bad = 0;
    for (int a = 1; a < argc; ++a) {
        Wav w;
        if (!load(argv[a], w)) {
            std::printf("%s: not a readable WAV\n", argv[a]);
            bad = 1;
            continue;
        }
        const size_t ch = w.channels, frames = w.samples.size() / ch;
        long breaks = 0;
        size_t rampFrames = frames;
        for (size_t c = 0; c < ch; ++c) {
            size_t i = 0;
            while (i < frames && w.samples[i * ch + c] == 0) ++i;
            rampFrames = std::min(rampFrames, frames - i);
            for (++i; i < frames; ++i) {
                int prev = w.samples[(i - 1) * ch + c];
                int expected = prev == 32767 ? -32767 : prev + 1;
                if (w.samples[i * ch + c] != expected) ++breaks;
            }
        }
        std::printf("%s: frames %zu channels %zu ramp-frames %zu breaks %ld\n", argv[a], frames, ch,
                    rampFrames, breaks);
        if (breaks) bad = 1;
    }
    return bad;
}
