// Conversion streams: PCM in, any format of the codec table out.
//
// PCM into the same PCM format is copied. Anything else loads FFmpeg's
// libraries (ffmpeg.h) when its first stream opens.
//
// Source PCM goes through libswresample (rate, channels, sample layout) in
// pieces of at most kPiece frames into a stage buffer. From there PCM is
// copied to the caller's buffer; for a codec it goes into a FIFO of samples
// that feeds the libavcodec encoder one codec block at a time.
//
// Every buffer is sized when the stream opens, and the resampler is run once
// over silence there so that it, too, has grown its working buffers: a running
// PCM stream touches the heap no more.
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/codectable.h"
#include "codecs/ffmpeg.h"

namespace kord::codecs {

namespace {
// Source frames handed to the resampler at once; bounds the stage buffer
// (and the resampler's own) whatever the size of the caller's buffers.
constexpr int kPiece = 4096;
}  // namespace

class Stream {
public:
    ~Stream();
    static Result open(const FormatInfo& src, const FormatInfo& dst, std::unique_ptr<Stream>& out);

    // Destination bytes that `frames` source frames can produce when `held`
    // frames already wait in the FIFO, the end-of-stream flush included when
    // `flush` is set.
    uint64_t bound(uint64_t frames, uint64_t held, bool flush) const;
    uint32_t worstCaseSize(uint32_t sourceBytes) const;
    Result convert(StreamHeader& h, uint32_t flags);

private:
    Stream(const FormatInfo& src, const FormatInfo& dst) : src_(src), dst_(dst) {}
    Result init();
    // Runs the resampler over silence so it allocates now, not while
    // converting; the output that silence leaves pending is skipped later.
    Result prime();
    void reset();
    // Resamples `frames` source frames (null: flushes the resampler) and
    // delivers the result to the caller's buffer or the codec FIFO.
    Result resample(const uint8_t* in, int frames, StreamHeader& h);
    Result deliver(int frames, StreamHeader& h);
    Result encodeFifo(StreamHeader& h, bool flush);
    // Frames the resampler can emit for `frames` input, its held-back samples included.
    uint64_t resampledBound(uint64_t frames) const;

    FormatInfo src_, dst_;
    bool copy_ = false;           // identical PCM formats: bytes are copied
    const Ffmpeg* ff_ = nullptr;  // loaded when the stream converts
    SwrContext* swr_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVSampleFormat stageFormat_ = AV_SAMPLE_FMT_S16;
    uint8_t** stage_ = nullptr;
    int stageCap_ = 0;
    uint64_t skip_ = 0;         // output frames still owed to the priming silence
    int frameSize_ = 0;         // frames per encoder call
    bool fixedFrames_ = false;  // the encoder takes exactly frameSize_ frames per call
    uint64_t margin_ = 0;       // resampler delay and rounding, in destination frames
    int64_t pts_ = 0;
    bool used_ = false, ended_ = false;
};

Stream::~Stream() {
    if (!ff_) return;  // a copying stream never loaded the libraries
    ff_->swr_free(&swr_);
    ff_->avcodec_free_context(&enc_);
    ff_->av_frame_free(&frame_);
    ff_->av_packet_free(&pkt_);
    if (fifo_) ff_->av_audio_fifo_free(fifo_);
    if (stage_) ff_->av_freep(&stage_[0]);
    ff_->av_freep(&stage_);
}

Result Stream::open(const FormatInfo& src, const FormatInfo& dst, std::unique_ptr<Stream>& out) {
    std::unique_ptr<Stream> s(new (std::nothrow) Stream(src, dst));
    if (!s) return Result::noMemory;
    if (Result r = s->init(); r != Result::ok) return r;
    out = std::move(s);
    return Result::ok;
}

Result Stream::init() {
    const bool pcmOut = !dst_.codec->encoder;
    copy_ = pcmOut && src_.rate == dst_.rate && src_.channels == dst_.channels && src_.bits == dst_.bits;
    if (copy_) return Result::ok;
    if (!(ff_ = ffmpeg())) return Result::notPossible;

    AVSampleFormat outFormat = dst_.bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (!pcmOut) {
        const AVCodec* codec = ff_->avcodec_find_encoder_by_name(dst_.codec->encoder);
        if (!codec) return Result::notPossible;
        enc_ = ff_->avcodec_alloc_context3(codec);
        if (!enc_) return Result::noMemory;
        enc_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        enc_->sample_rate = static_cast<int>(dst_.rate);
        enc_->time_base = {1, enc_->sample_rate};
        ff_->av_channel_layout_default(&enc_->ch_layout, dst_.channels);
        AVDictionary* options = nullptr;
        if (dst_.codec->layout == FmtLayout::ImaAdpcm || dst_.codec->layout == FmtLayout::MsAdpcm)
            ff_->av_dict_set_int(&options, "block_size", dst_.blockAlign, 0);
        int err = ff_->avcodec_open2(enc_, codec, &options);
        ff_->av_dict_free(&options);
        if (err < 0) return Result::notPossible;
        fixedFrames_ = !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc_->frame_size > 0;
        // The format promises its block layout to readers: the encoder must agree.
        if (fixedFrames_ && (static_cast<uint32_t>(enc_->frame_size) != dst_.samplesPerBlock ||
                             enc_->block_align != dst_.blockAlign))
            return Result::notPossible;
        frameSize_ = fixedFrames_ ? enc_->frame_size : kPiece;
        outFormat = enc_->sample_fmt;

        frame_ = ff_->av_frame_alloc();
        pkt_ = ff_->av_packet_alloc();
        if (!frame_ || !pkt_) return Result::noMemory;
        frame_->format = outFormat;
        frame_->nb_samples = frameSize_;
        frame_->sample_rate = enc_->sample_rate;
        if (ff_->av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout) < 0 ||
            ff_->av_frame_get_buffer(frame_, 0) < 0)
            return Result::noMemory;
    }

