// The signal driver (see signaldriver.h).
#include "capture_drivers/drivers/signal/signaldriver.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture_drivers/asioconvert.h"
#include "capture_drivers/drivers/driverbase.h"

namespace kord::signal {
namespace {

using drivers::DriverSettings;

// ---- WAV reading: PCM 8/16/24/32, float 32/64, extensible; first channel ----

uint32_t le32(const uint8_t* p) {
    // Bytes are assembled little-endian, so WAV fields read the same whatever the host byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads the whole file, walks the RIFF chunks for "fmt " and "data", and fills out with the first
// channel of each frame as floats; rate is written only on success, and err is set on each
// failure.
bool loadWav(const std::string& path, std::vector<float>& out, double& rate, std::string& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
        err = path + " is not a WAV file";
        return false;
    }
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t srate = 0;
    const uint8_t* data = nullptr;
    size_t dataLen = 0;
    size_t pos = 12;
    // Each chunk is an 8-byte header (id and length) plus its body; a length past the end of the
    // file is clipped, so a truncated data chunk still yields its whole frames.
    while (pos + 8 <= d.size()) {
        uint32_t len = le32(&d[pos + 4]);
        const uint8_t* body = &d[pos + 8];
        size_t avail = std::min<size_t>(len, d.size() - pos - 8);
        if (!std::memcmp(&d[pos], "fmt ", 4) && avail >= 16) {
            tag = le16(body);
            channels = le16(body + 2);
            srate = le32(body + 4);
            bits = le16(body + 14);
            // For WAVE_FORMAT_EXTENSIBLE the real format code sits at offset 24 of the fmt body,
            // so the PCM and float checks below apply to it as well.
            if (tag == 0xFFFE && avail >= 26) tag = le16(body + 24);
        } else if (!std::memcmp(&d[pos], "data", 4)) {
            data = body;
            dataLen = avail;
        }
        // An odd length is followed by one pad byte: len 7 advances pos by 16.
        pos += 8 + len + (len & 1);
    }
    if (!data || !channels || !srate || !bits) {
        err = path + " has no usable fmt or data chunk";
        return false;
    }
    // frame is the stride and only its first bps bytes are decoded; for example, 16-bit stereo
    // gives bps 2 and frame 4.
    const size_t bps = bits / 8, frame = bps * channels;
    if (!(tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) &&
        !(tag == 3 && (bits == 32 || bits == 64))) {
        err = path + ": unsupported sample format";
        return false;
    }
    // Trailing bytes short of a whole frame are ignored.
    size_t frames = dataLen / frame;
    out.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* p = data + i * frame;
        float v = 0;
        if (tag == 3) {
            if (bits == 32) {
                uint32_t u = le32(p);
                std::memcpy(&v, &u, 4);
            } else {
                uint64_t u = uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
                double dd;
                std::memcpy(&dd, &u, 8);
                v = static_cast<float>(dd);
            }
        } else if (bits == 8) {
            // 8-bit PCM is unsigned with 128 as zero: 0 gives -128/127, and 255 gives 1.
            v = (static_cast<int>(p[0]) - 128) / 127.0f;
        } else if (bits == 16) {
            v = static_cast<int16_t>(le16(p)) / 32767.0f;
        } else if (bits == 24) {
            // The three bytes go into the top of a 32-bit word, and the shift back down
            // sign-extends them: FF FF 7F gives 8388607, which is 1.0.
            int32_t s =
                static_cast<int32_t>(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            v = static_cast<float>(s / 8388607.0);
        } else {
            v = static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483647.0);
        }
        out[i] = v;
    }
    // This check comes after the loop, so a data chunk shorter than one frame fails and rate stays
    // untouched.
    if (frames == 0) {
        err = path + " holds no samples";
        return false;
    }
    rate = srate;
    return true;
}

// Per-input state. kind selects the branch of generate; noise and wavPos advance as periods are
// generated, so each input keeps its own running sequence.
struct Source {
    enum Kind { Sine, Noise, Ramp, Silence, Wav } kind = Sine;
    double frequency = 440, amplitude = 0.5;
    std::vector<float> wav;
    // wavPos is a fractional read position in the file's own frames.
    double wavRate = 48000, wavPos = 0;
    uint32_t noise = 0x12345678;
};

// A virtual capture card: init turns the settings into sources and buffer limits, start allocates
// one period per input and launches the pacing thread, and stop joins it.
class SignalDriver final : public drivers::DriverBase {
public:
    SignalDriver(std::string driverFile, const kord_host& host) : DriverBase(std::move(driverFile), host) {}
    // The period thread is joined before the members it uses are destroyed.
    ~SignalDriver() override { stop(); }

