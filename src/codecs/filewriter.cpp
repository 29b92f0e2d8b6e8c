// FLAC and Opus files: 16-bit PCM through an optional resampler into a FIFO
// of samples, from there into the libavcodec encoder one of its frames at a
// time, and its packets into the libavformat muxer, which writes through the
// caller's file descriptor (an I/O context of our own, so FFmpeg never opens a
// path itself). The FLAC muxer goes back to the start at the end to complete
// the stream information (length, checksum); the I/O context can seek for it.
#include "codecs/filewriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "codecs/ffmpeg.h"

namespace kord::codecs {

namespace {

// Size of the buffer handed to the I/O context: the muxer collects up to 64 KiB there before
// writeOut is called.
constexpr int kIoBuffer = 1 << 16;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif

}  // namespace

// Any format other than Flac gives ".opus".
const char* fileExtension(FileFormat format) { return format == FileFormat::Flac ? ".flac" : ".opus"; }

// The I/O context keeps a pointer to this Impl as its opaque value; it lives behind impl_ on the
// heap, so its address does not change while the muxer writes.
struct FileWriter::Impl {
    const Ffmpeg* ff = nullptr;
    const FfmpegFiles* fx = nullptr;
    int fd = -1;
    int ioError = 0;  // errno of the first write or seek that failed
    // "FLAC" or "Opus"; reason() and the constructor's messages start with it.
    const char* name = "";
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AVStream* st = nullptr;
    AVCodecContext* enc = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    int channels = 1, inRate = 0, frameSize = 0;
    // Frames sent to the encoder so far, in its time base of 1/encRate; the next frame's pts.
    int64_t pts = 0;
    // Interleaved S16 scratch for the resampler's output, resized by each feed call.
    std::vector<int16_t> resampled;
    // Set by finish(), so write() refuses afterwards and a second finish() returns the first
    // result.
    bool finished = false;

    // Frees whatever the constructor got before it stopped; ff is null when loading failed, and
    // the constructor clears fx together with ff, so fx non-null implies ff is usable. The
    // context's current buffer is freed on its own because avio_context_free leaves the buffer to
    // its caller.
    ~Impl() {
        if (ff) {
            ff->swr_free(&swr);
            ff->avcodec_free_context(&enc);
            ff->av_frame_free(&frame);
            ff->av_packet_free(&pkt);
            if (fifo) ff->av_audio_fifo_free(fifo);
        }
        if (fx) {
            if (io) {
                ff->av_freep(&io->buffer);
                fx->avio_context_free(&io);
            }
            if (fmt) fx->avformat_free_context(fmt);
        }
        // finish() closes the descriptor itself and sets fd to -1, so this closes only a writer
        // that was never finished.
        if (fd >= 0) ::close(fd);
    }

