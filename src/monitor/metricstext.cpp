/*
 * Renders a StatusSnapshot as Prometheus text. metricsText drives a Writer that appends each
 * family's HELP and TYPE lines and then one sample line per item, each starting with the family
 * name set last. Label values go through appendLabelValue, which copies plain ASCII as it is and
 * otherwise repairs the UTF-8 with validUtf8 before escaping. number writes doubles in shortest
 * form and spells NaN and the infinities the way the format does.
 */
#include "monitor/metricstext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace kord {

namespace {

// The bytes of `s` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = 0;
        uint32_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        }
        // A lead byte outside every range above (a stray continuation byte, C0, C1, F5..FF) leaves
        // len at 0, and a sequence running past the end fails too. Either way only that one byte
        // is replaced and the scan resumes at the next, so a trailing "\xE2\x82" becomes two
        // U+FFFD.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char b = p[i + k];
            // Only the second byte has the narrowed range lo..hi; later bytes may be any
            // continuation byte 0x80..0xBF. Example: ED A0 80 fails because A0 is above hi, 0x9F.
            ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool plainAscii(const std::string& v) {
    for (char c : v)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\\' || c == '"' || c == '\n') return false;
    return true;
}

// Appends a label value, escaped. Most names are plain ASCII and go in as
// they are: a scrape of 256 channels writes over a thousand of them.
void appendLabelValue(std::string& out, const std::string& v) {
    if (plainAscii(v)) {
        out += v;
        return;
    }
    // Repair comes before escaping, and the escapes are all ASCII, so the result stays valid
    // UTF-8.
    for (char c : validUtf8(v)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

std::string number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // to_chars with no format gives the shortest text that reads back as the same double, so 0.1
    // is written "0.1"; 64 bytes holds any such text.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}
std::string number(uint64_t v) { return std::to_string(v); }
std::string number(int64_t v) { return std::to_string(v); }

class Writer {
public:
    // Every later sample line starts with this name, so samples must follow the family they belong
    // to.
    void family(const char* name, const char* type, const char* help) {
        name_ = name;
        out_ += std::string("# HELP ") + name + " " + help + "\n";
        out_ += std::string("# TYPE ") + name + " " + type + "\n";
    }
    template <typename T>
    void sample(std::initializer_list<std::pair<const char*, const std::string*>> labels, T value) {
        out_ += name_;
        if (labels.size() > 0) {
            out_ += '{';
            bool first = true;
            for (const auto& [k, v] : labels) {
                if (!first) out_ += ',';
                first = false;
                out_ += k;
                out_ += "=\"";
                appendLabelValue(out_, *v);
                out_ += '"';
            }
            out_ += '}';
        }
        out_ += ' ';
        out_ += number(value);
        out_ += '\n';
    }
    // Moves the text out; metricsText calls it once, at the end.
    std::string take() { return std::move(out_); }
    void reserve(size_t n) { out_.reserve(n); }

private:
    const char* name_ = "";
    std::string out_;
};

}  // namespace

std::string metricsText(const StatusSnapshot& s) {
    Writer w;
    // Grown once: about a line of 100 bytes for each sample.
    w.reserve(4096 + 100 * (5 * s.channels.size() + 2 * s.cards.size() + s.alarms.size() + 2 * s.folders.size()));
    // Example: with 256 channels, 8 cards, 3 alarms and 2 folders, the reservation above is 4096 +
    // 100 * (1280 + 16 + 3 + 4) = 134396 bytes.
    w.family("kord_channel_recording", "gauge", "1 while the channel writes a file, else 0.");
    // int64_t{...} turns the bool into 0 or 1 and picks the integer overload of number.
    for (const ChannelSnapshot& c : s.channels) w.sample({{"channel", &c.name}}, int64_t{c.recording});
    w.family("kord_channel_armed", "gauge", "1 while the channel is armed, else 0.");
    for (const ChannelSnapshot& c : s.channels) w.sample({{"channel", &c.name}}, int64_t{c.armed});
    w.family("kord_channel_peak_dbfs", "gauge", "Peak level of the channel's last block, in dBFS.");
    for (const ChannelSnapshot& c : s.channels) w.sample({{"channel", &c.name}}, c.peakDbfs);
    w.family("kord_channel_recorded_seconds_total", "counter",
             "Seconds of audio the channel has written since the recorder started.");
    for (const ChannelSnapshot& c : s.channels) w.sample({{"channel", &c.name}}, c.recordedSecondsTotal);
    w.family("kord_card_available", "gauge",
             "1 while the card is there (running or stopped), 0 while it is lost or missing.");
    for (const CardSnapshot& c : s.cards)
        w.sample({{"card", &c.name}}, int64_t{c.state != "unavailable" && c.state != "missing"});
    w.family("kord_lost_periods_total", "counter",
             "Periods of audio the card lost since the recorder started.");
    for (const CardSnapshot& c : s.cards) w.sample({{"card", &c.name}}, c.lostPeriods);
    w.family("kord_alarm_active", "gauge", "1 for each active alarm, by its kind and subject.");
    for (const AlarmSnapshot& a : s.alarms)
        w.sample({{"kind", &a.kind}, {"subject", &a.subject}}, int64_t{1});
    w.family("kord_folder_free_bytes", "gauge", "Free bytes in the file system of a recording folder.");
    for (const FolderSnapshot& f : s.folders) w.sample({{"folder", &f.path}}, f.freeBytes);
    // In seconds, Prometheus's base unit of time, as its tools expect of a
    // name; only where it is known.
    w.family("kord_folder_time_left_seconds", "gauge",
             "Seconds until a recording folder's file system is full at the current write rate.");
    // A negative hoursLeft means there is no write rate yet, and such a folder gets no sample.
    // Example: 1.5 hours left is written as 5400.
    for (const FolderSnapshot& f : s.folders)
        if (f.hoursLeft >= 0) w.sample({{"folder", &f.path}}, f.hoursLeft * 3600);
    w.family("kord_conversion_queue_length", "gauge", "Recordings waiting to be converted.");
    w.sample({}, int64_t{s.conversionQueue});
    return w.take();
}

}  // namespace kord
