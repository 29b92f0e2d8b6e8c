#include "export/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kord {

namespace {

struct Format {
    const char* extension;
    const char* muxer;
    const char* encoders[2];  // the first one FFmpeg has
};

constexpr Format kFormats[] = {
    {".wav", "wav", {"pcm_s16le", nullptr}},
    {".flac", "flac", {"flac", nullptr}},
    {".mp3", "mp3", {"libmp3lame", nullptr}},
    {".opus", "opus", {"libopus", "opus"}},
};

const Format* formatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Format& f : kFormats)
        if (ext == f.extension) return &f;
    return nullptr;
}

std::string averror(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The rate nearest above `rate` the encoder takes (its highest when none is
// above), or `rate` itself when it takes any.
int rateFor(const AVCodec* codec, int rate) {
    if (!codec->supported_samplerates) return rate;
    int best = 0, highest = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate) return rate;
        if (*r > rate && (best == 0 || *r < best)) best = *r;
        highest = std::max(highest, *r);
    }
    return best ? best : highest;
}

AVSampleFormat sampleFormatFor(const AVCodec* codec) {
    if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) return *f;
    return codec->sample_fmts[0];
}

}  // namespace

std::string exportFormatProblem(const std::string& path) {
    if (formatOf(path)) return "";
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const std::string ext =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "(none)" : path.substr(dot);
    return "unknown format " + ext + ": use .wav, .flac, .mp3 or .opus";
}

struct AudioFileEncoder::Impl {
    std::string path, temp;
    std::map<std::string, std::string> tags;
    AVFormatContext* out = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int inRate = 0, channels = 0, frameSize = 0;
    int64_t pts = 0;
    bool finished = false;
    std::vector<uint8_t*> converted;  // planes of one conversion
    int convertedFrames = 0;

    ~Impl() {
        if (converted.size() && converted[0]) av_freep(&converted[0]);
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&codec);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
        if (!finished && !temp.empty()) ::unlink(temp.c_str());
    }

    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path + ": " + why); }

    void check(int rc, const char* what) const {
        if (rc < 0) fail(std::string(what) + ": " + averror(rc));
    }

    // Encodes `n` frames from the FIFO (null: drains the encoder).
    void encode(int n) {
        int rc;
        if (n > 0) {
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = codec->sample_fmt;
            frame->sample_rate = codec->sample_rate;
            check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "channel layout");
            check(av_frame_get_buffer(frame, 0), "out of memory");
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n) fail("lost samples");
            frame->pts = pts;
            pts += n;
            rc = avcodec_send_frame(codec, frame);
        } else {
            rc = avcodec_send_frame(codec, nullptr);
        }
        check(rc, "encoding");
        while ((rc = avcodec_receive_packet(codec, packet)) >= 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(out, packet);
            if (rc < 0) fail("cannot write: " + averror(rc));
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) check(rc, "encoding");
    }

    // Converts `count` frames (null: what the resampler still holds) into
    // the encoder's format and queues them.
    void queue(const int16_t* frames, int count) {
        const int room = swr_get_out_samples(swr, count);
        if (room > convertedFrames) {
            if (converted.size() && converted[0]) av_freep(&converted[0]);
            converted.assign(static_cast<size_t>(codec->ch_layout.nb_channels), nullptr);
            check(av_samples_alloc(converted.data(), nullptr, codec->ch_layout.nb_channels, room, codec->sample_fmt, 0),
                  "out of memory");
            convertedFrames = room;
        }
        const auto* in = reinterpret_cast<const uint8_t*>(frames);
        const int got = swr_convert(swr, converted.data(), convertedFrames, frames ? &in : nullptr, count);
        check(got, "sample conversion");
        if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), got) != got)
            fail("out of memory");
    }
};

AudioFileEncoder::AudioFileEncoder(std::string path, std::map<std::string, std::string> tags) : impl_(new Impl) {
    impl_->path = std::move(path);
    impl_->tags = std::move(tags);
}

AudioFileEncoder::~AudioFileEncoder() = default;