    // Loops over short writes and retries EINTR; a write that returns 0 is counted as ENOSPC. Only
    // the first error is kept, so reason() reports the original cause even when later calls fail
    // too.
    static int writeOut(void* opaque, WriteBuffer buf, int size) {
        auto* d = static_cast<Impl*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(d->fd, buf + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!d->ioError) d->ioError = n < 0 ? errno : ENOSPC;
                return AVERROR(d->ioError);
            }
            done += static_cast<int>(n);
        }
        return size;
    }

    // AVSEEK_SIZE asks for the file's size, answered by fstat; any other request goes to lseek
    // with AVSEEK_FORCE stripped. Failed seeks are recorded in ioError, failed fstat calls are
    // not.
    static int64_t seekTo(void* opaque, int64_t offset, int whence) {
        auto* d = static_cast<Impl*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat s {};
            return ::fstat(d->fd, &s) == 0 ? static_cast<int64_t>(s.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(d->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        if (at < 0) {
            if (!d->ioError) d->ioError = errno;
            return AVERROR(errno);
        }
        return at;
    }

    std::string reason(int err) const {
        // A stored I/O error wins over err, since an encoder or muxer failure after a failed write
        // is that write failure surfacing.
        if (ioError) return std::string("Failed to write data to file: ") + std::strerror(ioError);
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        fx->av_strerror(err, text, sizeof text);
        return std::string(name) + " encoder: " + text;
    }

    // Hands every packet the encoder has ready to the muxer.
    int drain() {
        int rc;
        while ((rc = ff->avcodec_receive_packet(enc, pkt)) == 0) {
            // Packet times go from 1/encRate to the stream's time base, which the muxer may set
            // differently when the header is written.
            fx->av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            rc = fx->av_write_frame(fmt, pkt);
            // Unreferenced each time so the one packet can be received into again.
            ff->av_packet_unref(pkt);
            if (rc < 0) return rc;
        }
        // EAGAIN (the encoder wants more input) and EOF (everything flushed) both end the loop
        // successfully.
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? 0 : rc;
    }

    // Encodes `n` frames from the FIFO (fewer than a whole encoder frame only
    // for the last one).
    int encode(int n) {
        // The encoder may still hold a reference to the frame's buffers from the previous send;
        // writing into them needs a writable frame first.
        int rc = ff->av_frame_make_writable(frame);
        if (rc < 0) return rc;
        frame->nb_samples = n;
        // A short read means the FIFO held fewer frames than asked; it is reported as an I/O
        // error.
        if (ff->av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n) return AVERROR(EIO);
        frame->pts = pts;
        // With 960-frame encoder frames the pts run 0, 960, 1920, and so on.
        pts += n;
        if ((rc = ff->avcodec_send_frame(enc, frame)) < 0) return rc;
        return drain();
    }

    // Encodes every whole encoder frame in the FIFO; with `all`, the rest too.
    int encodeFifo(bool all) {
        int rc = 0;
        while (rc >= 0 && ff->av_audio_fifo_size(fifo) >= frameSize) rc = encode(frameSize);
        // With `all`, the remainder goes out as one short frame: 700 frames left with a frameSize
        // of 4096 gives encode(700).
        if (rc >= 0 && all && ff->av_audio_fifo_size(fifo) > 0) rc = encode(ff->av_audio_fifo_size(fifo));
        return rc;
    }

    // Resamples `frames` frames (null: what the resampler holds back) into the FIFO.
    int feed(const int16_t* in, int frames) {
        // Without a resampler the interleaved input is one plane and goes straight into the FIFO;
        // a short write means the FIFO could not grow.
        if (!swr) {
            void* planes[1] = {const_cast<int16_t*>(in)};
            return ff->av_audio_fifo_write(fifo, planes, frames) == frames ? 0 : AVERROR(ENOMEM);
        }
        // Room for the frames' share at the new rate and what the filter holds.
        const int room = static_cast<int>(static_cast<int64_t>(frames) * enc->sample_rate / inRate) + 256;
        // Example: 8192 frames from 44100 to 48000 Hz gives 8192 * 48000 / 44100 = 8916, plus 256,
        // so room is 9172 frames; a flush (0 frames) gets 256.
        resampled.resize(static_cast<size_t>(room) * static_cast<size_t>(channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(resampled.data())};
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in)};
        // A null input with 0 frames flushes what the resampler holds back; got may be less than
        // room.
        const int got = ff->swr_convert(swr, out, room, in ? src : nullptr, in ? frames : 0);
        if (got < 0) return got;
        void* planes[1] = {resampled.data()};
        return ff->av_audio_fifo_write(fifo, planes, got) == got ? 0 : AVERROR(ENOMEM);
    }
};

