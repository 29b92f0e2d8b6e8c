#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/postqueue.h"

namespace kord::test {

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points XDG_DATA_HOME (and so the base folder) at a temporary folder for the
// object's lifetime, and the descriptor locks at a folder inside it.
class AppDataSandbox {
public:
    AppDataSandbox();
    ~AppDataSandbox();
    const std::string& root() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string oldXdg_;
    bool hadXdg_ = false;
};

// Installs a manual clock at a local calendar time for the object's lifetime.
class SimulatedTime {
public:
    explicit SimulatedTime(const CalendarTime& start);
    ~SimulatedTime();
    ManualClock& clock() { return clock_; }
    void advanceMs(int64_t ms) { clock_.advance(std::chrono::milliseconds(ms)); }

private:
    ManualClock clock_;
};

std::vector<uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
// The "fmt " bytes and the 16-bit samples of the "data" chunk of a WAV file
// (empty when the file is not a readable RIFF WAVE).
struct WavContent {
    std::vector<uint8_t> fmt;
    std::vector<int16_t> samples;
    uint32_t riffSize = 0, dataSize = 0;
    bool ok = false;
};
WavContent readWav(const std::string& path);

// Drops every message waiting on the main queue; returns them.
std::vector<Message> drainMainQueue();

}  // namespace kord::test
