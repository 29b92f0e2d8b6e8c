/*
 * Implements the test helpers. Scoped objects make a temporary folder, redirect XDG_DATA_HOME and
 * the lock folder, or install a manual clock, and each undoes its change in its destructor. There
 * are also plain binary file read and write helpers, a lenient WAV chunk reader, and a drain of
 * the main message queue.
 */
#include "testsupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/namedlock.h"
#include "platform/postqueue.h"

namespace kord::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kordtest-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in the string's own buffer, so afterwards tmpl holds the created
    // folder's path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, for example when the folder is
    // already gone.
    std::filesystem::remove_all(path_, ec);
}

AppDataSandbox::AppDataSandbox() {
    if (const char* x = std::getenv("XDG_DATA_HOME")) {
        hadXdg_ = true;
        oldXdg_ = x;
    }
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setLockFolder(dir_.path() + "/locks");
}

AppDataSandbox::~AppDataSandbox() {
    if (hadXdg_)
        setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    // Pairs with the constructor's setLockFolder by setting the lock folder back to an empty
    // string.
    setLockFolder("");
}

SimulatedTime::SimulatedTime(const CalendarTime& start) {
    clock_.setLocal(start);
    setClock(&clock_);
}

SimulatedTime::~SimulatedTime() { setClock(nullptr); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string& path, const std::string& text) {
    // Missing parent folders are created first, so a path in a new subfolder can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

WavContent readWav(const std::string& path) {
    WavContent w;
    auto b = readFile(path);
    // The header needs at least 12 bytes: "RIFF", a 4-byte size, then "WAVE". Anything shorter or
    // different returns w with ok false.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0)
        return w;
    std::memcpy(&w.riffSize, &b[4], 4);
    size_t pos = 12;
    // Each chunk is a 4-byte id and a 4-byte size followed by its body. The loop stops when a full
    // chunk header no longer fits.
    while (pos + 8 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, &b[pos + 4], 4);
        const uint8_t* body = &b[pos + 8];
        // avail clips the declared size to the bytes actually present, so a truncated file yields
        // what it holds. dataSize still keeps the declared size.
        size_t avail = std::min<size_t>(size, b.size() - pos - 8);
        if (std::memcmp(&b[pos], "fmt ", 4) == 0) w.fmt.assign(body, body + avail);
        if (std::memcmp(&b[pos], "data", 4) == 0) {
            w.dataSize = size;
            w.samples.resize(avail / 2);
            std::memcpy(w.samples.data(), body, w.samples.size() * 2);
            // ok is set only when a "fmt " chunk came before "data". A data chunk with no format
            // returns ok false.
            w.ok = !w.fmt.empty();
            return w;
        }
        // Chunk bodies are padded to an even length. For example, size 3 moves pos on by 8 + 3 + 1
        // = 12.
        pos += 8 + size + (size & 1);
    }
    return w;
}

std::vector<Message> drainMainQueue() {
    std::vector<Message> out;
    Message m;
    while (mainQueue().take(m)) out.push_back(std::move(m));
    return out;
}

}  // namespace kord::test