// Each step that fails records why with fail() and returns, leaving the writer not ok; the
// destructor frees what was made. The order matters: the global-header flag is set from the muxer
// before the encoder opens, the stream parameters are copied after it opened, and the header is
// written only once the I/O context is attached.
FileWriter::FileWriter(int fd, const FileOptions& o) : impl_(new Impl) {
    Impl& d = *impl_;
    d.fd = fd;
    d.channels = o.channels;
    d.inRate = o.rate;
    const bool flac = o.format == FileFormat::Flac;
    d.name = flac ? "FLAC" : "Opus";
    if (fd < 0) {
        fail("Can not open file: " + std::string(std::strerror(EBADF)));
        return;
    }
    // Checked before loading any library, so a bad request costs nothing.
    if (o.channels < 1 || o.channels > 2 || o.rate <= 0) {
        fail(std::string(d.name) + " encoder: " + std::to_string(o.channels) + " channels at " +
             std::to_string(o.rate) + " Hz cannot be encoded");
        return;
    }
    // Nothing has been allocated yet; dropping both pointers keeps the destructor away from a
    // partly loaded set.
    if (!(d.ff = ffmpeg()) || !(d.fx = ffmpegFiles())) {
        d.ff = nullptr;
        d.fx = nullptr;
        fail("The codec libraries cannot be loaded");
        return;
    }
    const Ffmpeg& ff = *d.ff;
    const FfmpegFiles& fx = *d.fx;
    const AVCodec* codec = ff.avcodec_find_encoder_by_name(flac ? "flac" : "libopus");
    if (!codec) {
        fail(std::string("No ") + d.name + " encoder in the installed FFmpeg");
        return;
    }
    // Opus takes a few rates only; others are brought to 48 kHz, its own.
    int encRate = o.rate;
    // The list ends with 0: a 16000 Hz source stays at 16000, a 44100 Hz one is encoded at 48000.
    // An encoder that publishes no list keeps the source rate.
    if (!flac && codec->supported_samplerates) {
        encRate = 48000;
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (*r == o.rate) encRate = o.rate;
    }

    if (!(d.enc = ff.avcodec_alloc_context3(codec))) {
        fail("Out of memory");
        return;
    }
    d.enc->sample_fmt = AV_SAMPLE_FMT_S16;
    d.enc->sample_rate = encRate;
    d.enc->time_base = {1, encRate};
    ff.av_channel_layout_default(&d.enc->ch_layout, o.channels);
    // Out-of-range options are clamped: FLAC level 12 becomes 8, 1000 kb/s for Opus becomes 510000
    // bit/s.
    if (flac)
        d.enc->compression_level = std::clamp(o.flacLevel, 0, 8);
    else
        d.enc->bit_rate = static_cast<int64_t>(std::clamp(o.opusKbps, 6, 510)) * 1000;

    // The muxer is picked by short name only; no file name is given, since output goes through the
    // I/O context.
    int rc = fx.avformat_alloc_output_context2(&d.fmt, nullptr, flac ? "flac" : "ogg", nullptr);
    if (rc < 0 || !d.fmt) {
        fail(d.reason(rc < 0 ? rc : AVERROR(ENOMEM)));
        return;
    }
    // With this flag the encoder puts its global header in its extradata, which
    // avcodec_parameters_from_context then copies to the stream.
    if (d.fmt->oformat->flags & AVFMT_GLOBALHEADER) d.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = ff.avcodec_open2(d.enc, codec, nullptr)) < 0) {
        fail(d.reason(rc));
        return;
    }
    // A frame_size of 0 means the encoder accepts any count; 4096 frames are used then.
    d.frameSize = d.enc->frame_size > 0 ? d.enc->frame_size : 4096;

    if (!(d.st = fx.avformat_new_stream(d.fmt, nullptr)) ||
        (rc = fx.avcodec_parameters_from_context(d.st->codecpar, d.enc)) < 0) {
        fail(d.reason(d.st ? rc : AVERROR(ENOMEM)));
        return;
    }
    d.st->time_base = d.enc->time_base;
    // FLAC keeps its comments with the file, Ogg with each stream.
    AVDictionary** tags = flac ? &d.fmt->metadata : &d.st->metadata;
    for (const auto& [key, value] : o.tags) fx.av_dict_set(tags, key.c_str(), value.c_str(), 0);

    auto* buffer = static_cast<unsigned char*>(fx.av_malloc(kIoBuffer));
    // Write flag 1 and no read callback: the muxer only writes and seeks, through writeOut and
    // seekTo with this Impl as opaque value.
    if (!buffer || !(d.io = fx.avio_alloc_context(buffer, kIoBuffer, 1, &d, nullptr, &Impl::writeOut, &Impl::seekTo))) {
        ff.av_freep(&buffer);
        fail("Out of memory");
        return;
    }
    d.fmt->pb = d.io;
    // With custom I/O, freeing the format context leaves the I/O context to this code.
    d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The header goes through writeOut at once, so a later failure can leave part of it in the
    // file.
    if ((rc = fx.avformat_write_header(d.fmt, nullptr)) < 0) {
        fail(d.reason(rc));
        return;
    }

    d.frame = ff.av_frame_alloc();
    d.pkt = ff.av_packet_alloc();
    // frameSize is only the starting capacity; av_audio_fifo_write grows the FIFO as needed.
    d.fifo = ff.av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, o.channels, d.frameSize);
    if (!d.frame || !d.pkt || !d.fifo) {
        fail("Out of memory");
        return;
    }
    d.frame->format = AV_SAMPLE_FMT_S16;
    d.frame->sample_rate = encRate;
    d.frame->nb_samples = d.frameSize;
    ff.av_channel_layout_copy(&d.frame->ch_layout, &d.enc->ch_layout);
    if ((rc = ff.av_frame_get_buffer(d.frame, 0)) < 0) {
        fail(d.reason(rc));
        return;
    }
    // A resampler is made only when the encoder rate differs; layout and sample format are the
    // same on both sides.
    if (encRate != o.rate) {
        rc = ff.swr_alloc_set_opts2(&d.swr, &d.enc->ch_layout, AV_SAMPLE_FMT_S16, encRate, &d.enc->ch_layout,
                                    AV_SAMPLE_FMT_S16, o.rate, 0, nullptr);
        if (rc < 0 || (rc = ff.swr_init(d.swr)) < 0) {
            fail(d.reason(rc));
            return;
        }
    }
}

