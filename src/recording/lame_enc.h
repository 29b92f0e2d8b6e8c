#pragma once
// The MP3 encoder's stream interface: four calls (open a stream from a
// configuration record, encode a chunk of 16-bit samples, flush, close) and the
// configuration record they take, here implemented over libmp3lame.
//
// The record keeps its published binary shape (a 32-bit form selector followed
// by a 331-byte union, of which the encoder form is used) so that it can be
// filled, compared and stored byte for byte. Booleans are 32-bit; true is
// written as -1 (all bits set), any non-zero value counts as true.
//
// Threads: a stream belongs to the thread that uses it; different streams may
// be used on different threads at the same time.
#include <cstddef>
#include <cstdint>

namespace kord {

// Results of the four calls.
enum BeResult : uint32_t {
    BE_ERR_SUCCESSFUL = 0,
    BE_ERR_INVALID_FORMAT = 1,             // dwConfig is not the encoder form
    BE_ERR_INVALID_FORMAT_PARAMETERS = 2,  // the encoder refused the settings
    BE_ERR_NO_MORE_HANDLES = 3,            // the encoder could not be created
    BE_ERR_INVALID_HANDLE = 4,
    BE_ERR_BUFFER_TOO_SMALL = 5,
};

// dwConfig of the encoder form of the record.
constexpr uint32_t BE_CONFIG_LAME = 256;
constexpr uint32_t BE_STRUCT_VERSION = 1;
constexpr uint32_t BE_STRUCT_SIZE = 331;

// nMode: the channel layout of the encoded stream. Mono takes one channel of
// input, the others two, interleaved.
enum BeMode : int32_t {
    BE_MP3_MODE_STEREO = 0,
    BE_MP3_MODE_JSTEREO = 1,
    BE_MP3_MODE_DUALCHANNEL = 2,
    BE_MP3_MODE_MONO = 3
};

// nPreset values used here.
constexpr int32_t BE_PRESET_NONE = -1;
constexpr int32_t BE_PRESET_ABR = 11;  // average bit rate around dwVbrAbr_bps
constexpr int32_t BE_PRESET_CBR = 12;  // constant bit rate dwBitrate

// dwMpegVersion.
constexpr uint32_t BE_MPEG2 = 0;  // 16000, 22050, 24000 Hz (and the 8000-12000 Hz extension)
constexpr uint32_t BE_MPEG1 = 1;  // 32000, 44100, 48000 Hz

// nVbrMethod.
enum BeVbrMethod : int32_t { BE_VBR_METHOD_NONE = -1, BE_VBR_METHOD_DEFAULT = 0, BE_VBR_METHOD_ABR = 4 };

constexpr int32_t BE_TRUE = -1;
constexpr int32_t BE_FALSE = 0;

#pragma pack(push, 1)
struct BeEncoderConfig {
    uint32_t dwStructVersion;
    uint32_t dwStructSize;
    uint32_t dwSampleRate;    // input rate in Hz
    uint32_t dwReSampleRate;  // output rate in Hz, 0 = the encoder decides
    int32_t nMode;            // BeMode
    uint32_t dwBitrate;       // CBR rate, or the minimum of VBR and ABR, kbit/s
    uint32_t dwMaxBitrate;    // maximum of VBR and ABR, kbit/s
    int32_t nPreset;
    uint32_t dwMpegVersion;
    uint32_t dwPsyModel;  // no choice of model exists in this encoder: ignored
    uint32_t dwEmphasis;  // 0 none, 1 50/15 ms, 3 CCITT J.17
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader;  // reserve the header frame; complete it with beGetVBRHeader
    int32_t bEnableVBR;
    int32_t nVBRQuality;    // 0 best .. 9 smallest; below 0 counts as 0
    uint32_t dwVbrAbr_bps;  // ABR target in bit/s
    int32_t nVbrMethod;     // BeVbrMethod
    int32_t bNoRes;         // no bit reservoir
    int32_t bStrictIso;
    uint16_t nQuality;  // algorithm quality, 0 best .. 9 fastest
    uint8_t btReserved[BE_STRUCT_SIZE - 90];
};

struct TBECONFIG {
    uint32_t dwConfig;
    union {
        BeEncoderConfig LHV1;
        uint8_t raw[BE_STRUCT_SIZE];
    } format;
};
#pragma pack(pop)

static_assert(sizeof(BeEncoderConfig) == BE_STRUCT_SIZE);
static_assert(sizeof(TBECONFIG) == 4 + BE_STRUCT_SIZE);
static_assert(offsetof(BeEncoderConfig, nQuality) == 88);

using HBE_STREAM = struct BeStream*;

// Opens a stream. On success *dwSamples is the recommended chunk (16-bit values
// of all channels per beEncodeChunk call) and *dwBufferSize the output buffer
// that such a chunk needs at most.
uint32_t beInitStream(const TBECONFIG* config, uint32_t* dwSamples, uint32_t* dwBufferSize,
                      HBE_STREAM* stream);
// Encodes nSamples 16-bit values (all channels counted, interleaved when the
// mode has two channels). *dwOutput is the number of MP3 bytes now in pOutput,
// which must hold beOutputBound(nSamples) bytes.
uint32_t beEncodeChunk(HBE_STREAM stream, uint32_t nSamples, const int16_t* pSamples, uint8_t* pOutput,
                       uint32_t* dwOutput);
// Flushes the encoder: *dwOutput final bytes (pOutput holds at least
// BE_FLUSH_BYTES).
uint32_t beDeinitStream(HBE_STREAM stream, uint8_t* pOutput, uint32_t* dwOutput);
// Releases the stream.
uint32_t beCloseStream(HBE_STREAM stream);

// After beDeinitStream, for a stream opened with bWriteVBRHeader: the completed
// header frame, which replaces the first *dwOutput bytes of the MP3 stream so
// that players learn the true duration. pOutput holds BE_FLUSH_BYTES.
uint32_t beGetVBRHeader(HBE_STREAM stream, uint8_t* pOutput, uint32_t* dwOutput);

constexpr uint32_t BE_FLUSH_BYTES = 7200;
// The most bytes a chunk of nSamples values can produce.
constexpr uint32_t beOutputBound(uint32_t nSamples) { return nSamples + nSamples / 4 + BE_FLUSH_BYTES; }

}  // namespace kord
