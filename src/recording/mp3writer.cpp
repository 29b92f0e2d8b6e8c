/*
 * Encodes 16-bit PCM into an MP3 file. The constructor turns the recording's options into an
 * encoder configuration, opens the encoder stream and the output file (or adopts a given
 * descriptor), and sizes the output buffer. write() encodes in chunks and appends the bytes.
 * close(), run once, flushes, fills in the reserved header frame, syncs and closes the file, and
 * releases the stream. Only the first file error is kept, and any such error makes close() report
 * failure.
 */
#include "recording/mp3writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace kord {

namespace {

int32_t beBool(bool b) { return b ? BE_TRUE : BE_FALSE; }

}  // namespace

TBECONFIG MP3writer::makeConfig(int ch, int sr, const opt& options) {
    TBECONFIG c{};
    c.dwConfig = BE_CONFIG_LAME;
    BeEncoderConfig& l = c.format.LHV1;
    // mp3mode 1 is VBR and 2 is ABR; every other value is CBR.
    const bool vbr = options.mp3mode == 1;
    const bool abr = options.mp3mode == 2;
    l.dwStructVersion = BE_STRUCT_VERSION;
    l.dwStructSize = BE_STRUCT_SIZE;
    l.dwSampleRate = static_cast<uint32_t>(sr);
    l.dwReSampleRate = 0;
    l.nMode = ch == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_STEREO;
    l.dwBitrate = static_cast<uint32_t>(BitrateFromIndex(options.bitrate));
    l.dwMaxBitrate = static_cast<uint32_t>(BitrateFromIndex(options.vbrmax));
    l.nPreset = vbr ? BE_PRESET_NONE : abr ? BE_PRESET_ABR : BE_PRESET_CBR;
    // 32000 Hz and up asks for MPEG1, lower rates for MPEG2. lame_enc then keeps an input rate
    // such as 44100 or 22050 that belongs to that version, and otherwise lets the encoder pick.
    l.dwMpegVersion = sr >= 32000 ? BE_MPEG1 : BE_MPEG2;
    l.dwPsyModel = 0;
    l.dwEmphasis = 0;
    l.bPrivate = BE_FALSE;
    l.bCRC = beBool(options.mp3crc);
    l.bCopyright = BE_FALSE;
    l.bOriginal = BE_TRUE;
    // Only VBR reserves the header frame here; ABR and CBR get one when the constructor asks for a
    // length header.
    l.bWriteVBRHeader = beBool(vbr);
    l.bEnableVBR = beBool(vbr || abr);
    // The option runs the other way: vbrquality 8 gives 0 (best) and 0 gives 8. Values above 8 go
    // negative and are clamped to 0 in lame_enc.
    l.nVBRQuality = 8 - options.vbrquality;
    // Kbit/s turned into bit/s: 128 becomes 128000, which lame_enc rounds back to 128.
    l.dwVbrAbr_bps = abr ? static_cast<uint32_t>(BitrateFromIndex(options.avgbitrate)) * 1000 : 0;
    l.nVbrMethod = vbr ? BE_VBR_METHOD_DEFAULT : abr ? BE_VBR_METHOD_ABR : BE_VBR_METHOD_NONE;
    l.bNoRes = BE_FALSE;
    l.bStrictIso = BE_FALSE;
    l.nQuality = 5;
    return c;
}

MP3writer::MP3writer(const std::string& name, int ch, int sr, const opt& options, Reporter report)
    : MP3writer(name, -1, ch, sr, options, std::move(report)) {}

