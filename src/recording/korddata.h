#pragma once
// The recording descriptor: one fixed 1372-byte record per recording, stored
// alone in a ".kord" file. Little-endian, packed, text as UTF-16 code units.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codec.h"
#include "platform/datetime.h"
#include "platform/waveformat.h"

namespace kord {

enum KordStatus : int32_t {
    kStatusRecording = 1,  // also what an abnormal stop leaves behind
    kStatusFinished = 2,   // waiting for conversion
    kStatusFinal = 3,
    kStatusFailed = 4,
};

constexpr int kChannelNameUnits = 128;
constexpr int kFilePathUnits = 260;

#pragma pack(push, 1)
struct KORDdata {
    int32_t KORDdataversion;
    double started;
    double stopped;
    int32_t peakvalue;
    int32_t status;
    Codec format;  // WAV: see waveformat
    char16_t channelname[kChannelNameUnits + 1];
    char16_t filepath[kFilePathUnits + 1];
    int32_t samplerate;  // 0 marks an invalid descriptor
    fWaveFormat waveformat;
    int32_t mp3mode;
    int32_t vbrmax;
    int32_t bitrate;
    int32_t avgbitrate;
    int32_t vbrquality;
    uint8_t mp3crc;
    uint32_t handle;
};
#pragma pack(pop)

static_assert(sizeof(KORDdata) == 1372);
static_assert(offsetof(KORDdata, started) == 4);
static_assert(offsetof(KORDdata, stopped) == 12);
static_assert(offsetof(KORDdata, peakvalue) == 20);
static_assert(offsetof(KORDdata, status) == 24);
static_assert(offsetof(KORDdata, format) == 28);
static_assert(offsetof(KORDdata, channelname) == 32);
static_assert(offsetof(KORDdata, filepath) == 290);
static_assert(offsetof(KORDdata, samplerate) == 812);
static_assert(offsetof(KORDdata, waveformat) == 816);
static_assert(offsetof(KORDdata, mp3mode) == 1347);
static_assert(offsetof(KORDdata, vbrmax) == 1351);
static_assert(offsetof(KORDdata, bitrate) == 1355);
static_assert(offsetof(KORDdata, avgbitrate) == 1359);
static_assert(offsetof(KORDdata, vbrquality) == 1363);
static_assert(offsetof(KORDdata, mp3crc) == 1367);
static_assert(offsetof(KORDdata, handle) == 1368);
static_assert(std::endian::native == std::endian::little, "descriptor files are little-endian");

// A FLAC or Opus recording has no MP3 options: its own ride in two of the
// MP3 fields, so the record keeps its size and layout. The Opus bit rate in
// kbit/s is kept in `bitrate`, the FLAC compression level in `vbrquality`.
inline int32_t opusKbps(const KORDdata& d) { return d.bitrate; }
inline int32_t flacLevel(const KORDdata& d) { return d.vbrquality; }
void setFlacOpusOptions(KORDdata& d, Codec format, int32_t flacLevel, int32_t opusKbps);

// Text fields: UTF-8 in, cut to the field's code units (never splitting a
// surrogate pair) and zero-terminated.
void setChannelName(KORDdata& d, const std::string& name);
void setFilePath(KORDdata& d, const std::string& path);
std::string channelName(const KORDdata& d);
std::string filePath(const KORDdata& d);
// How many UTF-16 code units a text takes (to check that a path fits).
size_t utf16Length(const std::string& s);

}  // namespace kord
