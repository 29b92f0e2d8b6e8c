#include "playback/audiodecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kord {

namespace {

std::string averror(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace

struct AudioDecoder::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool drained = false;
    bool flushed = false;  // what the resampler held back is out
    // Converted samples not yet handed out.
    std::vector<int16_t> pending;
    size_t pendingAt = 0;
    // After a seek: frames to drop before the asked position.
    int64_t skipFrames = 0;

    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
    }
};

AudioDecoder::AudioDecoder(const std::string& path, int outRate) : impl_(new Impl) {
    // Damaged frames are skipped and reported by what plays; FFmpeg's own
    // warnings about them would only fill the terminal.
    static const bool quiet = [] {
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    Impl& d = *impl_;
    int rc = avformat_open_input(&d.fmt, path.c_str(), nullptr, nullptr);
    if (rc < 0) throw std::runtime_error("Can not open " + path + ": " + averror(rc));
    if ((rc = avformat_find_stream_info(d.fmt, nullptr)) < 0)
        throw std::runtime_error("Can not read " + path + ": " + averror(rc));
    const AVCodec* codec = nullptr;
    d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (d.stream < 0 || !codec) throw std::runtime_error("Can not read " + path + ": no audio in it");
    AVStream* st = d.fmt->streams[d.stream];
    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec || avcodec_parameters_to_context(d.codec, st->codecpar) < 0)
        throw std::runtime_error("Can not read " + path + ": out of memory");
    if ((rc = avcodec_open2(d.codec, codec, nullptr)) < 0)
        throw std::runtime_error("Can not decode " + path + ": " + averror(rc));
    channels_ = d.codec->ch_layout.nb_channels;
    fileRate_ = rate_ = d.codec->sample_rate;
    if (outRate > 0) rate_ = outRate;
    if (channels_ < 1 || channels_ > 2) throw std::runtime_error("Invalid number of channels.");
    if (rate_ <= 0) throw std::runtime_error("Can not read " + path + ": no sample rate");

    if (st->duration > 0) {
        durationMs_ = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
        // An Ogg Opus stream's length counts the encoder's delay at its start
        // (the pre-skip), which the decoder drops and nobody hears.
        if (st->codecpar->codec_id == AV_CODEC_ID_OPUS && st->codecpar->initial_padding > 0 &&
            st->codecpar->sample_rate > 0)
            durationMs_ -= av_rescale(st->codecpar->initial_padding, 1000, st->codecpar->sample_rate);
    } else if (d.fmt->duration > 0)
        durationMs_ = d.fmt->duration / (AV_TIME_BASE / 1000);

    // The file's tags, or (Ogg) the stream's; names match in any case.
    for (AVDictionary* tags : {d.fmt->metadata, st->metadata}) {
        const AVDictionaryEntry* e = av_dict_get(tags, "time_reference", nullptr, 0);
        if (!e) continue;
        char* end = nullptr;
        const long long v = std::strtoll(e->value, &end, 10);
        if (end != e->value && *end == '\0' && v >= 0) timeReference_ = v;
        break;
    }

    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_);
    rc = swr_alloc_set_opts2(&d.swr, &out, AV_SAMPLE_FMT_S16, rate_, &d.codec->ch_layout, d.codec->sample_fmt,
                             fileRate_, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (rc < 0 || swr_init(d.swr) < 0)
        throw std::runtime_error("Can not decode " + path + ": no sample conversion");
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();

    // A file with no audio in it cannot be played: find out now, not when
    // the output is already running.
    int16_t probe[2];
    if (read(probe, 1) == 0) throw std::runtime_error("Audio file is empty.");
    seekMs(0);
}

AudioDecoder::~AudioDecoder() = default;