    bool init(std::string& error) override {
        DriverSettings cfg = settings_;
        // The "config" key names a second settings file, resolved from the driver file's location;
        // its keys are appended after the driver file's keys.
        std::string extra = driverSetting(settings_, "config");
        if (!extra.empty()) {
            DriverSettings more;
            std::string path = drivers::resolvePath(extra, driverFile_);
            if (!readDriverFile(path, more)) {
                error = "Cannot read the configuration " + path;
                return false;
            }
            // Remembered so that wavfolder and wav: paths resolve from the config file instead of
            // the driver file.
            configFile_ = path;
            cfg.insert(cfg.end(), more.begin(), more.end());
        }
        std::string fail = driverSetting(cfg, "fail");
        if (!fail.empty()) {
            error = fail;
            return false;
        }
        driverName_ = driverSetting(cfg, "drivername", "KORD Signal");
        // The input count is clamped, so 0 becomes 1 and 1000 becomes 256.
        numInputs_ =
            static_cast<int32_t>(std::clamp<long long>(drivers::intValueOf(cfg, "inputs", 8), 1, 256));
        double rate = drivers::doubleValueOf(cfg, "rate", 48000);
        // The negated range test rejects NaN as well.
        if (!(rate >= 1000 && rate <= 1048575)) {
            error = "Invalid rate";
            return false;
        }
        sampleRate_ = rate;
        rates_.clear();
        std::string list =
            driverSetting(cfg, "rates", "8000,11025,16000,22050,32000,44100,48000,88200,96000");
        // The list is split on commas. strtod reads a numeric prefix, so "48000x" counts as 48000,
        // while "x" or an empty item is dropped.
        for (size_t p = 0; p <= list.size();) {
            size_t c = list.find(',', p);
            std::string item = list.substr(p, c == std::string::npos ? std::string::npos : c - p);
            // An item that is no number is no rate of the card.
            char* end = nullptr;
            const double r = std::strtod(item.c_str(), &end);
            if (!item.empty() && end != item.c_str()) rates_.push_back(r);
            if (c == std::string::npos) break;
            p = c + 1;
        }
        // The initial rate is always added, so canRate accepts it even when the list omits it; a
        // duplicate does not disturb find.
        rates_.push_back(rate);
        pref_ = static_cast<int32_t>(drivers::intValueOf(cfg, "buffersize", 512));
        // min and max default to the preferred size, which gives a single accepted size unless
        // they are set; a preferred size outside them is then refused by start.
        min_ = static_cast<int32_t>(drivers::intValueOf(cfg, "buffermin", pref_));
        max_ = static_cast<int32_t>(drivers::intValueOf(cfg, "buffermax", pref_));
        gran_ = static_cast<int32_t>(drivers::intValueOf(cfg, "granularity", 0));
        // A negative notify value counts as 0, which means no notices.
        notifyEvery_ = static_cast<int>(std::max<long long>(0, drivers::intValueOf(cfg, "notify", 0)));
        if (min_ < 1 || max_ < min_ || max_ > 1 << 20) {
            error = "Invalid buffer sizes";
            return false;
        }
        std::string type = driverSetting(cfg, "sampletype", "Int32LSB");
        sampleType_ = sampleTypeFromName(type);
        if (sampleType_ < 0) {
            error = "Unknown sample type " + type;
            return false;
        }
        // Sources: the folder first, then explicit inputs.
        sources_.assign(static_cast<size_t>(numInputs_), Source{});
        inputNames_.clear();
        for (int i = 0; i < numInputs_; ++i) {
            // Each input starts as a sine of 220 times its number in Hz: input 1 at 220 and input
            // 3 at 660.
            sources_[static_cast<size_t>(i)].frequency = 220.0 * (i + 1);
            // The multiplier is odd and i+1 is at most 256, so every seed is distinct and nonzero;
            // a zero state would make the noise generator emit zeros forever.
            sources_[static_cast<size_t>(i)].noise = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
            inputNames_.push_back(driverSetting(cfg, "input." + std::to_string(i + 1) + ".name",
                                                "Input " + std::to_string(i + 1)));
        }
        std::string folder = driverSetting(cfg, "wavfolder");
        if (!folder.empty()) {
            folder = drivers::resolvePath(folder, configFile_.empty() ? driverFile_ : configFile_);
            std::vector<std::string> files;
            std::error_code ec;
            // A directory error ends the loop silently, and the inputs keep their tones.
            for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
                 it.increment(ec)) {
                std::string n = it->path().filename().string();
                // The extension is compared case-insensitively on the last four characters; a name
                // that is just ".wav" is skipped.
                if (n.size() > 4) {
                    std::string ext = n.substr(n.size() - 4);
                    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (ext == ".wav") files.push_back(it->path().string());
                }
            }
            // Files are sorted by full path, so input n gets the n-th file; surplus files are
            // ignored, and inputs beyond the file count keep their tones.
            std::sort(files.begin(), files.end());
            for (size_t i = 0; i < files.size() && i < sources_.size(); ++i) {
                std::string err;
                if (!setWav(sources_[i], files[i], err)) {
                    error = err;
                    return false;
                }
            }
        }
        // Explicit input.N keys are applied after the folder, so they replace a folder file on the
        // same input.
        for (int i = 0; i < numInputs_; ++i) {
            std::string spec = driverSetting(cfg, "input." + std::to_string(i + 1));
            if (spec.empty()) continue;
            std::string err;
            if (!parseSource(spec, sources_[static_cast<size_t>(i)], err)) {
                error = "input." + std::to_string(i + 1) + ": " + err;
                return false;
            }
        }
        // The reported latency starts at one preferred period; notifyNext toggles it.
        inputLatency_ = pref_;
        // scratch_ is sized for the largest accepted period, so generate never writes past it.
        scratch_.assign(static_cast<size_t>(max_), 0.0f);
        return true;
    }