    AVChannelLayout inLayout, outLayout;
    ff_->av_channel_layout_default(&inLayout, src_.channels);
    ff_->av_channel_layout_default(&outLayout, dst_.channels);
    const AVSampleFormat inFormat = src_.bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (ff_->swr_alloc_set_opts2(&swr_, &outLayout, outFormat, static_cast<int>(dst_.rate), &inLayout,
                                 inFormat, static_cast<int>(src_.rate), 0, nullptr) < 0)
        return Result::noMemory;
    // Mono to stereo duplicates at full level and stereo to mono averages,
    // instead of the resampler's -3 dB centre-channel rules.
    if (src_.channels != dst_.channels) {
        const double matrix[2] = {src_.channels == 1 ? 1.0 : 0.5, src_.channels == 1 ? 1.0 : 0.5};
        if (ff_->swr_set_matrix(swr_, matrix, src_.channels) < 0) return Result::error;
    }
    if (ff_->swr_init(swr_) < 0) return Result::notPossible;

    if (src_.rate != dst_.rate) margin_ = 32 + (64 * uint64_t{dst_.rate} + src_.rate - 1) / src_.rate;
    stageFormat_ = outFormat;
    stageCap_ = static_cast<int>(resampledBound(kPiece));
    if (ff_->av_samples_alloc_array_and_samples(&stage_, nullptr, dst_.channels, stageCap_, outFormat, 0) < 0)
        return Result::noMemory;
    if (!pcmOut) {
        fifo_ = ff_->av_audio_fifo_alloc(outFormat, dst_.channels, frameSize_ + stageCap_);
        if (!fifo_) return Result::noMemory;
    }
    return prime();
}

Result Stream::prime() {
    // Full pieces after the first call (which the resampler treats apart),
    // and a whole number of resampling periods, so that the silence maps onto
    // a whole number of output frames.
    const uint64_t period = src_.rate / std::gcd(src_.rate, dst_.rate);
    const uint64_t total = (3 * kPiece + period - 1) / period * period;
    std::vector<uint8_t> silence(kPiece * size_t{src_.blockAlign}, src_.bits == 8 ? 0x80 : 0);
    const uint8_t* planes[1] = {silence.data()};
    uint64_t produced = 0;
    for (uint64_t left = total; left > 0;) {
        const int k = static_cast<int>(std::min<uint64_t>(left, kPiece));
        const int n = ff_->swr_convert(swr_, stage_, stageCap_, planes, k);
        if (n < 0) return Result::error;
        produced += static_cast<uint64_t>(n);
        left -= static_cast<uint64_t>(k);
    }
    const uint64_t silentOut = total * dst_.rate / src_.rate;
    skip_ = silentOut > produced ? silentOut - produced : 0;
    return Result::ok;
}