MP3writer::MP3writer(const std::string& name, int fd, int ch, int sr, const opt& options, Reporter report,
                     bool lengthHeader) {
    beConfig = makeConfig(ch, sr, options);
    if (lengthHeader) beConfig.format.LHV1.bWriteVBRHeader = BE_TRUE;
    fname = withExtension(name, ".mp3");
    Err = beInitStream(&beConfig, &NumSamples, &mp3bufferSize, &BladeHandle);
    // On failure fvalid is cleared, so write() refuses input and close() skips the encoder calls.
    if (Err != BE_ERR_SUCCESSFUL) {
        fvalid = false;
        BladeHandle = nullptr;
        Notice n{"MP3 Encoder Error", "Error opening encoding stream", NoticeKind::Error};
        if (report)
            report(n);
        else
            showNotice(n);
    }
    // A descriptor passed in is used as it is. Otherwise the file is created or truncated, and a
    // link at its name is not followed.
    mp3file = fd >= 0 ? fd : ::open(fname.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (mp3file < 0) noteFileError("Can not open file", errno);
    // Twice the sample rate in bytes, and never less than what the largest
    // chunk handed to the encoder can produce.
    size_t bytes = std::max<size_t>(2 * static_cast<size_t>(std::max(sr, 0)), beOutputBound(kMaxChunkValues));
    Mp3Buffer.resize(bytes);
}

MP3writer::~MP3writer() { close(); }

void MP3writer::noteFileError(const char* what, int err) {
    if (fileError_.empty()) fileError_ = std::string(what) + ": " + std::strerror(err);
}

bool MP3writer::writeAll(const uint8_t* data, size_t n) {
    if (mp3file < 0) return false;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(mp3file, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 makes no progress and is recorded as a full disk.
            noteFileError("Failed to write data to file", w < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool MP3writer::writeLeadingTag(const std::vector<uint8_t>& tag) {
    // Taken only once. audioStart_ is where the audio begins, and close() writes the header frame
    // at that offset.
    if (audioStart_ != 0 || !writeAll(tag.data(), tag.size())) return false;
    audioStart_ = static_cast<int64_t>(tag.size());
    return true;
}

int MP3writer::write(const void* P, int size) {
    if (!fvalid || size <= 0) return -1;
    const auto* values = static_cast<const int16_t*>(P);
    // size is in bytes, so an odd last byte is dropped. Each chunk holds at most kMaxChunkValues
    // values so that its output fits Mp3Buffer, and a failed chunk is skipped while the rest are
    // still encoded.
    int total = size / 2;
    long written = 0;
    for (int at = 0; at < total; at += kMaxChunkValues) {
        uint32_t count = static_cast<uint32_t>(std::min(kMaxChunkValues, total - at));
        uint32_t toWrite = 0;
        Err = beEncodeChunk(BladeHandle, count, values + at, Mp3Buffer.data(), &toWrite);
        if (Err == BE_ERR_SUCCESSFUL && toWrite > 0 && writeAll(Mp3Buffer.data(), toWrite))
            written += toWrite;
    }
    return written > 0 ? static_cast<int>(written) : -1;
}

bool MP3writer::close() {
    // The destructor calls close() again; later calls return the first result.
    if (closed_) return closeResult_;
    closed_ = true;
    if (fvalid) {
        uint32_t dwWrite = 0;
        if (beDeinitStream(BladeHandle, Mp3Buffer.data(), &dwWrite) == BE_ERR_SUCCESSFUL && dwWrite > 0)
            writeAll(Mp3Buffer.data(), dwWrite);
        // The header frame was reserved at the start of the stream; now that the
        // frame count is known it is filled in, so players show the duration.
        uint32_t headerBytes = 0;
        if (beConfig.format.LHV1.bWriteVBRHeader && mp3file >= 0 &&
            beGetVBRHeader(BladeHandle, Mp3Buffer.data(), &headerBytes) == BE_ERR_SUCCESSFUL &&
            headerBytes > 0) {
            // pwrite leaves the file offset alone and overwrites the reserved frame just after any
            // leading tag.
            ssize_t w = ::pwrite(mp3file, Mp3Buffer.data(), headerBytes, audioStart_);
            if (w != static_cast<ssize_t>(headerBytes))
                noteFileError("Failed to write data to file", w < 0 ? errno : ENOSPC);
        }
    }
    if (mp3file >= 0) {
        // The converter deletes the source once this returns true: the encoded
        // file must be on disk by then.
        if (::fsync(mp3file) != 0) noteFileError("Failed to write data to file", errno);
        if (::close(mp3file) != 0) noteFileError("Failed to write data to file", errno);
        mp3file = -1;
    }
    Mp3Buffer.clear();
    Mp3Buffer.shrink_to_fit();
    if (BladeHandle) {
        beCloseStream(BladeHandle);
        BladeHandle = nullptr;
    }
    closeResult_ = fileError_.empty();
    return closeResult_;
}

}  // namespace kord
