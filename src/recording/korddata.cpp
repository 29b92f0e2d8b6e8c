#include "recording/korddata.h"

#include <algorithm>
#include <cstring>

#include "platform/utf16.h"

namespace kord {

namespace {
// The fields are packed, so they are reached through memcpy, never through a
// reference that would assume their alignment.
void putText(void* field, size_t units, const std::string& s) {
    std::u16string u = utf8ToUtf16(s);
    size_t n = std::min(u.size(), units - 1);
    // A high surrogate without its partner would not be text any more.
    if (n > 0 && n < u.size() && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
    u.resize(n);
    u.push_back(0);
    std::memcpy(field, u.data(), u.size() * sizeof(char16_t));
}

std::string getText(const void* field, size_t units) {
    std::u16string u(units, 0);
    std::memcpy(u.data(), field, units * sizeof(char16_t));
    u.resize(std::min(u.find(char16_t(0)), units));
    return utf16ToUtf8(u);
}
}  // namespace

void setFlacOpusOptions(KORDdata& d, Codec format, int32_t flacLevel, int32_t opusKbps) {
    if (format == Codec::Flac) d.vbrquality = flacLevel;
    if (format == Codec::Opus) d.bitrate = opusKbps;
}

void setChannelName(KORDdata& d, const std::string& name) {
    putText(reinterpret_cast<uint8_t*>(&d) + offsetof(KORDdata, channelname), kChannelNameUnits + 1, name);
}
void setFilePath(KORDdata& d, const std::string& path) {
    putText(reinterpret_cast<uint8_t*>(&d) + offsetof(KORDdata, filepath), kFilePathUnits + 1, path);
}
std::string channelName(const KORDdata& d) {
    return getText(reinterpret_cast<const uint8_t*>(&d) + offsetof(KORDdata, channelname),
                   kChannelNameUnits + 1);
}
std::string filePath(const KORDdata& d) {
    return getText(reinterpret_cast<const uint8_t*>(&d) + offsetof(KORDdata, filepath), kFilePathUnits + 1);
}
size_t utf16Length(const std::string& s) { return utf8ToUtf16(s).size(); }

}  // namespace kord
