/*
 * Completes recordings whose descriptors still say they are recording after an interrupted run.
 * recentDescriptors gathers ".kord" files from the two latest day folders of the year/month/day
 * tree; planRecovery bundles them with the recording folders and the normalize setting, and
 * UnfinishedRecordings works through them on its own thread. For each, finishUnfinished checks the
 * descriptor record and opens its WAV only inside the recording folders; recoverAudio sets the
 * RIFF and data sizes from the file's length and measures the peak, and the finished recording is
 * posted with its duration.
 */
#include "recording/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/paths.h"
#include "platform/postqueue.h"
#include "platform/safepath.h"
#include "recording/finished.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"

namespace kord {

namespace fs = std::filesystem;

namespace {

// Exactly `digits` ASCII digits: "2024" is a year, "24" is not.
bool isNumber(const std::string& s, size_t digits) {
    return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The numbered subfolders of `dir` (year, month or day), in order.
std::vector<std::string> numbered(const fs::path& dir, size_t digits) {
    // symlink_status leaves out links to folders; sorting zero-padded names puts them in date
    // order. An iteration error ends the listing with what was gathered so far.
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (isNumber(n, digits) && it->symlink_status(ec).type() == fs::file_type::directory)
            out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Little-endian; p[3] is widened before the shift by 24 so its top bit does not reach an int's
// sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// A short read counts as a failure, like an error.
bool readAt(int fd, void* buf, size_t n, off_t at) {
    return ::pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}

bool writeLe32(int fd, uint32_t v, off_t at) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return ::pwrite(fd, b, 4, at) == 4;
}

}  // namespace

// Days are listed across the whole tree, so the last two can span a month or year boundary: with
// 2024/12/30, 2024/12/31 and 2025/01/01, from is 1.
std::vector<std::string> recentDescriptors(const std::string& datapath) {
    std::vector<fs::path> days;
    const fs::path root(datapath);
    for (const auto& y : numbered(root, 4))
        for (const auto& m : numbered(root / y, 2))
            for (const auto& d : numbered(root / y / m, 2)) days.push_back(root / y / m / d);
    std::vector<std::string> out;
    const size_t from = days.size() > 2 ? days.size() - 2 : 0;
    std::error_code ec;
    for (size_t i = from; i < days.size(); ++i)
        for (fs::directory_iterator it(days[i], ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".kord" && it->symlink_status(ec).type() == fs::file_type::regular)
                out.push_back(it->path().string());
    return out;
}

RecoveryPlan planRecovery(const config& c) {
    return {recentDescriptors(c.datapath), recordingFolders(c), c.normalize};
}

bool recoverAudio(int fd, RecoveredAudio& out, std::string& error) {
    out = RecoveredAudio{};
    struct stat st {};
    uint8_t head[12];
    // Only a regular file whose first 12 bytes carry the "RIFF" and "WAVE" marks is taken.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !readAt(fd, head, 12, 0) ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    off_t at = 12;
    bool haveFmt = false;
    int bits = 0;
    // Walks the chunks from offset 12 until a data chunk; running off the file's end gives "no
    // data chunk".
    for (;;) {
        uint8_t ch[8];
        if (!readAt(fd, ch, 8, at)) {
            error = "no data chunk";
            return false;
        }
        const uint32_t size = le32(ch + 4);
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            uint8_t f[16];
            // A format chunk shorter than 16 bytes ends the walk with "bad format chunk".
            if (size < 16 || !readAt(fd, f, 16, at + 8)) break;
            // Format tag at 0, channels at 2, sample rate at 4, bits per sample at 14.
            haveFmt = (f[0] | f[1] << 8) == WAVE_FORMAT_PCM;
            out.channels = f[2] | f[3] << 8;
            out.rate = static_cast<int>(le32(f + 4));
            bits = f[14] | f[15] << 8;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!haveFmt || bits != 16 || out.channels < 1 || out.channels > 2 || out.rate <= 0) {
                error = "not 16-bit PCM";
                return false;
            }
            // The header is brought up to date about once a second while a
            // file records; the data written after that are in the file too.
            const off_t data = at + 8;
            // Worked example: stereo gives align 4; a file of 1,000,046 bytes with data at 44 has
            // 1,000,002 data bytes, rounded down to 1,000,000, which is 250,000 frames.
            const int64_t align = 2 * out.channels;
            const int64_t bytes = std::max<int64_t>(0, st.st_size - data) / align * align;
            out.frames = bytes / align;
            // Sizes are rewritten only when they differ and fit 32 bits; in the example, the RIFF
            // size becomes 44 + 1,000,000 - 8 = 1,000,036, leaving out a trailing partial frame.
            if (size != bytes && bytes <= 0xFFFFFFF0LL) {
                writeLe32(fd, static_cast<uint32_t>(bytes), at + 4);
                writeLe32(fd, static_cast<uint32_t>(data + bytes - 8), 4);
            }
            // At most 2^18 samples (512 KiB) are buffered; larger data are read in pieces.
            std::vector<int16_t> buf(static_cast<size_t>(std::min<int64_t>(bytes / 2, 1 << 18)));
            int32_t peak = 0;
            for (int64_t done = 0; done < bytes;) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(bytes - done, buf.size() * 2));
                if (!readAt(fd, buf.data(), n, data + done)) {
                    error = std::strerror(errno ? errno : EIO);
                    return false;
                }
                // The abs is taken in 32 bits, so -32768 gives 32768, which is capped at 32767
                // below.
                for (size_t i = 0; i < n / 2; ++i) peak = std::max<int32_t>(peak, std::abs(int32_t{buf[i]}));
                done += static_cast<int64_t>(n);
            }
            out.peak = std::min(peak, 32767);
            return true;
        }
        // In file offsets: 8 + a 32-bit size near its top would wrap to a
        // step of nothing and walk the same chunk for ever.
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
    error = "bad format chunk";
    return false;
}

