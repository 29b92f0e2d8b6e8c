// The ALSA driver: direct capture from an ALSA PCM device.
//
// Driver file keys (besides those of the driver list):
//   device   = hw:0       any ALSA PCM name that can capture (hw:, plughw:, pulse, ...)
//   channels = <n>        channel count (default: the device's own count: its
//                         maximum, or its minimum when the maximum is unbounded)
//   format   = <name>     ALSA format to use (S16_LE, S24_3LE, S32_LE, FLOAT_LE, ...);
//                         default: the first the device offers of S32_LE, S24_3LE,
//                         S24_LE, S16_LE, FLOAT_LE, FLOAT64_LE, S32_BE, S24_3BE,
//                         S24_BE, S16_BE, FLOAT_BE, FLOAT64_BE
//   rate     = 48000      initial sample rate
//   period   = 512        period in frames (the device's nearest)
//   periods  = 4          periods in the device's buffer
//   input.N.name = <text> name of input N (default "Capture N")
//
// The sample format maps onto the sample type of the same layout (S16_LE ->
// Int16LSB, S24_3LE -> Int24LSB, S24_LE -> Int32LSB24, S32_LE -> Int32LSB,
// FLOAT_LE -> Float32LSB, ... and the big-endian forms onto the MSB types). The
// capture loop (alsacapture) reads one period at a time on the driver's
// thread; each is split into one buffer per input and handed over. A device
// that goes away asks the host to reopen the driver.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "alsacapture/pcmcapture.h"
#include "capture_drivers/asioconvert.h"
#include "capture_drivers/drivers/driverbase.h"

