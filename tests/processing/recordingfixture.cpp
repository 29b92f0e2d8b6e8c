/*
 * Builds test recordings: a 440 Hz 16-bit PCM WAV written with a filled TWaveHeader, plus a
 * KORDdata descriptor that points at it and waits for conversion. Descriptors share one finished
 * base and differ only in their target format and options. Results are read back as raw samples
 * after the header, as ffprobe fields, or as status-log texts. pumpUntil and logTexts both drain
 * the main dispatcher, so checks see messages posted by background work.
 */
#include "recordingfixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "processing/wavein.h"
#include "recording/kordfile.h"
#include "testsupport.h"

namespace kord::test {

// The header is written as raw struct bytes; wavSamples skips exactly 44 bytes to match it.
void writeWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
    TWaveHeader h{};
    std::memcpy(h.Marker1, "RIFF", 4);
    std::memcpy(h.Marker2, "WAVE", 4);
    std::memcpy(h.Marker3, "fmt ", 4);
    std::memcpy(h.Marker4, "data", 4);
    // 16 is the size of the PCM fmt chunk.
    h.Fixed1 = 16;
    h.FormatTag = WAVE_FORMAT_PCM;
    h.Channels = static_cast<uint16_t>(channels);
    h.SampleRate = static_cast<uint32_t>(rate);
    // Two bytes per 16-bit sample times the channels: stereo gives 4, and at 8000 Hz
    // BytesPerSecond comes to 32000.
    h.BytesPerSample = static_cast<uint16_t>(2 * channels);
    h.BytesPerSecond = static_cast<uint32_t>(rate) * h.BytesPerSample;
    h.BitsPerSample = 16;
    // `samples` is interleaved and counts every channel.
    h.DataBytes = static_cast<uint32_t>(samples.size() * 2);
    // The RIFF size leaves out the 8 bytes of "RIFF" and itself: 0.3 s mono at 8000 Hz gives 2400
    // samples, DataBytes 4800 and BytesFollowing 4836.
    h.BytesFollowing = 36 + h.DataBytes;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

std::vector<int16_t> wavSamples(const std::string& path) {
    auto bytes = readFile(path);
    // A file shorter than the header yields no samples.
    if (bytes.size() < 44) return {};
    // An odd trailing byte is dropped by the division.
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

std::vector<int16_t> tone(int rate, int channels, double seconds) {
    // Frames are rate × seconds truncated toward zero, then times the channels.
    std::vector<int16_t> v(static_cast<size_t>(rate * seconds) * static_cast<size_t>(channels));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * double(i / channels) / rate));
    return v;
}

namespace {
// The common base: version 2, a fixed start with stop equal to start, peak 12000 and finished
// status.
KORDdata finished(const std::string& wav, int rate) {
    KORDdata d{};
    d.KORDdataversion = 2;
    d.started = encodeDateTime({2024, 5, 1, 10, 0, 0, 0});
    d.stopped = d.started;
    d.peakvalue = 12000;
    d.status = kStatusFinished;
    d.samplerate = rate;
    setChannelName(d, "Channel1");
    setFilePath(d, wav);
    return d;
}
}  // namespace

KORDdata mp3Descriptor(const std::string& wav, int rate, const opt& o) {
    KORDdata d = finished(wav, rate);
    d.format = Codec::Mp3;
    d.mp3mode = o.mp3mode;
    d.vbrmax = o.vbrmax;
    d.bitrate = o.bitrate;
    d.avgbitrate = o.avgbitrate;
    d.vbrquality = o.vbrquality;
    // The bool is stored as 0 or 1.
    d.mp3crc = o.mp3crc ? 1 : 0;
    return d;
}

KORDdata wavDescriptor(const std::string& wav, int rate, const fWaveFormat& target) {
    KORDdata d = finished(wav, rate);
    d.format = Codec::Wav;
    d.waveformat = target;
    return d;
}

KORDdata fileDescriptor(const std::string& wav, int rate, Codec format, int flacLevel, int opusKbps) {
    KORDdata d = finished(wav, rate);
    d.format = format;
    setFlacOpusOptions(d, format, flacLevel, opusKbps);
    return d;
}

std::string makeRecording(const std::string& folder, const std::string& name, const KORDdata& d, int channels,
                          double seconds) {
    // The WAV goes to the path stored in the descriptor at the descriptor's rate, so `d` must
    // carry both.
    writeWav(filePath(d), d.samplerate, channels, tone(d.samplerate, channels, seconds));
    std::string kord = folder + "/" + name + ".kord";
    writekordfile(kord, d);
    return kord;
}

KORDdata readDescriptor(const std::string& path) {
    // Starts zeroed; readkordfile's result is not checked.
    KORDdata d{};
    readkordfile(path, d);
    return d;
}

std::map<std::string, std::string> probe(const std::string& path) {
    // The path is wrapped in single quotes for the shell, and ffprobe's errors are discarded.
    std::string cmd =
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,codec_tag,channels,sample_rate,bit_rate:format=duration,bit_rate "
        "-of default=noprint_wrappers=1 '" +
        path + "' 2>/dev/null";
    std::map<std::string, std::string> out;
    // pclose is the deleter, so the pipe is closed on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    // If the command cannot be started, the map is empty.
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p.get())) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        auto eq = s.find('=');
        if (eq == std::string::npos) continue;
        // A format entry of the same name as a stream entry is kept apart.
        std::string key = s.substr(0, eq);
        // Stream entries come first: the stream's bit_rate keeps its name and the format's becomes
        // "format_bit_rate", while duration, which only the format gives, stays "duration".
        if (out.count(key)) key = "format_" + key;
        out[key] = s.substr(eq + 1);
    }
    return out;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The deadline is checked only while `done` is false, so a condition that holds at the
        // deadline still counts.
        if (std::chrono::steady_clock::now() > end) return false;
        // Each round waits at most 20 ms for messages, so `done` is checked again about every 20
        // ms.
        dispatcher().waitAndProcess(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> logTexts(size_t from) {
    // Handles pending messages first, so lines posted by other threads are already in the log.
    dispatcher().processMessages();
    std::vector<std::string> out;
    const auto& all = statusLog().lines();
    for (size_t i = from; i < all.size(); ++i) {
        auto at = all[i].find("; ");
        // Lines without "; " are kept whole.
        out.push_back(at == std::string::npos ? all[i] : all[i].substr(at + 2));
    }
    return out;
}

bool logHas(const std::string& text, size_t from) {
    // Exact match on the whole text, not a prefix.
    for (const auto& t : logTexts(from))
        if (t == text) return true;
    return false;
}

}  // namespace kord::test