int AudioDecoder::read(int16_t* out, int frames) {
    Impl& d = *impl_;
    int done = 0;
    while (done < frames) {
        if (d.pendingAt < d.pending.size()) {
            const size_t avail = (d.pending.size() - d.pendingAt) / static_cast<size_t>(channels_);
            size_t n = std::min<size_t>(avail, static_cast<size_t>(frames - done));
            if (d.skipFrames > 0) {
                const size_t skip = std::min<size_t>(n, static_cast<size_t>(d.skipFrames));
                d.skipFrames -= static_cast<int64_t>(skip);
                d.pendingAt += skip * static_cast<size_t>(channels_);
                continue;
            }
            std::memcpy(out + static_cast<size_t>(done) * static_cast<size_t>(channels_),
                        d.pending.data() + d.pendingAt, n * static_cast<size_t>(channels_) * 2);
            d.pendingAt += n * static_cast<size_t>(channels_);
            done += static_cast<int>(n);
            continue;
        }
        if (d.drained) {
            // A resampler keeps a few frames back until it is told the end.
            if (rate_ == fileRate_ || d.flushed) break;
            d.flushed = true;
            const int outFrames = swr_get_out_samples(d.swr, 0);
            if (outFrames <= 0) break;
            d.pending.resize(static_cast<size_t>(outFrames) * static_cast<size_t>(channels_));
            auto* dst = reinterpret_cast<uint8_t*>(d.pending.data());
            const int got = swr_convert(d.swr, &dst, outFrames, nullptr, 0);
            d.pending.resize(static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(channels_));
            d.pendingAt = 0;
            continue;
        }
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == AVERROR(EAGAIN)) {
            rc = av_read_frame(d.fmt, d.packet);
            if (rc == AVERROR_EOF || rc < 0) {
                // The end, or a file cut short: what was decoded is played.
                avcodec_send_packet(d.codec, nullptr);
            } else {
                if (d.packet->stream_index == d.stream) {
                    // A damaged packet is skipped; the rest still plays.
                    avcodec_send_packet(d.codec, d.packet);
                }
                av_packet_unref(d.packet);
            }
            continue;
        }
        if (rc == AVERROR_EOF) {
            d.drained = true;
            continue;
        }
        if (rc < 0) throw std::runtime_error("Can not decode: " + averror(rc));
        const int outFrames = swr_get_out_samples(d.swr, d.frame->nb_samples);
        d.pending.resize(static_cast<size_t>(std::max(outFrames, 0)) * static_cast<size_t>(channels_));
        auto* dst = reinterpret_cast<uint8_t*>(d.pending.data());
        const int got = swr_convert(d.swr, &dst, outFrames,
                                    const_cast<const uint8_t**>(d.frame->extended_data), d.frame->nb_samples);
        av_frame_unref(d.frame);
        d.pending.resize(static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(channels_));
        d.pendingAt = 0;
    }
    return done;
}

void AudioDecoder::seekMs(int64_t ms) {
    Impl& d = *impl_;
    ms = std::max<int64_t>(0, ms);
    AVStream* st = d.fmt->streams[d.stream];
    const int64_t ts = av_rescale_q(ms, AVRational{1, 1000}, st->time_base);
    av_seek_frame(d.fmt, d.stream, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(d.codec);
    d.pending.clear();
    d.pendingAt = 0;
    d.drained = false;
    d.flushed = false;
    if (rate_ != fileRate_) swr_init(d.swr);  // forget what it held for the old place
    // Where the demuxer landed is not always where it was asked to: the next
    // frame's time says how much to drop.
    d.skipFrames = 0;
    int rc;
    while ((rc = av_read_frame(d.fmt, d.packet)) >= 0) {
        if (d.packet->stream_index != d.stream) {
            av_packet_unref(d.packet);
            continue;
        }
        const int64_t pts = d.packet->pts != AV_NOPTS_VALUE ? d.packet->pts : d.packet->dts;
        if (pts != AV_NOPTS_VALUE) {
            const int64_t at = av_rescale_q(pts, st->time_base, AVRational{1, rate_});
            const int64_t want = ms * rate_ / 1000;
            d.skipFrames = std::max<int64_t>(0, want - at);
        }
        avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
        break;
    }
    if (rc < 0) avcodec_send_packet(d.codec, nullptr);
}

}  // namespace kord