namespace kord::alsadrv {
namespace {

struct FormatMap {
    snd_pcm_format_t format;
    int32_t type;
    int bytes;  // bytes of one sample in the interleaved frame
};

const FormatMap kFormats[] = {
    {SND_PCM_FORMAT_S32_LE, ASIOSTInt32LSB, 4},     {SND_PCM_FORMAT_S24_3LE, ASIOSTInt24LSB, 3},
    {SND_PCM_FORMAT_S24_LE, ASIOSTInt32LSB24, 4},   {SND_PCM_FORMAT_S16_LE, ASIOSTInt16LSB, 2},
    {SND_PCM_FORMAT_FLOAT_LE, ASIOSTFloat32LSB, 4}, {SND_PCM_FORMAT_FLOAT64_LE, ASIOSTFloat64LSB, 8},
    {SND_PCM_FORMAT_S32_BE, ASIOSTInt32MSB, 4},     {SND_PCM_FORMAT_S24_3BE, ASIOSTInt24MSB, 3},
    {SND_PCM_FORMAT_S24_BE, ASIOSTInt32MSB24, 4},   {SND_PCM_FORMAT_S16_BE, ASIOSTInt16MSB, 2},
    {SND_PCM_FORMAT_FLOAT_BE, ASIOSTFloat32MSB, 4}, {SND_PCM_FORMAT_FLOAT64_BE, ASIOSTFloat64MSB, 8},
};

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaDriver final : public drivers::DriverBase, private alsacapture::PcmReceiver {
public:
    AlsaDriver(std::string driverFile, const kord_host& host) : DriverBase(std::move(driverFile), host) {}
    ~AlsaDriver() override { stop(); }

    bool init(std::string& error) override {
        // The ALSA library would print its own lines on standard error; what
        // matters reaches the log as this driver's error text.
        snd_lib_error_set_handler(quietAlsa);
        driverName_ = "KORD ALSA";
        settings_.device = driverSetting(DriverBase::settings_, "device", "hw:0");
        const std::string fname = driverSetting(DriverBase::settings_, "format");
        for (const auto& f : kFormats) {
            const char* n = snd_pcm_format_name(f.format);
            if (fname.empty() || (n && strcasecmp(n, fname.c_str()) == 0))
                settings_.formats.push_back(f.format);
        }
        if (settings_.formats.empty()) {
            error = settings_.device + " offers no usable sample format " + fname;
            return false;
        }
        const long long channels = drivers::intValueOf(DriverBase::settings_, "channels", 0);
        settings_.channels = channels > 0 ? static_cast<unsigned>(channels) : 0;
        settings_.rate = static_cast<unsigned>(drivers::doubleValueOf(DriverBase::settings_, "rate", 48000));
        settings_.period = static_cast<snd_pcm_uframes_t>(
            std::max<long long>(16, drivers::intValueOf(DriverBase::settings_, "period", 512)));
        settings_.periods =
            static_cast<unsigned>(std::clamp<long long>(drivers::intValueOf(DriverBase::settings_, "periods", 4), 2, 64));
        if (!open(error)) return false;
        for (const auto& f : kFormats)
            if (f.format == pcm_.format()) format_ = f;
        sampleType_ = format_.type;
        numInputs_ = static_cast<int32_t>(pcm_.channels());
        for (int i = 0; i < numInputs_; ++i)
            inputNames_.push_back(driverSetting(DriverBase::settings_, "input." + std::to_string(i + 1) + ".name",
                                                "Capture " + std::to_string(i + 1)));
        return true;
    }

    bool start(int32_t frames) override {
        if (!pcm_.isOpen() || frames != static_cast<int32_t>(pcm_.period())) return false;
        if (running_) return true;
        const size_t sb = static_cast<size_t>(format_.bytes), channels = pcm_.channels();
        interleaved_.assign(static_cast<size_t>(frames) * channels * sb, std::byte{0});
        buffers_.assign(channels, std::vector<std::byte>(static_cast<size_t>(frames) * sb));
        pointers_.clear();
        for (auto& b : buffers_) pointers_.push_back(b.data());
        if (pcm_.start() < 0) return false;
        pcm_.clearStop();
        running_ = true;
        thread_ = std::thread([this] {
            drivers::raiseThreadPriority();
            const alsacapture::PcmEnd end = pcm_.run(*this, interleaved_.data(), pcm_.period());
            if (end.gone) notify(KORD_NOTICE_RESET);
        });
        return true;
    }

    void stop() override {
        if (!running_) return;
        pcm_.requestStop();
        if (thread_.joinable()) thread_.join();
        pcm_.drop();
        running_ = false;
    }

    kord_buffer_sizes bufferSizes() const override {
        const auto n = static_cast<int32_t>(pcm_.period());
        return {n, n, n, 0};
    }

    bool canRate(double r) const override { return pcm_.offersRate(r); }
    bool setRate(double r) override {
        if (!canRate(r)) return false;
        if (r == sampleRate_.load()) return true;
        const bool wasRunning = running_;
        stop();
        const snd_pcm_uframes_t oldPeriod = pcm_.period();
        const unsigned oldRate = settings_.rate;
        settings_.rate = static_cast<unsigned>(r);
        std::string why;
        if (!open(why)) {
            settings_.rate = oldRate;
            return false;
        }
        if (pcm_.period() != oldPeriod) notify(KORD_NOTICE_BUFFER_SIZE, static_cast<double>(pcm_.period()));
        if (wasRunning) start(static_cast<int32_t>(pcm_.period()));
        return true;
    }

private:
    bool open(std::string& error) {
        try {
            pcm_.open(settings_);
        } catch (const alsacapture::EPcmError& e) {
            error = "Cannot open " + settings_.device + ": " + e.what();
            return false;
        }
        sampleRate_ = pcm_.rate();
        inputLatency_ = static_cast<int32_t>(pcm_.period());
        return true;
    }

    // Driver thread: one interleaved period into a buffer per input.
    std::byte* period(std::byte* frames, size_t count) override {
        const size_t sb = static_cast<size_t>(format_.bytes), frame = pcm_.frameBytes();
        for (size_t ch = 0; ch < buffers_.size(); ++ch) {
            std::byte* dst = buffers_[ch].data();
            const std::byte* src = frames + ch * sb;
            for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * sb, src + i * frame, sb);
        }
        deliver(pointers_.data(), static_cast<int32_t>(count));
        return frames;
    }

    alsacapture::PcmSettings settings_;
    alsacapture::PcmCapture pcm_;
    FormatMap format_{SND_PCM_FORMAT_S16_LE, ASIOSTInt16LSB, 2};
    std::vector<std::byte> interleaved_;
    std::vector<std::vector<std::byte>> buffers_;  // one period of each input
    std::vector<const void*> pointers_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace
}  // namespace kord::alsadrv

KORD_DEFINE_DRIVER(kord::alsadrv::AlsaDriver)
