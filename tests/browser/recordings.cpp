/*
 * Makes test recordings the way the recorder leaves them. toneSamples builds an interleaved 16-bit
 * sine. writeWavFile wraps it in a 44-byte PCM WAV header. RecordingsFolder::add writes that audio
 * into the recording folder, or converts it to MP3 through ffmpeg, then writes a kord descriptor
 * pointing at it under a year/month/day folder of the data folder. Audio and descriptor share one
 * timestamp name, and a per-folder serial number keeps two adds with the same start time apart.
 * lastAudio holds the audio path of the latest add.
 */
#include "recordings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/paths.h"
#include "process.h"
#include "recording/kordfile.h"

namespace kord::test {

std::vector<int16_t> toneSamples(int rate, int channels, double seconds, double hz, int amplitude) {
    // The frame count is rate*seconds, truncated, then times channels: 8000 Hz, 1.5 s and 2
    // channels give 12000 frames, or 24000 samples.
    std::vector<int16_t> v(static_cast<size_t>(rate * seconds) * static_cast<size_t>(channels));
    // i / channels is integer division, so every channel of a frame gets the same phase and a
    // stereo tone has identical left and right samples.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * double(i / channels) / rate));
    return v;
}

void writeWavFile(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
    // The field writers copy the value's bytes in host order; WAV fields are little-endian, so the
    // header is right only on a little-endian host.
    auto put32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per 16-bit sample; the RIFF size 36 + data counts everything after the first eight
    // bytes of the 44-byte header.
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    put32(o, 36 + data);
    o.write("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes with format 1 (PCM): byte rate = rate*channels*2 and block align =
    // channels*2, so 8000 Hz stereo gives 32000 and 4.
    put32(o, 16);
    put16(o, 1);
    put16(o, static_cast<uint16_t>(channels));
    put32(o, static_cast<uint32_t>(rate));
    put32(o, static_cast<uint32_t>(rate * channels * 2));
    put16(o, static_cast<uint16_t>(channels * 2));
    put16(o, 16);
    o.write("data", 4);
    put32(o, data);
    o.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

// Error codes are ignored, so folders that already exist are not an error.
RecordingsFolder::RecordingsFolder() : base_(baseFolder()) {
    std::error_code ec;
    makeFolders(datapath(), ec);
    makeFolders(recpath(), ec);
}

std::string RecordingsFolder::add(const RecordingSpec& s) {
    const int rate = 8000;
    char stamp[64];
    // The ++serial_ suffix makes the name unique even when two specs start in the same second.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d-%d", s.started.year, s.started.month,
                  s.started.day, s.started.hour, s.started.minute, s.started.second, ++serial_);
    const std::string wav = recpath() + "/" + stamp + ".wav";
    writeWavFile(wav, rate, s.channels, toneSamples(rate, s.channels, s.seconds, s.hz));
    std::string audio = wav;
    if (s.format == Codec::Mp3) {
        audio = recpath() + "/" + stamp + ".mp3";
        // A non-zero exit throws, and the WAV stays on disk in that case.
        if (run({"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-codec:a", "libmp3lame", "-b:a", "64k",
                 audio}) != 0)
            throw std::runtime_error("ffmpeg could not make " + audio);
        // Once the MP3 exists, the WAV is deleted so only the MP3 sits in the recording folder.
        std::remove(wav.c_str());
    }
    lastAudio = audio;

    KORDdata d{};
    d.KORDdataversion = 2;
    d.started = encodeDateTime(s.started);
    // The stop time is the start plus the tone's length in milliseconds: 2.5 s gives 2500 ms.
    d.stopped = addMilliseconds(d.started, static_cast<int64_t>(s.seconds * 1000));
    // 12000 is the default amplitude toneSamples is called with, so the descriptor's peak matches
    // the audio.
    d.peakvalue = 12000;
    d.status = s.status;
    d.format = s.format;
    d.samplerate = rate;
    setChannelName(d, s.channel);
    setFilePath(d, audio);
    char day[32];
    // This gives "/YYYY/MM/DD/", zero-padded, the same date fields that begin the stamp.
    std::snprintf(day, sizeof day, "/%04d/%02d/%02d/", s.started.year, s.started.month, s.started.day);
    std::error_code ec;
    makeFolders(datapath() + day, ec);
    const std::string desc = datapath() + day + stamp + ".kord";
    // The audio is already written when this throws.
    if (!writekordfile(desc, d)) throw std::runtime_error("cannot write " + desc);
    return desc;
}

}  // namespace kord::test
