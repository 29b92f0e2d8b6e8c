/*
 * Wraps three writers (the ACM WAV writer, the MP3 writer and the codec file writer) behind the
 * one Encoder interface, and gives factories that build them. Each class turns its writer's way of
 * failing into fail(): WaveEncoder catches exceptions, Mp3Encoder reads fileError(), and
 * FileEncoder reads ok() or a false return together with error(). Only the first reason is kept,
 * and any later write returns false. Each finish() closes its writer even after a failure and only
 * then checks ready().
 */
#include "recording/encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folderfd.h"

namespace kord {

namespace {

// Forces a finished file to disk: the converter lets it replace the
// recording only afterwards.
bool syncFile(int fd, std::string& why) {
    // A negative descriptor gets EBADF as its reason, because errno would not describe it.
    if (fd >= 0 && ::fsync(fd) == 0) return true;
    why = std::string("Failed to write data to file: ") + std::strerror(fd >= 0 ? errno : EBADF);
    return false;
}

class WaveEncoder final : public Encoder {
public:
    WaveEncoder(const std::string& path, int fd, const WAVEFORMATEX& pcm, const fWaveFormat& format,
                const BextInfo* bext)
        : sync_(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1), writer_(pcm, format) {
        // A writer that throws while opening leaves the encoder constructed but not ready, so its
        // callers see the failure through ready() and error() instead of an exception.
        try {
            writer_.StartRecord(path, fd, -1, bext);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    bool write(const int16_t* pcm, uint32_t bytes) override {
        if (!ready()) return false;
        try {
            writer_.Write(pcm, bytes);
            return true;
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }

    bool finish() override {
        // Stopped even after a failed write, so nothing stays open.
        try {
            writer_.StopRecord();
        } catch (const std::exception& e) {
            fail(e.what());
        }
        // Syncing happens only when nothing failed, including StopRecord itself.
        if (!ready()) return false;
        std::string why;
        // fail() always returns false, so this yields false and records why the sync failed.
        return syncFile(sync_.get(), why) || fail(why);
    }

private:
    UniqueFd sync_;  // the file written, for forcing it to disk once closed
    TACMWriter writer_;
};

class Mp3Encoder final : public Encoder {
public:
    Mp3Encoder(const std::string& path, int fd, int channels, int rate, const opt& options,
               MP3writer::Reporter report, std::optional<uint64_t> timeReference, bool lengthHeader)
        : writer_(path, fd, channels, rate, options, std::move(report), lengthHeader) {
        // The leading tag is written only when the writer opened and a time reference was given.
        if (!writer_.isValid()) fail("Can not initialize MP3 encoder");
        if (ready() && timeReference && !writer_.writeLeadingTag(id3TimeReferenceTag(*timeReference)))
            fail(writer_.fileError());
    }

    bool write(const int16_t* pcm, uint32_t bytes) override {
        if (!ready()) return false;
        writer_.write(pcm, static_cast<int>(bytes));
        // An encoder hiccup costs a frame and encoding goes on; a file that
        // can no longer be written ends the job.
        return writer_.fileError().empty() || fail(writer_.fileError());
    }

    bool finish() override {
        // close() runs before the ready() check, so the file is closed even when an earlier write
        // failed.
        const bool written = writer_.close();
        if (!ready()) return false;
        return written || fail(writer_.fileError());
    }

private:
    MP3writer writer_;
};

class FileEncoder final : public Encoder {
public:
    FileEncoder(int fd, const codecs::FileOptions& options) : writer_(fd, options), channels_(options.channels) {
        if (!writer_.ok()) fail(writer_.error());
    }

    bool write(const int16_t* pcm, uint32_t bytes) override {
        if (!ready()) return false;
        // Turns bytes into frames of 2 bytes per channel. For example, 4096 bytes of stereo are
        // 4096 / 4 = 1024 frames.
        const uint32_t frames = bytes / (2u * static_cast<uint32_t>(channels_));
        return writer_.write(pcm, frames) || fail(writer_.error());
    }

    bool finish() override {
        // Finished even after a failed write, so the file is closed.
        const bool done = writer_.finish();
        if (!ready()) return false;
        return done || fail(writer_.error());
    }

private:
    codecs::FileWriter writer_;
    int channels_;
};

}  // namespace

std::unique_ptr<Encoder> makeFileEncoder(int fd, codecs::FileFormat format, int channels, int rate,
                                         const flacopusopt& options,
                                         const std::map<std::string, std::string>& tags) {
    // Only the FLAC level and Opus bitrate are taken from the options, together with the stream
    // shape and tags.
    codecs::FileOptions o;
    o.format = format;
    o.channels = channels;
    o.rate = rate;
    o.flacLevel = options.flaclevel;
    o.opusKbps = options.opuskbps;
    o.tags = tags;
    return std::make_unique<FileEncoder>(fd, o);
}

std::unique_ptr<Encoder> makeWaveEncoder(const std::string& path, int fd, const WAVEFORMATEX& pcm,
                                         const fWaveFormat& format, const BextInfo* bext) {
    return std::make_unique<WaveEncoder>(path, fd, pcm, format, bext);
}

std::unique_ptr<Encoder> makeMp3Encoder(const std::string& path, int fd, int channels, int rate,
                                        const opt& options, MP3writer::Reporter report,
                                        std::optional<uint64_t> timeReference, bool lengthHeader) {
    return std::make_unique<Mp3Encoder>(path, fd, channels, rate, options, std::move(report), timeReference,
                                        lengthHeader);
}

}  // namespace kord