FileWriter::~FileWriter() = default;

bool FileWriter::fail(const std::string& why) {
    // Only the first failure is kept; an empty reason becomes "Encoder failed". Returning false
    // lets callers end with `return fail(...)`.
    if (error_.empty()) error_ = why.empty() ? "Encoder failed" : why;
    return false;
}

bool FileWriter::write(const int16_t* pcm, uint32_t frames) {
    if (!ok() || impl_->finished) return false;
    Impl& d = *impl_;
    int rc = 0;
    // In pieces, so the resampler's output buffer stays small.
    for (uint32_t at = 0; rc >= 0 && at < frames;) {
        // 20000 frames go in as 8192, 8192 and 3616.
        const int n = static_cast<int>(std::min<uint32_t>(frames - at, 8192));
        // Interleaved input: frame `at` starts at sample at * channels.
        rc = d.feed(pcm + static_cast<size_t>(at) * static_cast<size_t>(d.channels), n);
        // Only whole encoder frames are encoded here; the rest waits in the FIFO for the next
        // write or for finish().
        if (rc >= 0) rc = d.encodeFifo(false);
        at += static_cast<uint32_t>(n);
    }
    return rc >= 0 || fail(d.reason(rc));
}

bool FileWriter::finish() {
    Impl& d = *impl_;
    if (d.finished) return ok();
    d.finished = true;
    if (ok()) {
        // The order is fixed: flush the resampler into the FIFO, encode the FIFO's rest, send a
        // null frame to flush the encoder, drain it, write the trailer (FLAC seeks back here),
        // then flush the I/O context.
        int rc = d.swr ? d.feed(nullptr, 0) : 0;
        if (rc >= 0) rc = d.encodeFifo(true);
        if (rc >= 0 && (rc = d.ff->avcodec_send_frame(d.enc, nullptr)) >= 0) rc = d.drain();
        if (rc >= 0) rc = d.fx->av_write_trailer(d.fmt);
        if (rc >= 0) d.fx->avio_flush(d.io);
        // avio_flush returns nothing, so a write failure during it shows only in ioError.
        if (rc < 0 || d.ioError) fail(d.reason(rc < 0 ? rc : AVERROR(d.ioError)));
    }
    // fsync only when everything before it succeeded.
    if (ok() && ::fsync(d.fd) != 0) fail(std::string("Failed to write data to file: ") + std::strerror(errno));
    // The descriptor is closed even after a failure; its own error is reported only when nothing
    // failed earlier.
    if (d.fd >= 0 && ::close(d.fd) != 0 && ok())
        fail(std::string("Failed to write data to file: ") + std::strerror(errno));
    // Marked closed so the destructor does not close it again.
    d.fd = -1;
    return ok();
}

}  // namespace kord::codecs
