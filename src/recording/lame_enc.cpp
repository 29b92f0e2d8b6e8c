/*
 * Implements the stream calls over libmp3lame. beInitStream checks the encoder form of the
 * configuration record, turns it into encoder settings and returns a heap BeStream holding the
 * encoder and its channel count. beEncodeChunk and beDeinitStream write into the caller's buffers,
 * and beGetVBRHeader gives the completed header frame after the flush. beCloseStream frees both,
 * so the handle must not be used afterwards.
 */
#include "recording/lame_enc.h"

#include <lame/lame.h>

#include <algorithm>

namespace kord {

// What a handle points to; beEncodeChunk reads the channel count to choose the mono or the
// interleaved call.
struct BeStream {
    lame_global_flags* gfp = nullptr;
    int channels = 2;
};

namespace {

bool isTrue(int32_t b) { return b != 0; }

bool isMpeg1Rate(uint32_t r) { return r == 32000 || r == 44100 || r == 48000; }
bool isMpeg2Rate(uint32_t r) {
    return r == 16000 || r == 22050 || r == 24000 || r == 8000 || r == 11025 || r == 12000;
}

// The encoder picks the version from the output rate. Left free ("0") it may
// also lower the rate for small bit rates; asking for a version therefore keeps
// the input rate when that rate belongs to the version, so the stream comes out
// as configured.
int outputRate(const BeEncoderConfig& c) {
    // An explicit resample rate always wins. Otherwise MPEG1 with 44100 Hz input gives 44100,
    // while MPEG1 with 22050 Hz input gives 0 and leaves the rate to the encoder.
    if (c.dwReSampleRate != 0) return static_cast<int>(c.dwReSampleRate);
    bool fits = c.dwMpegVersion == BE_MPEG1 ? isMpeg1Rate(c.dwSampleRate) : isMpeg2Rate(c.dwSampleRate);
    return fits ? static_cast<int>(c.dwSampleRate) : 0;
}

void applyRateControl(lame_global_flags* gfp, const BeEncoderConfig& c) {
    // A CBR preset forces a constant rate even when bEnableVBR is set. Otherwise either the ABR
    // preset or the ABR method selects ABR, and anything else is quality-based VBR.
    const bool cbr = c.nPreset == BE_PRESET_CBR || !isTrue(c.bEnableVBR);
    const bool abr = !cbr && (c.nPreset == BE_PRESET_ABR || c.nVbrMethod == BE_VBR_METHOD_ABR);
    if (cbr) {
        lame_set_VBR(gfp, vbr_off);
        if (c.dwBitrate) lame_set_brate(gfp, static_cast<int>(c.dwBitrate));
        return;
    }
    if (abr) {
        lame_set_VBR(gfp, vbr_abr);
        // The target is rounded to whole kbit/s: 127600 bit/s gives (127600 + 500) / 1000 = 128.
        // Without a target, dwBitrate serves as the mean.
        uint32_t mean = c.dwVbrAbr_bps ? (c.dwVbrAbr_bps + 500) / 1000 : c.dwBitrate;
        if (mean) lame_set_VBR_mean_bitrate_kbps(gfp, static_cast<int>(mean));
    } else {
        lame_set_VBR(gfp, vbr_default);
        lame_set_VBR_q(gfp, std::clamp<int32_t>(c.nVBRQuality, 0, 9));
    }
    // ABR and VBR alike take dwBitrate as the floor and dwMaxBitrate as the ceiling; 0 leaves the
    // encoder's own bound.
    if (c.dwBitrate) lame_set_VBR_min_bitrate_kbps(gfp, static_cast<int>(c.dwBitrate));
    if (c.dwMaxBitrate) lame_set_VBR_max_bitrate_kbps(gfp, static_cast<int>(c.dwMaxBitrate));
}

void applyConfig(lame_global_flags* gfp, const BeEncoderConfig& c, int channels) {
    lame_set_num_channels(gfp, channels);
    lame_set_in_samplerate(gfp, static_cast<int>(c.dwSampleRate));
    lame_set_out_samplerate(gfp, outputRate(c));
    lame_set_mode(gfp, static_cast<MPEG_mode>(c.nMode));
    applyRateControl(gfp, c);
    lame_set_emphasis(gfp, static_cast<int>(c.dwEmphasis));
    lame_set_extension(gfp, isTrue(c.bPrivate));
    lame_set_error_protection(gfp, isTrue(c.bCRC));
    lame_set_copyright(gfp, isTrue(c.bCopyright));
    lame_set_original(gfp, isTrue(c.bOriginal));
    lame_set_bWriteVbrTag(gfp, isTrue(c.bWriteVBRHeader));
    lame_set_disable_reservoir(gfp, isTrue(c.bNoRes));
    lame_set_strict_ISO(gfp, isTrue(c.bStrictIso));
    if (c.nQuality <= 9) lame_set_quality(gfp, c.nQuality);
    // The stream carries audio only: no tags appear unless asked for.
    lame_set_write_id3tag_automatic(gfp, 0);
}

// libmp3lame returns -1 when the output buffer is too small; every other negative result is
// reported as refused settings.
uint32_t encoderError(int r) { return r == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS; }

}  // namespace

uint32_t beInitStream(const TBECONFIG* config, uint32_t* dwSamples, uint32_t* dwBufferSize,
                      HBE_STREAM* stream) {
    if (!config || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *stream = nullptr;
    // *stream was cleared above, so every failure from here on leaves it null.
    if (config->dwConfig != BE_CONFIG_LAME) return BE_ERR_INVALID_FORMAT;
    const BeEncoderConfig& c = config->format.LHV1;
    // The encoder would take a rate of 0 as its default rate, and one that is
    // negative as a signed number as some other rate; such records are refused.
    if (c.dwStructVersion < BE_STRUCT_VERSION || c.dwStructSize < BE_STRUCT_SIZE || c.nMode < 0 ||
        c.nMode > BE_MP3_MODE_MONO || c.dwSampleRate == 0 || c.dwSampleRate > INT32_MAX)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;

    lame_global_flags* gfp = lame_init();
    if (!gfp) return BE_ERR_NO_MORE_HANDLES;
    const int channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
    applyConfig(gfp, c, channels);
    // Settings the encoder rejects only show up here; the encoder is closed before returning.
    if (lame_init_params(gfp) < 0) {
        lame_close(gfp);
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    auto* s = new BeStream{gfp, channels};
    // One frame of all channels. An MPEG1 frame of 1152 in stereo gives 2304 values and a buffer
    // of 2304 + 576 + 7200 = 10080 bytes.
    const uint32_t samples = static_cast<uint32_t>(lame_get_framesize(gfp) * channels);
    if (dwSamples) *dwSamples = samples;
    if (dwBufferSize) *dwBufferSize = beOutputBound(samples);
    *stream = s;
    return BE_ERR_SUCCESSFUL;
}

uint32_t beEncodeChunk(HBE_STREAM stream, uint32_t nSamples, const int16_t* pSamples, uint8_t* pOutput,
                       uint32_t* dwOutput) {
    if (dwOutput) *dwOutput = 0;
    if (!stream || !stream->gfp) return BE_ERR_INVALID_HANDLE;
    if (!pOutput || !dwOutput || (nSamples && !pSamples)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // Giving the bound as the buffer size makes the encoder return -1 rather than write past a
    // buffer of beOutputBound(nSamples) bytes.
    const int bound = static_cast<int>(beOutputBound(nSamples));
    int r;
    if (stream->channels == 1) {
        r = lame_encode_buffer(stream->gfp, pSamples, pSamples, static_cast<int>(nSamples), pOutput, bound);
    } else {
        // A trailing half frame cannot be encoded and is dropped.
        r = lame_encode_buffer_interleaved(stream->gfp, const_cast<short*>(pSamples),
                                           static_cast<int>(nSamples / 2), pOutput, bound);
    }
    if (r < 0) return encoderError(r);
    *dwOutput = static_cast<uint32_t>(r);
    return BE_ERR_SUCCESSFUL;
}

uint32_t beDeinitStream(HBE_STREAM stream, uint8_t* pOutput, uint32_t* dwOutput) {
    if (dwOutput) *dwOutput = 0;
    if (!stream || !stream->gfp) return BE_ERR_INVALID_HANDLE;
    if (!pOutput || !dwOutput) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    int r = lame_encode_flush(stream->gfp, pOutput, BE_FLUSH_BYTES);
    if (r < 0) return encoderError(r);
    *dwOutput = static_cast<uint32_t>(r);
    return BE_ERR_SUCCESSFUL;
}

uint32_t beGetVBRHeader(HBE_STREAM stream, uint8_t* pOutput, uint32_t* dwOutput) {
    if (dwOutput) *dwOutput = 0;
    if (!stream || !stream->gfp) return BE_ERR_INVALID_HANDLE;
    if (!pOutput || !dwOutput) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // When the buffer is short, libmp3lame returns the size it needs without writing, so a result
    // above BE_FLUSH_BYTES means the frame did not fit.
    size_t n = lame_get_lametag_frame(stream->gfp, pOutput, BE_FLUSH_BYTES);
    if (n > BE_FLUSH_BYTES) return BE_ERR_BUFFER_TOO_SMALL;
    *dwOutput = static_cast<uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

uint32_t beCloseStream(HBE_STREAM stream) {
    if (!stream) return BE_ERR_INVALID_HANDLE;
    if (stream->gfp) lame_close(stream->gfp);
    delete stream;
    return BE_ERR_SUCCESSFUL;
}

}  // namespace kord
