#pragma once
// A data folder filled with real recordings for the browser's tests: a tone
// in a 16-bit WAV (or that WAV made into an MP3 by ffmpeg) in the recording
// folder, and its descriptor filed by date under the data folder, as the
// recorder leaves them.
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "recording/korddata.h"
#include "testsupport.h"

namespace kord::test {

struct RecordingSpec {
    std::string channel;
    CalendarTime started;
    double seconds = 1;
    int status = kStatusFinal;
    Codec format = Codec::Wav;
    double hz = 1000;
    int channels = 1;
};

class RecordingsFolder {
public:
    RecordingsFolder();
    std::string datapath() const { return base_ + "Data"; }
    std::string recpath() const { return base_ + "Recordings"; }
    const std::string& base() const { return base_; }
    // Writes the audio and the descriptor; returns the descriptor's path.
    std::string add(const RecordingSpec& s);
    // The descriptor path and audio path of the last add().
    std::string lastAudio;

private:
    AppDataSandbox sandbox_;
    std::string base_;
    int serial_ = 0;
};

// A mono or stereo 16-bit tone of `hz`.
std::vector<int16_t> toneSamples(int rate, int channels, double seconds, double hz, int amplitude = 12000);
void writeWavFile(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples);

}  // namespace kord::test
