// Drivers, format tags and formats of the codec manager: everything that
// describes codecs without converting anything.
#include <cstdio>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/codectable.h"

namespace kord::codecs {

// A driver is a run of table lines with the same driver name; it is installed
// when libavcodec has the encoder of at least one of them.
struct Driver {
    const char* shortName;
    const char* longName;
    std::vector<const CodecInfo*> codecs;  // available lines only
};

namespace {

// Built once on first use. A new Driver starts wherever a line's driver name differs from the line
// before, only available lines are kept, and drivers left empty are dropped. A DriverId is an
// index into the list after dropping. Example: without pcm_alaw and pcm_mulaw the G.711 driver
// vanishes and IMA ADPCM becomes id 1.
const std::vector<Driver>& installedDrivers() {
    static const std::vector<Driver> drivers = [] {
        std::vector<Driver> list;
        for (const CodecInfo& c : kCodecTable) {
            if (list.empty() || std::string_view(list.back().shortName) != c.driver)
                list.push_back({c.driver, c.driverLong, {}});
            if (codecAvailable(c)) list.back().codecs.push_back(&c);
        }
        std::erase_if(list, [](const Driver& d) { return d.codecs.empty(); });
        return list;
    }();
    return drivers;
}

// A negative or too-large id gives null.
const Driver* driverById(DriverId id) {
    const auto& drivers = installedDrivers();
    if (id < 0 || static_cast<size_t>(id) >= drivers.size()) return nullptr;
    return &drivers[static_cast<size_t>(id)];
}

// A handle counts as open only if it points at an element of the static list, which lives for the
// whole process, so checking the address is enough.
bool isOpenDriver(HDriver d) {
    const auto& drivers = installedDrivers();
    return d && d >= drivers.data() && d < drivers.data() + drivers.size();
}

// Searches only the driver's available lines; callers check the handle first.
const CodecInfo* driverCodec(HDriver d, uint16_t tag) {
    for (const CodecInfo* c : d->codecs)
        if (c->tag == tag) return c;
    return nullptr;
}

// Example: PCM offers 7 rates times 2 sizes times 2 channel counts, 28 formats; IMA ADPCM 14; GSM
// 6.10 one.
uint32_t standardFormatCount(const CodecInfo& c) {
    uint32_t rates = c.fixedRate ? 1 : static_cast<uint32_t>(std::size(kStandardRates));
    return rates * static_cast<uint32_t>(sampleSizes(c.layout).size()) * c.maxChannels;
}

FormatTagDetails tagDetails(const CodecInfo& c) {
    return {c.tag, formatSize(c.layout), standardFormatCount(c), c.tagName};
}

}  // namespace

const char* resultText(Result r) {
    switch (r) {
        case Result::ok:
            return "no error";
        case Result::error:
            return "codec library failure";
        case Result::notPossible:
            return "conversion not possible";
        case Result::invalidParam:
            return "invalid format or buffer";
        case Result::invalidHandle:
            return "invalid handle";
        case Result::noMemory:
            return "out of memory";
        case Result::bufferTooSmall:
            return "buffer too small";
    }
    return "unknown error";
}

// Ids go from 0 upward in list order.
void driverEnum(const std::function<bool(DriverId)>& callback) {
    const auto& drivers = installedDrivers();
    for (size_t i = 0; i < drivers.size(); ++i)
        if (!callback(static_cast<DriverId>(i))) return;
}

Result driverOpen(DriverId id, HDriver& out) {
    out = driverById(id);
    return out ? Result::ok : Result::invalidHandle;
}

void driverClose(HDriver) {
    // Drivers hold no per-open state; the handle simply stops being used.
}

Result driverDetails(DriverId id, DriverDetails& out) {
    const Driver* d = driverById(id);
    if (!d) return Result::invalidHandle;
    out = {d->shortName, d->longName, static_cast<uint32_t>(d->codecs.size())};
    return Result::ok;
}

uint32_t driverMaxFormatSize(HDriver driver) {
    if (!isOpenDriver(driver)) return 0;
    uint32_t size = 0;
    // The largest formatSize among the driver's available lines; an invalid handle gives 0.
    for (const CodecInfo* c : driver->codecs) size = std::max(size, formatSize(c->layout));
    return size;
}

Result formatTagEnum(HDriver driver, const std::function<bool(const FormatTagDetails&)>& callback) {
    if (!isOpenDriver(driver)) return Result::invalidHandle;
    for (const CodecInfo* c : driver->codecs)
        if (!callback(tagDetails(*c))) break;
    return Result::ok;
}

Result formatTagDetails(uint16_t formatTag, FormatTagDetails& out) {
    const CodecInfo* c = findCodec(formatTag);
    if (!c) return Result::notPossible;
    out = tagDetails(*c);
    return Result::ok;
}

Result formatEnum(HDriver driver, uint16_t formatTag,
                  const std::function<bool(std::span<const uint8_t>)>& callback) {
    if (!isOpenDriver(driver)) return Result::invalidHandle;
    const CodecInfo* c = driverCodec(driver, formatTag);
    if (!c) return Result::notPossible;
    // A one-element array lets a fixed-rate codec share the loop below with the standard rates.
    const uint32_t fixed[] = {c->fixedRate};
    std::span<const uint32_t> rates = c->fixedRate ? std::span<const uint32_t>(fixed) : kStandardRates;
    fWaveFormat buffer;
    for (uint32_t rate : rates)
        for (uint16_t bits : sampleSizes(c->layout))
            for (uint16_t channels = 1; channels <= c->maxChannels; ++channels) {
                // Combinations buildFormat refuses are skipped; a callback returning false ends
                // the enumeration with ok.
                size_t size = buildFormat(*c, rate, channels, bits, bytesOf(buffer));
                if (size && !callback(bytesOf(buffer).first(size))) return Result::ok;
            }
    return Result::ok;
}

Result formatSuggest(HDriver driver, const WAVEFORMATEX& source, uint16_t formatTag, std::span<uint8_t> out) {
    // A null driver means any installed driver; a non-null one must be open.
    if (driver && !isOpenDriver(driver)) return Result::invalidHandle;
    FormatInfo src;
    // parseFormat also rejects a source whose rate, channels or sample size no codec takes.
    if (Result r = parseFormat(bytesOf(source), src); r != Result::ok) return r;
    if (src.tag != WAVE_FORMAT_PCM) return Result::notPossible;

    const CodecInfo* c = driver ? driverCodec(driver, formatTag) : findCodec(formatTag);
    if (!c) return Result::notPossible;
    // Checked here so a short buffer reports bufferTooSmall; buildFormat would only return 0.
    if (out.size() < formatSize(c->layout)) return Result::bufferTooSmall;
    const uint32_t rate = c->fixedRate ? c->fixedRate : src.rate;
    // PCM keeps the source's sample size; every other family has exactly one. Example: a 44100 Hz
    // stereo source asked for GSM 6.10 gets 8000 Hz but keeps 2 channels, which buildFormat
    // refuses, so notPossible.
    const uint16_t bits = c->layout == FmtLayout::Pcm ? src.bits : sampleSizes(c->layout).front();
    return buildFormat(*c, rate, src.channels, bits, out) ? Result::ok : Result::notPossible;
}

Result formatDetails(std::span<const uint8_t> format, std::string& text) {
    FormatInfo f;
    if (Result r = parseFormat(format, f); r != Result::ok) return r;
    char buf[64];
    // Example: 44100 Hz, 16 bits, 2 channels gives "44.100 kHz, 16 Bit, Stereo"; GSM's size 0
    // leaves out the Bit part, and any count above one reads Stereo.
    int n = std::snprintf(buf, sizeof buf, "%u.%03u kHz", f.rate / 1000, f.rate % 1000);
    if (f.bits) n += std::snprintf(buf + n, sizeof buf - n, ", %u Bit", f.bits);
    std::snprintf(buf + n, sizeof buf - n, ", %s", f.channels == 1 ? "Mono" : "Stereo");
    text = buf;
    return Result::ok;
}

}  // namespace kord::codecs
