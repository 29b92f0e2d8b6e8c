#pragma once
// Recordings as the recorder leaves them for the converter: a 16-bit PCM WAV
// with the canonical 44-byte header and a descriptor waiting for conversion;
// and the ways the tests look at the results (samples, ffprobe, the log).
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "recording/korddata.h"

namespace kord::test {

void writeWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples);
// The samples after the 44-byte header.
std::vector<int16_t> wavSamples(const std::string& path);
// A 440 Hz tone, the same on every channel.
std::vector<int16_t> tone(int rate, int channels, double seconds);

// A finished recording of `wav` (status 2) with an MP3 target.
KORDdata mp3Descriptor(const std::string& wav, int rate, const opt& o);
// A finished recording of `wav` (status 2) with a WAV target format.
KORDdata wavDescriptor(const std::string& wav, int rate, const fWaveFormat& target);
// A finished recording of `wav` (status 2) with a FLAC or Opus target and
// its options as the recorder stores them.
KORDdata fileDescriptor(const std::string& wav, int rate, Codec format, int flacLevel = 5, int opusKbps = 96);
// Writes the WAV and its descriptor (in `folder`, named `name`); returns the
// descriptor path.
std::string makeRecording(const std::string& folder, const std::string& name, const KORDdata& d, int channels,
                          double seconds);
KORDdata readDescriptor(const std::string& path);

// ffprobe's stream and format entries ("codec_name", "channels", "bit_rate",
// "duration", ...) of the file's first audio stream.
std::map<std::string, std::string> probe(const std::string& path);

// Main thread: handles posted messages until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The texts (after "; ") of the status log lines from line `from` on.
std::vector<std::string> logTexts(size_t from = 0);
bool logHas(const std::string& text, size_t from = 0);

// Sets cfg fields for a test and restores them.
class CfgScope {
public:
    CfgScope() : saved_(cfg) {}
    ~CfgScope() { cfg = saved_; }

private:
    config saved_;
};

}  // namespace kord::test
