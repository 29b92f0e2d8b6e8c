/*
 * Opens a WAV file for reading and writing without following a symbolic link, reads the fixed
 * header, finds where the "data" chunk's audio starts and leaves the file offset there for read.
 * It fills a PCM format description from the header and sets valid_ only when channels and rate
 * are non-zero; otherwise errstring_ says why.
 */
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
    const int64_t size = ::fstat(fstream_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    int64_t dataStart = sizeof header_;
    if (std::memcmp(header_.Marker4, "data", 4) != 0) {
        // Chunks between "fmt " and "data" (the recorder's "JUNK" that puts
        // the audio where it can be written directly) are stepped over.
        int64_t at = 20 + static_cast<int64_t>(header_.Fixed1) + (header_.Fixed1 & 1);
        dataStart = size;  // no "data" chunk: no audio
        while (at + 8 <= size) {
            uint8_t head[8];
            if (::pread(fstream_, head, 8, at) != 8) break;
            const uint32_t n = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
            if (std::memcmp(head, "data", 4) == 0) {
                dataStart = at + 8;
                std::memcpy(header_.Marker4, head, 8);
                break;
            }
            // The chunk length is little-endian, and each chunk is skipped by its 8 header bytes
            // plus its length padded to even, so a chunk of 27 bytes moves at by 36.
            at += 8 + static_cast<int64_t>(n) + (n & 1);
        }
        ::lseek(fstream_, dataStart, SEEK_SET);
    }
    if (size > dataStart) audioBytes_ = static_cast<uint64_t>(size - dataStart);
    const uint16_t channels = header_.Channels;
    const uint32_t rate = header_.SampleRate;
    const uint16_t bits = header_.BitsPerSample;
    pcm_.wFormatTag = WAVE_FORMAT_PCM;
    pcm_.nChannels = channels;
    pcm_.nSamplesPerSec = rate;
    pcm_.wBitsPerSample = bits;
    // For example, 2 channels of 16 bits give a block of 4 bytes, and at 44100 Hz the byte rate is
    // 176400.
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