bool finishUnfinished(const std::string& kordpath, const std::vector<std::string>& folders, bool normalize) {
    KORDdata d{};
    // Only a whole record is trusted: a shorter file says nothing certain.
    std::error_code ec;
    // The file must be exactly the size of one record; a failed size query also refuses.
    if (fs::file_size(kordpath, ec) != sizeof d || ec) return false;
    if (!readkordfile(kordpath, d) || d.status != kStatusRecording || !descriptorRecordProblem(d).empty())
        return false;
    // The audio is where the descriptor says it was written; it is read and
    // its header rewritten only inside the recording folders, through its
    // folder opened without following links.
    const std::string audio = filePath(d);
    RecoveredAudio a;
    std::string why, reason;
    bool read = false;
    // The callback returns errno when opening fails, leaving `read` false; O_NOFOLLOW refuses a
    // final link.
    const Placement p = actOnFileInside(audio, folders, reason, [&](int dir, const std::string& name) {
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        read = recoverAudio(fd, a, why);
        ::close(fd);
        return 0;
    });
    // Audio outside the recording folders is logged apart, without the audio path in the message.
    if (p == Placement::Refused && reason == "outside the recording folders") {
        logevent("Unfinished recording left as it is, its audio lies outside the recording folders: " +
                 kordpath);
        return false;
    }
    if (p != Placement::Inside || !read) {
        // A missing file or a refusal replaces the reason with ENOENT's text or the refusal's
        // reason.
        if (p == Placement::Missing) why = std::strerror(ENOENT);
        if (p == Placement::Refused) why = reason;
        logevent("Unfinished recording left as it is: " + audio + ": " + why);
        return false;
    }
    d.peakvalue = a.peak;
    FinishedAudio audioHeld;
    // recoverAudio ensured rate > 0; 250,000 frames at 44,100 Hz give 5,668 ms here and 5 s in the
    // log below.
    audioHeld.ms = a.frames * 1000 / a.rate;
    audioHeld.empty = a.frames == 0;
    audioHeld.rate = a.rate;
    audioHeld.channels = a.channels;
    postFinished(finishedRecording(kordpath, d, audioHeld, normalize));
    logevent("Recording finished after an interrupted run: " + baseNameOf(audio) + " (" +
             std::to_string(a.frames / a.rate) + " s)");
    return true;
}

// The stop flag is checked between candidates, so the one being finished completes; an exception
// from one candidate is logged and the next is tried.
UnfinishedRecordings::UnfinishedRecordings(RecoveryPlan plan)
    : thread_([this, plan = std::move(plan)] {
          for (const std::string& k : plan.candidates) {
              if (stop_) return;
              try {
                  finishUnfinished(k, plan.folders, plan.normalize);
              } catch (const std::exception& e) {
                  logevent("Unfinished recording left as it is: " + k + ": " + e.what());
              }
          }
      }) {}

// Asks the thread to stop and joins it, so at most the current candidate is finished before
// destruction returns.
UnfinishedRecordings::~UnfinishedRecordings() {
    stop_ = true;
    wait();
}

// The joinable check lets wait run more than once, as the destructor does after an explicit wait.
void UnfinishedRecordings::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace kord
