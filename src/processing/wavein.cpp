#include "processing/wavein.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kord {

TWavein::TWavein(const std::string& fname) {
    fstream_ = ::open(fname.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fstream_ < 0) {
        errstring_ = std::strerror(errno);
        return;
    }
    // A file shorter than the header leaves the missing fields at zero, which
    // the check below refuses.
    read(&header_, sizeof header_);
    struct stat st {};
    if (::fstat(fstream_, &st) == 0 && st.st_size > static_cast<off_t>(sizeof header_))
        audioBytes_ = static_cast<uint64_t>(st.st_size) - sizeof header_;
    const uint16_t channels = header_.Channels;
    const uint32_t rate = header_.SampleRate;
    const uint16_t bits = header_.BitsPerSample;
    pcm_.wFormatTag = WAVE_FORMAT_PCM;
    pcm_.nChannels = channels;
    pcm_.nSamplesPerSec = rate;
    pcm_.wBitsPerSample = bits;
    pcm_.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    pcm_.nAvgBytesPerSec = rate * pcm_.nBlockAlign;
    pcm_.cbSize = 0;
    if (channels == 0 || rate == 0) {
        errstring_ = "WaveIn: wrong header, channels: " + std::to_string(channels) +
                     " Sampling rate: " + std::to_string(rate);
        return;
    }
    valid_ = true;
}

TWavein::~TWavein() {
    if (fstream_ >= 0) ::close(fstream_);
}

uint32_t TWavein::read(void* buffer, uint32_t size) {
    if (fstream_ < 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        ssize_t r = ::read(fstream_, p + done, size - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint32_t>(r);
    }
    return done;
}

}  // namespace kord