uint64_t Stream::resampledBound(uint64_t frames) const {
    if (src_.rate == dst_.rate) return frames;
    return (frames * dst_.rate + src_.rate - 1) / src_.rate + margin_;
}

uint64_t Stream::bound(uint64_t frames, uint64_t held, bool flush) const {
    const uint64_t out = resampledBound(frames);
    if (!fixedFrames_) return (out + held) * dst_.blockAlign;
    const uint64_t total = out + held;
    const uint64_t blocks = flush ? (total + frameSize_ - 1) / frameSize_ : total / frameSize_;
    return blocks * dst_.blockAlign;
}

uint32_t Stream::worstCaseSize(uint32_t sourceBytes) const {
    const uint64_t frames = sourceBytes / src_.blockAlign;
    if (frames == 0) return 0;
    const uint64_t held = fixedFrames_ ? static_cast<uint64_t>(frameSize_ - 1) : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(bound(frames, held, true), UINT32_MAX));
}

void Stream::reset() {
    if (swr_ && (ff_->swr_init(swr_) < 0 || prime() != Result::ok)) ff_->swr_close(swr_);
    if (fifo_) ff_->av_audio_fifo_reset(fifo_);
    used_ = ended_ = false;
}

Result Stream::resample(const uint8_t* in, int frames, StreamHeader& h) {
    const uint8_t* planes[1] = {in};
    // A null input flushes the resampler; an empty one only drains it.
    int n = ff_->swr_convert(swr_, stage_, stageCap_, in ? planes : nullptr, frames);
    while (n > 0) {
        if (Result r = deliver(n, h); r != Result::ok) return r;
        if (n < stageCap_) break;
        n = ff_->swr_convert(swr_, stage_, stageCap_, planes, 0);
    }
    return n < 0 ? Result::error : Result::ok;
}

Result Stream::deliver(int frames, StreamHeader& h) {
    int from = 0;
    if (skip_ > 0) {
        from = static_cast<int>(std::min<uint64_t>(skip_, static_cast<uint64_t>(frames)));
        skip_ -= static_cast<uint64_t>(from);
    }
    const int n = frames - from;
    if (n == 0) return Result::ok;
    if (!fifo_) {
        // PCM: one packed plane, straight to the caller.
        const uint32_t bytes = static_cast<uint32_t>(n) * dst_.blockAlign;
        if (bytes > h.destLength - h.destLengthUsed)
            return Result::error;  // bounds were wrong: never overrun
        std::memcpy(h.dest + h.destLengthUsed, stage_[0] + from * dst_.blockAlign, bytes);
        h.destLengthUsed += bytes;
        return Result::ok;
    }
    const bool planar = ff_->av_sample_fmt_is_planar(stageFormat_);
    const int unit = ff_->av_get_bytes_per_sample(stageFormat_) * (planar ? 1 : dst_.channels);
    void* planes[2] = {stage_[0] + from * unit,
                       planar && dst_.channels > 1 ? stage_[1] + from * unit : nullptr};
    return ff_->av_audio_fifo_write(fifo_, planes, n) == n ? Result::ok : Result::noMemory;
}

Result Stream::encodeFifo(StreamHeader& h, bool flush) {
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    for (;;) {
        const int avail = ff_->av_audio_fifo_size(fifo_);
        int take;
        if (fixedFrames_) {
            if (avail >= frameSize_)
                take = frameSize_;
            else if (flush && avail > 0)
                take = avail;
            else
                break;
        } else {
            if (avail == 0) break;
            take = std::min(avail, frameSize_);
        }
        if (ff_->av_frame_make_writable(frame_) < 0) return Result::noMemory;
        frame_->nb_samples = fixedFrames_ ? frameSize_ : take;
        if (ff_->av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), take) != take)
            return Result::error;
        // The last block of a stream is padded with silence; the "fact"
        // chunk tells readers where the real samples end.
        if (take < frame_->nb_samples)
            ff_->av_samples_set_silence(frame_->data, take, frame_->nb_samples - take, dst_.channels, format);
        frame_->pts = pts_;
        pts_ += frame_->nb_samples;
        if (ff_->avcodec_send_frame(enc_, frame_) < 0) return Result::error;
        int err;
        while ((err = ff_->avcodec_receive_packet(enc_, pkt_)) == 0) {
            const auto size = static_cast<uint32_t>(pkt_->size);
            if (size > h.destLength - h.destLengthUsed) {
                ff_->av_packet_unref(pkt_);
                return Result::error;  // the bounds above were wrong: never write past the buffer
            }
            std::memcpy(h.dest + h.destLengthUsed, pkt_->data, size);
            h.destLengthUsed += size;
            ff_->av_packet_unref(pkt_);
        }
        if (err != AVERROR(EAGAIN)) return Result::error;
    }
    return Result::ok;
}