void AudioFileEncoder::begin(int rate, int channels) {
    Impl& d = *impl_;
    const Format* f = formatOf(d.path);
    if (!f) d.fail(exportFormatProblem(d.path));
    const AVCodec* enc = nullptr;
    for (const char* name : f->encoders)
        if (name && (enc = avcodec_find_encoder_by_name(name))) break;
    if (!enc) d.fail(std::string("this FFmpeg has no encoder for ") + f->extension);

    // A name of our own beside the file: the file keeps its name until the
    // new one is whole.
    const size_t slash = d.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : d.path.substr(0, slash);
    const std::string base = slash == std::string::npos ? d.path : d.path.substr(slash + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) d.fail(std::string("cannot write there: ") + std::strerror(errno));
    // The finished file gets the rights any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    d.temp = temp;

    d.check(avformat_alloc_output_context2(&d.out, nullptr, f->muxer, nullptr), "no muxer");
    d.codec = avcodec_alloc_context3(enc);
    if (!d.codec) d.fail("out of memory");
    d.inRate = rate;
    d.channels = channels;
    // Every Opus decoder gives 48 kHz whatever the encoder took, so an Opus
    // file is made at that rate and its time reference counts its frames.
    d.codec->sample_rate = std::strcmp(f->muxer, "opus") == 0 ? 48000 : rateFor(enc, rate);
    d.codec->sample_fmt = sampleFormatFor(enc);
    av_channel_layout_default(&d.codec->ch_layout, channels);
    d.codec->time_base = AVRational{1, d.codec->sample_rate};
    d.codec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // FFmpeg's own Opus encoder
    if (d.out->oformat->flags & AVFMT_GLOBALHEADER) d.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    d.check(avcodec_open2(d.codec, enc, nullptr), "cannot start the encoder");
    d.stream = avformat_new_stream(d.out, nullptr);
    if (!d.stream) d.fail("out of memory");
    d.stream->time_base = d.codec->time_base;
    d.check(avcodec_parameters_from_context(d.stream->codecpar, d.codec), "encoder parameters");
    // A time reference counts frames at the file's rate, which Opus may
    // have changed.
    if (auto t = d.tags.find("time_reference"); t != d.tags.end() && d.codec->sample_rate != rate)
        t->second = std::to_string(av_rescale(std::stoll(t->second), d.codec->sample_rate, rate));
    for (const auto& [key, value] : d.tags) av_dict_set(&d.out->metadata, key.c_str(), value.c_str(), 0);
    AVDictionary* options = nullptr;
    // A WAV file carries its time reference in a broadcast extension chunk.
    if (std::strcmp(f->muxer, "wav") == 0 && d.tags.count("time_reference")) av_dict_set(&options, "write_bext", "1", 0);
    int rc = avio_open(&d.out->pb, d.temp.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        av_dict_free(&options);
        d.fail("cannot write: " + averror(rc));
    }
    rc = avformat_write_header(d.out, &options);
    av_dict_free(&options);
    d.check(rc, "cannot write the header");

    AVChannelLayout in{};
    av_channel_layout_default(&in, channels);
    rc = swr_alloc_set_opts2(&d.swr, &d.codec->ch_layout, d.codec->sample_fmt, d.codec->sample_rate, &in,
                             AV_SAMPLE_FMT_S16, rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    d.check(rc, "sample conversion");
    d.check(swr_init(d.swr), "sample conversion");
    d.frameSize = d.codec->frame_size > 0 && !(enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                      ? d.codec->frame_size
                      : 4096;
    d.fifo = av_audio_fifo_alloc(d.codec->sample_fmt, channels, d.frameSize * 2);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.fifo || !d.frame || !d.packet) d.fail("out of memory");
}

void AudioFileEncoder::write(const int16_t* frames, int count) {
    Impl& d = *impl_;
    if (!d.codec) d.fail("written before it began");
    if (count <= 0) return;
    d.queue(frames, count);
    while (av_audio_fifo_size(d.fifo) >= d.frameSize) d.encode(d.frameSize);
}

void AudioFileEncoder::finish() {
    Impl& d = *impl_;
    if (!d.codec) d.fail("nothing was written");
    d.queue(nullptr, 0);
    while (av_audio_fifo_size(d.fifo) > 0) d.encode(std::min(av_audio_fifo_size(d.fifo), d.frameSize));
    d.encode(0);
    d.check(av_write_trailer(d.out), "cannot finish the file");
    const int rc = avio_closep(&d.out->pb);
    if (rc < 0) d.fail("cannot write: " + averror(rc));
    if (::rename(d.temp.c_str(), d.path.c_str()) != 0) d.fail(std::string("cannot name it: ") + std::strerror(errno));
    d.finished = true;
}

}  // namespace kord
