#pragma once
// The codec manager: the small set of operations through which the recorder
// lists the codecs it can write into WAV files, builds their formats and
// converts PCM into them. Codecs come from a table (codectable.h); conversion
// runs through libswresample (rate, channel and sample-size changes) and the
// libavcodec encoders.
//
// A format is handled as bytes: a WAVEFORMATEX header followed by its
// codec-specific bytes, exactly as stored in "fmt " chunks and "format.dat".
// Every call takes the size of the buffer it reads from or writes into and
// never touches a byte beyond it.
//
// Threads: the driver, format-tag and format operations may be called from any
// thread at any time (they read constant tables). A stream belongs to one
// thread at a time; different streams may be used on different threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/waveformat.h"

namespace kord::codecs {

enum class Result {
    ok = 0,
    error,          // unexpected failure inside the codec library
    notPossible,    // the codec cannot do what was asked (format, rate, channels)
    invalidParam,   // malformed format or buffer
    invalidHandle,  // null or closed handle
    noMemory,
    bufferTooSmall,  // the caller's format buffer cannot hold the result
};
const char* resultText(Result r);

// Conversion flags, the values the WAV writer's callers know them by.
constexpr uint32_t kConvertBlockAlign = 0x04;  // convert whole blocks only, keep the rest
constexpr uint32_t kConvertStart = 0x10;       // first call of a stream: reset its state
constexpr uint32_t kConvertEnd = 0x20;         // last call: flush everything held back

// Stream opening flags.
constexpr uint32_t kOpenQuery = 0x01;        // only say whether the stream could be opened
constexpr uint32_t kOpenNonRealtime = 0x04;  // the caller does not need real-time speed

// Sample rates of the formats a codec offers in its list of standard formats.
inline constexpr uint32_t kStandardRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// Largest format the recorder can store (fWaveFormat); no codec offers more.
constexpr uint32_t kMaxStoredFormat = sizeof(fWaveFormat);

inline std::span<const uint8_t> bytesOf(const WAVEFORMATEX& f) {
    return {reinterpret_cast<const uint8_t*>(&f), sizeof f};
}
inline std::span<const uint8_t> bytesOf(const fWaveFormat& f) {
    return {reinterpret_cast<const uint8_t*>(&f), sizeof f};
}
inline std::span<uint8_t> bytesOf(fWaveFormat& f) { return {reinterpret_cast<uint8_t*>(&f), sizeof f}; }

// ---- Drivers ---------------------------------------------------------------

// Identifies an installed driver for the life of the process.
using DriverId = int;
// An open driver. Opening only checks that the driver is usable; the handle
// stays valid until closed.
struct Driver;
using HDriver = const Driver*;

struct DriverDetails {
    std::string shortName;
    std::string longName;
    uint32_t formatTags = 0;  // number of format tags the driver offers
};

// Reports every installed driver once, always in the same order. The callback
// returns false to stop the enumeration.
void driverEnum(const std::function<bool(DriverId)>& callback);
Result driverOpen(DriverId id, HDriver& out);
void driverClose(HDriver driver);
Result driverDetails(DriverId id, DriverDetails& out);
// Bytes of the largest format of any tag of the driver (never above kMaxStoredFormat).
uint32_t driverMaxFormatSize(HDriver driver);

// ---- Format tags -----------------------------------------------------------

struct FormatTagDetails {
    uint16_t formatTag = 0;
    // Bytes of the format description, the size of its "fmt " chunk (16 for PCM).
    uint32_t formatSize = 0;
    uint32_t standardFormats = 0;  // number of formats formatEnum reports
    std::string name;
};

// Reports each format tag of the open driver once.
Result formatTagEnum(HDriver driver, const std::function<bool(const FormatTagDetails&)>& callback);
// Details of a tag, whichever installed driver offers it.
Result formatTagDetails(uint16_t formatTag, FormatTagDetails& out);

// ---- Formats -----------------------------------------------------------------

// Reports the standard formats of one tag of the driver (every standard rate,
// sample size and channel count the codec offers), each as format bytes.
Result formatEnum(HDriver driver, uint16_t formatTag,
                  const std::function<bool(std::span<const uint8_t>)>& callback);

// A complete format of the given tag for converting the PCM source `source`
// into: the source's rate and channel count where the codec allows them (a
// codec with one fixed rate gets that rate; a mono-only codec refuses a stereo
// source), the source's sample size for PCM. `driver` may be null (any
// driver). Writes the format into `out`; the rest of `out` is left as it was.
Result formatSuggest(HDriver driver, const WAVEFORMATEX& source, uint16_t formatTag, std::span<uint8_t> out);

// The display text of a format, such as "44.100 kHz, 16 Bit, Stereo".
Result formatDetails(std::span<const uint8_t> format, std::string& text);

// ---- Conversion streams ----------------------------------------------------

class Stream;
using HStream = Stream*;

// Opens a stream converting PCM in `source` (8 or 16 bits, 1 or 2 channels,
// any rate) into `dest` (any format of the table, any rate for codecs that
// allow it). With kOpenQuery, `out` is left null and the result says whether a
// real stream would open. Any thread.
Result streamOpen(HStream& out, std::span<const uint8_t> source, std::span<const uint8_t> dest,
                  uint32_t flags);
// Destination bytes that converting `sourceBytes` can ever produce, held-back
// samples and the end-of-stream flush included; 0 when that is less than one
// source frame.
Result streamSize(HStream stream, uint32_t sourceBytes, uint32_t& destBytes);

struct StreamHeader {
    const uint8_t* source = nullptr;
    uint32_t sourceLength = 0;
    uint32_t sourceLengthUsed = 0;  // set by streamConvert
    uint8_t* dest = nullptr;
    uint32_t destLength = 0;
    uint32_t destLengthUsed = 0;  // set by streamConvert
    bool prepared = false;
};

// Checks the buffers of a header for the stream.
Result streamPrepareHeader(HStream stream, StreamHeader& header);
// Converts whole source frames, as many as the destination can take. Samples
// the codec cannot yet encode (less than one of its blocks) are held in the
// stream and come out with a later call; kConvertEnd flushes them, padding the
// last block with silence. Reports the source bytes used and the destination
// bytes produced. For PCM destinations it allocates nothing (the stream sized
// everything when it opened); the libavcodec encoders make a few small
// allocations per coded block.
Result streamConvert(HStream stream, StreamHeader& header, uint32_t flags);
Result streamUnprepareHeader(HStream stream, StreamHeader& header);
// Releases the stream and its codec state. Null is ignored.
void streamClose(HStream stream);

}  // namespace kord::codecs