Result Stream::convert(StreamHeader& h, uint32_t flags) {
    if (((flags & kConvertStart) && used_) || ended_) reset();
    used_ = true;
    h.sourceLengthUsed = h.destLengthUsed = 0;

    const uint32_t all = h.sourceLength / src_.blockAlign;
    const uint64_t held = fifo_ ? static_cast<uint64_t>(ff_->av_audio_fifo_size(fifo_)) : 0;
    const bool wantFlush = (flags & kConvertEnd) != 0;
    // Take as many whole source frames as the destination can surely hold;
    // the rest stays with the caller for the next call.
    uint32_t frames = all;
    for (uint64_t need;
         frames > 0 && (need = bound(frames, held, wantFlush && frames == all)) > h.destLength;)
        frames =
            std::min<uint32_t>(frames - 1, static_cast<uint32_t>(frames * uint64_t{h.destLength} / need));
    const bool flush = wantFlush && frames == all && bound(frames, held, true) <= h.destLength;

    if (copy_) {
        const uint32_t bytes = frames * src_.blockAlign;
        std::memcpy(h.dest, h.source, bytes);
        h.destLengthUsed = bytes;
    } else {
        for (uint32_t done = 0; done < frames;) {
            const int k = static_cast<int>(std::min<uint32_t>(frames - done, kPiece));
            if (Result r = resample(h.source + done * src_.blockAlign, k, h); r != Result::ok) return r;
            if (Result r = enc_ ? encodeFifo(h, false) : Result::ok; r != Result::ok) return r;
            done += static_cast<uint32_t>(k);
        }
        if (flush) {
            if (Result r = resample(nullptr, 0, h); r != Result::ok) return r;
            if (Result r = enc_ ? encodeFifo(h, true) : Result::ok; r != Result::ok) return r;
        }
    }
    h.sourceLengthUsed = frames * src_.blockAlign;
    ended_ = flush;
    return Result::ok;
}

Result streamOpen(HStream& out, std::span<const uint8_t> source, std::span<const uint8_t> dest,
                  uint32_t flags) {
    out = nullptr;
    FormatInfo src, dst;
    if (Result r = parseFormat(source, src); r != Result::ok) return r;
    if (src.tag != WAVE_FORMAT_PCM) return Result::notPossible;
    if (Result r = parseFormat(dest, dst); r != Result::ok) return r;
    std::unique_ptr<Stream> stream;
    if (Result r = Stream::open(src, dst, stream); r != Result::ok) return r;
    if (!(flags & kOpenQuery)) out = stream.release();
    return Result::ok;
}

Result streamSize(HStream stream, uint32_t sourceBytes, uint32_t& destBytes) {
    if (!stream) return Result::invalidHandle;
    destBytes = stream->worstCaseSize(sourceBytes);
    return Result::ok;
}

Result streamPrepareHeader(HStream stream, StreamHeader& h) {
    if (!stream) return Result::invalidHandle;
    if ((h.sourceLength && !h.source) || !h.dest || h.destLength == 0) return Result::invalidParam;
    h.prepared = true;
    return Result::ok;
}

Result streamConvert(HStream stream, StreamHeader& h, uint32_t flags) {
    if (!stream) return Result::invalidHandle;
    if (!h.prepared) return Result::invalidParam;
    return stream->convert(h, flags);
}

Result streamUnprepareHeader(HStream stream, StreamHeader& h) {
    if (!stream) return Result::invalidHandle;
    if (!h.prepared) return Result::invalidParam;
    h.prepared = false;
    return Result::ok;
}

void streamClose(HStream stream) { delete stream; }

}  // namespace kord::codecs