    bool start(int32_t frames) override {
        // The size is checked first: a refused size fails even while running, and an accepted size
        // while running returns true and keeps the current period.
        if (!acceptBufferSize(frames)) return false;
        if (running_.load()) return true;
        frames_ = frames;
        // Each input's buffer holds one period in the sample type: 512 frames of a 4-byte type
        // take 2048 bytes.
        const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(sampleTypeWidth(sampleType_));
        buffers_.assign(static_cast<size_t>(numInputs_), std::vector<uint8_t>(bytes));
        pointers_.clear();
        for (auto& b : buffers_) pointers_.push_back(b.data());
        // running_ is set before the thread exists, so its first loop test passes.
        running_ = true;
        starts_.fetch_add(1);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        // A second call returns at once. Clearing running_ ends run at its next check, at most one
        // period later, and join waits for that.
        if (!running_.load()) return;
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    kord_buffer_sizes bufferSizes() const override { return {min_, max_, pref_, gran_}; }

    // Rates compare as exact doubles: 44100.0 matches a listed 44100, but 44100.5 does not.
    bool canRate(double r) const override {
        return std::find(rates_.begin(), rates_.end(), r) != rates_.end();
    }
    bool setRate(double r) override {
        if (!canRate(r)) return false;
        sampleRate_ = r;  // the pacing thread re-bases its deadlines
        return true;
    }

    int32_t control(int32_t request, void* arg) override {
        // A null arg fails with -1 for every request, because each request reads it.
        if (!arg) return -1;
        switch (request) {
            case kSignalPostNotice:
                notify(*static_cast<int32_t*>(arg));
                return 0;
            case kSignalSimulateRateChange: {
                double r = *static_cast<double*>(arg);
                // The rate is added to the list, so canRate and setRate accept it afterwards; run
                // sees the new sampleRate_ and re-bases its deadlines.
                rates_.push_back(r);
                sampleRate_ = r;
                notify(KORD_NOTICE_RATE, r);
                return 0;
            }
            case kSignalGetStats: {
                auto* s = static_cast<SignalStats*>(arg);
                s->periods = periodsDelivered();
                s->starts = starts_.load();
                return 0;
            }
            default:
                return -1;
        }
    }

private:
    // Example with min 256, max 1024, pref 512: granularity 64 accepts 320; granularity -1 accepts
    // 256, 512 and 1024; granularity 0 accepts only the three named sizes.
    bool acceptBufferSize(int32_t size) const {
        if (size < min_ || size > max_) return false;
        if (size == min_ || size == max_ || size == pref_) return true;
        if (gran_ == -1) return (size & (size - 1)) == 0;
        if (gran_ > 0) return (size - min_) % gran_ == 0;
        return false;
    }

    // kind is set before loading; a failed load fails init, so a half-set source is never played.
    bool setWav(Source& s, const std::string& file, std::string& err) {
        s.kind = Source::Wav;
        s.wavPos = 0;
        return loadWav(file, s.wav, s.wavRate, err);
    }

    bool parseSource(const std::string& spec, Source& s, std::string& err) {
        std::vector<std::string> parts;
        size_t p = 0;
        std::string lowerSpec = spec;
        // "wav:" keeps the rest of the text as the path, colons included
        if (spec.rfind("wav:", 0) == 0) {
            // The path is resolved from the config file when one was read, otherwise from the
            // driver file.
            return setWav(
                s, drivers::resolvePath(spec.substr(4), configFile_.empty() ? driverFile_ : configFile_),
                err);
        }
        // The spec is split on every colon. The loop always pushes at least one part, so parts[0]
        // exists even for an empty spec.
        while (p <= spec.size()) {
            size_t c = spec.find(':', p);
            parts.push_back(spec.substr(p, c == std::string::npos ? std::string::npos : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        // A missing, empty or unreadable number falls back to def; stod reads a prefix, so "440hz"
        // gives 440.
        auto num = [&](size_t i, double def) {
            if (parts.size() <= i || parts[i].empty()) return def;
            try {
                return std::stod(parts[i]);
            } catch (...) {
                return def;
            }
        };
        const std::string& k = parts[0];
        if (k == "sine") {
            s.kind = Source::Sine;
            // The frequency keeps the input's 220×N default when omitted, while the amplitude
            // resets to 0.5: "sine::0.1" on input 2 plays 440 Hz at 0.1.
            s.frequency = num(1, s.frequency);
            s.amplitude = num(2, 0.5);
        } else if (k == "noise") {
            s.kind = Source::Noise;
            s.amplitude = num(1, 0.5);
        } else if (k == "ramp") {
            // Any numbers after ramp or silence are ignored.
            s.kind = Source::Ramp;
        } else if (k == "silence") {
            s.kind = Source::Silence;
        } else {
            err = "unknown source " + spec;
            return false;
        }
        return true;
    }

    // Fills out with n samples starting at the absolute frame pos. Sine and ramp depend only on
    // pos; noise and wav advance the state in s.
    void generate(Source& s, float* out, int n, int64_t pos, double rate) {
        switch (s.kind) {
            case Source::Sine: {
                // Radians per frame: 440 Hz at 48000 gives about 0.0576.
                const double w = 2.0 * M_PI * s.frequency / rate;
                for (int i = 0; i < n; ++i) {
                    // phase from the exact frame number modulo the period, so it never drifts
                    double ph = std::fmod(static_cast<double>(pos + i) * w, 2.0 * M_PI);
                    out[i] = static_cast<float>(s.amplitude * std::sin(ph));
                }
                break;
            }
            case Source::Noise:
                for (int i = 0; i < n; ++i) {
                    // Xorshift with shifts 13, 17 and 5; a nonzero state stays nonzero.
                    uint32_t x = s.noise;
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    s.noise = x;
                    // The state maps onto -1..1 before scaling: 0 gives -1, and 4294967295 gives
                    // exactly 1.
                    out[i] = static_cast<float>(s.amplitude * (static_cast<double>(x) / 2147483647.5 - 1.0));
                }
                break;
            case Source::Ramp:
                for (int i = 0; i < n; ++i) {
                    // The ramp repeats every 65535 frames: frame 0 gives -1, 32767 gives 0, 65534
                    // gives 1, and 65535 starts over at -1.
                    int64_t k = (pos + i) % 65535 - 32767;
                    out[i] = static_cast<float>(k) / 32767.0f;
                }
                break;
            case Source::Silence:
                std::fill(out, out + n, 0.0f);
                break;
            case Source::Wav: {
                const size_t len = s.wav.size();
                // Source frames per output frame: a 44100 file at 48000 steps 0.91875, so it plays
                // at its own speed.
                const double step = s.wavRate / rate;
                for (int i = 0; i < n; ++i) {
                    size_t i0 = static_cast<size_t>(s.wavPos);
                    double frac = s.wavPos - static_cast<double>(i0);
                    // Interpolates linearly between neighbouring samples; the modulo takes the
                    // second sample from the start at the loop point.
                    float a = s.wav[i0 % len], b = s.wav[(i0 + 1) % len];
                    out[i] = static_cast<float>(a + (b - a) * frac);
                    s.wavPos += step;
                    // Subtracting len instead of resetting to zero keeps the fractional position
                    // across the loop.
                    if (s.wavPos >= static_cast<double>(len)) s.wavPos -= static_cast<double>(len);
                }
                break;
            }
        }
    }

    // The pacing loop: sleep until the period's absolute deadline, generate and convert every
    // input, deliver, then count the frames.
    void run() {
        drivers::raiseThreadPriority();
        // frames_ stays fixed for the whole run, because start sets it before launching the
        // thread.
        const int n = frames_;
        const TOutConvertFloat conv = outputConverter(sampleType_).oc32;
        double rate = sampleRate_.load();
        int64_t base = drivers::monotonicNs();  // deadline origin
        int64_t baseFrames = 0;                 // frames delivered at the origin
        int64_t frames = 0;
        while (running_.load(std::memory_order_acquire)) {
            double r = sampleRate_.load();
            if (r != rate) {  // re-base: the deadlines continue from now at the new rate
                base = drivers::monotonicNs();
                baseFrames = frames;
                rate = r;
            }
            // The period ends when its last frame has been "recorded".
            int64_t due =
                base + static_cast<int64_t>(static_cast<double>(frames + n - baseFrames) * 1e9 / rate);
            // due is the origin plus the time of the frames since it plus this period: at 48000 Hz
            // with n 512 and 1024 frames past the origin, 1536 frames lie 32 ms after base.
            int64_t now = drivers::monotonicNs();
            if (now - due > 200000000LL) {  // far behind (suspended): start afresh
                base = now;
                baseFrames = frames;
                // From the new origin, the first deadline is one period after now.
                due = base + static_cast<int64_t>(n * 1e9 / rate);
            }
            // An absolute deadline does not drift when the sleep is interrupted and retried.
            timespec ts{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            // The check after the sleep spares stop from waiting for another period to be
            // generated and delivered.
            if (!running_.load(std::memory_order_acquire)) break;
            for (int ch = 0; ch < numInputs_; ++ch) {
                // All inputs share scratch_: each one is generated as floats, then converted into
                // its own buffer before the next input.
                generate(sources_[static_cast<size_t>(ch)], scratch_.data(), n, frames, rate);
                conv(scratch_.data(), buffers_[static_cast<size_t>(ch)].data(), n);
            }
            deliver(pointers_.data(), n);
            frames += n;
            // frames / n counts the periods of this run: with notify 3, notices go out after
            // periods 3, 6, 9 and so on.
            if (notifyEvery_ > 0 && frames / n % notifyEvery_ == 0) notifyNext(rate);
        }
    }

    // One notification of the rotation the "notify" key asks for, from the
    // period thread as a real card would send it.
    void notifyNext(double rate) {
        // notified_ cycles through the four notices in order across calls.
        switch (notified_++ % 4) {
            case 0:  // the latency really changes, back and forth
                // The latency alternates between one and two preferred periods on each latency
                // notice.
                inputLatency_ = inputLatency_.load() == pref_ ? 2 * pref_ : pref_;
                notify(KORD_NOTICE_LATENCY);
                break;
            case 1:
                notify(KORD_NOTICE_RESET);
                break;
            case 2:
                notify(KORD_NOTICE_RATE, rate);
                break;
            default:
                notify(KORD_NOTICE_BUFFER_SIZE, pref_);
                break;
        }
    }

    // Empty unless a config file was read; it is then the base for relative WAV paths.
    std::string configFile_;
    std::vector<double> rates_;
    // These defaults are overwritten by init.
    int32_t min_ = 512, max_ = 512, pref_ = 512, gran_ = 0;
    std::vector<Source> sources_;
    std::vector<float> scratch_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> starts_{0};
    int notifyEvery_ = 0;
    // Used only by the period thread, through notifyNext.
    uint64_t notified_ = 0;
    int32_t frames_ = 0;
    std::vector<std::vector<uint8_t>> buffers_;  // one period of each input, in its sample type
    // Points into buffers_ and is rebuilt on every start; deliver receives it.
    std::vector<const void*> pointers_;
    std::thread thread_;
};

}  // namespace
}  // namespace kord::signal

KORD_DEFINE_DRIVER(kord::signal::SignalDriver)
