#pragma once
// The file an export writes, in the format its name's extension says:
// ".wav" (16-bit PCM, a Broadcast WAV carrying the stretch's time
// reference), ".flac", ".mp3" or ".opus" (Opus in Ogg), through the same
// writers the converter uses, with the options the settings give them. The
// file is written under a hidden name of its own in the same folder and takes
// its name only when `finish` succeeds, so a failed or abandoned export
// leaves nothing behind and an older file of that name stands until the new
// one is whole.
//
// Threads: one user at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "export/timeline.h"

namespace kord {

class Encoder;

// "" when the extension of `path` names a format an export writes, else the
// reason ("unknown format .ogg: use .wav, .flac, .mp3 or .opus").
std::string exportFormatProblem(const std::string& path);

struct ExportFileOptions {
    opt mp3;
    flacopusopt flacopus;
    std::string description;  // the channel's name, in a WAV's broadcast chunk
    // The first frame: its local date ("yyyy-mm-dd") and time ("hh:mm:ss"),
    // and its position in frames since that midnight at the rate `begin` gets.
    std::string date, time;
    uint64_t timeReference = 0;
};

class ExportFile : public FrameSink {
public:
    ExportFile(std::string path, ExportFileOptions options);
    ~ExportFile() override;
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // Throw std::runtime_error naming the file and the reason.
    void begin(int rate, int channels) override;
    void write(const int16_t* frames, int count) override;
    // Completes the file, forces it to disk and gives it its name.
    void finish();

private:
    [[noreturn]] void fail(const std::string& why) const;

    std::string path_, temp_;
    ExportFileOptions options_;
    std::unique_ptr<Encoder> encoder_;
    int channels_ = 0;
    bool finished_ = false;
};

}  // namespace kord
