// The ALSA driver: direct capture from an ALSA PCM device.
//
// Registry keys (besides those of the driver list):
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
// FLOAT_LE -> Float32LSB, ... and the big-endian forms onto the MSB types). A
// capture thread reads one period at a time, splits it into one buffer per
// input and hands it over; an overrun is recovered and counted; a device that
// fails for good asks the host to reopen it.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "capture_asio/asioconvert.h"
#include "capture_asio/drivers/driverbase.h"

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

class AlsaDriver final : public drivers::DriverBase {
public:
    AlsaDriver(std::string driverFile, const kord_host& host) : DriverBase(std::move(driverFile), host) {}
    ~AlsaDriver() override {
        stop();
        if (pcm_) snd_pcm_close(pcm_);
    }

    bool init(std::string& error) override {
        // The ALSA library would print its own lines on standard error; what
        // matters reaches the log as this driver's error text.
        snd_lib_error_set_handler(quietAlsa);
        driverName_ = "KORD ALSA";
        device_ = registryValue(registry_, "device", "hw:0");
        int err = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, 0);
        if (err < 0) {
            pcm_ = nullptr;
            error = "Cannot open " + device_ + ": " + snd_strerror(err);
            return false;
        }
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0)
            return fail("No configuration for " + device_, err, error);
        if (snd_pcm_hw_params_test_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
            return fail(device_ + " offers no interleaved access", -EINVAL, error);
        // channels
        unsigned cmin = 0, cmax = 0;
        snd_pcm_hw_params_get_channels_min(hw, &cmin);
        snd_pcm_hw_params_get_channels_max(hw, &cmax);
        long long want = drivers::intValueOf(registry_, "channels", 0);
        unsigned ch =
            want > 0 ? static_cast<unsigned>(want) : (cmax >= 1 && cmax <= 256 ? cmax : std::max(cmin, 2u));
        if (snd_pcm_hw_params_test_channels(pcm_, hw, ch) < 0)
            return fail(device_ + " cannot capture " + std::to_string(ch) + " channels", -EINVAL, error);
        channels_ = ch;
        // format
        std::string fname = registryValue(registry_, "format");
        const FormatMap* chosen = nullptr;
        for (const auto& f : kFormats) {
            if (!fname.empty()) {
                const char* n = snd_pcm_format_name(f.format);
                if (!n || strcasecmp(n, fname.c_str()) != 0) continue;
            }
            if (snd_pcm_hw_params_test_format(pcm_, hw, f.format) == 0) {
                chosen = &f;
                break;
            }
        }
        if (!chosen)
            return fail(device_ + " offers no usable sample format" + (fname.empty() ? "" : " " + fname),
                        -EINVAL, error);
        format_ = *chosen;
        sampleType_ = chosen->type;
        // rate and period
        sampleRate_ = drivers::doubleValueOf(registry_, "rate", 48000);
        period_ = static_cast<snd_pcm_uframes_t>(
            std::max<long long>(16, drivers::intValueOf(registry_, "period", 512)));
        periods_ =
            static_cast<unsigned>(std::clamp<long long>(drivers::intValueOf(registry_, "periods", 4), 2, 64));
        if ((err = configure(sampleRate_.load())) < 0) return fail("Cannot configure " + device_, err, error);
        numInputs_ = static_cast<int32_t>(channels_);
        for (int i = 0; i < numInputs_; ++i)
            inputNames_.push_back(registryValue(registry_, "input." + std::to_string(i + 1) + ".name",
                                                "Capture " + std::to_string(i + 1)));
        return true;
    }

    bool start(int32_t frames) override {
        if (!pcm_ || frames != static_cast<int32_t>(period_)) return false;
        if (running_) return true;
        frames_ = frames;
        const size_t sb = static_cast<size_t>(format_.bytes);
        interleaved_.assign(static_cast<size_t>(frames) * channels_ * sb, 0);
        buffers_.assign(channels_, std::vector<uint8_t>(static_cast<size_t>(frames) * sb));
        pointers_.clear();
        for (auto& b : buffers_) pointers_.push_back(b.data());
        if (snd_pcm_prepare(pcm_) < 0 || snd_pcm_start(pcm_) < 0) return false;
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        if (!running_) return;
        running_ = false;
        if (pcm_) snd_pcm_drop(pcm_);  // wakes a blocked read
        if (thread_.joinable()) thread_.join();
    }

    kord_buffer_sizes bufferSizes() const override {
        const auto n = static_cast<int32_t>(period_);
        return {n, n, n, 0};
    }

    bool canRate(double r) const override {
        if (!pcm_) return false;
        if (r == sampleRate_.load()) return true;
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm_, hw) < 0) return false;
        unsigned rate = static_cast<unsigned>(r);
        if (static_cast<double>(rate) != r) return false;
        return snd_pcm_hw_params_test_rate(pcm_, hw, rate, 0) == 0;
    }
    bool setRate(double r) override {
        if (!canRate(r)) return false;
        if (r == sampleRate_.load()) return true;
        const bool wasRunning = running_;
        stop();
        snd_pcm_uframes_t oldPeriod = period_;
        if (configure(r) < 0) return false;
        sampleRate_ = r;
        if (period_ != oldPeriod) notify(KORD_NOTICE_BUFFER_SIZE, static_cast<double>(period_));
        if (wasRunning) start(static_cast<int32_t>(period_));
        return true;
    }

private:
    bool fail(const std::string& text, int err, std::string& error) {
        error = text + ": " + snd_strerror(err);
        if (pcm_) snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }

    int configure(double rate) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_hw_free(pcm_);
        int err;
        if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0) return err;
        if ((err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return err;
        if ((err = snd_pcm_hw_params_set_format(pcm_, hw, format_.format)) < 0) return err;
        if ((err = snd_pcm_hw_params_set_channels(pcm_, hw, channels_)) < 0) return err;
        unsigned r = static_cast<unsigned>(rate);
        if ((err = snd_pcm_hw_params_set_rate(pcm_, hw, r, 0)) < 0) return err;
        snd_pcm_uframes_t period = period_;
        int dir = 0;
        if ((err = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir)) < 0) return err;
        snd_pcm_uframes_t buffer = period * periods_;
        if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer)) < 0) return err;
        if ((err = snd_pcm_hw_params(pcm_, hw)) < 0) return err;
        snd_pcm_hw_params_get_period_size(hw, &period, &dir);
        period_ = period;
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        snd_pcm_sw_params_set_avail_min(pcm_, sw, period_);
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, 1);
        snd_pcm_sw_params(pcm_, sw);
        inputLatency_ = static_cast<int32_t>(period_);
        return 0;
    }

    void run() {
        drivers::raiseThreadPriority();
        const snd_pcm_uframes_t n = static_cast<snd_pcm_uframes_t>(frames_);
        const size_t sb = static_cast<size_t>(format_.bytes), frame = sb * channels_;
        while (running_) {
            snd_pcm_uframes_t got = 0;
            bool broken = false;
            while (got < n && running_) {
                snd_pcm_sframes_t r = snd_pcm_readi(pcm_, interleaved_.data() + got * frame, n - got);
                if (r > 0) {
                    got += static_cast<snd_pcm_uframes_t>(r);
                } else if (r == -EPIPE || r == -ESTRPIPE || r == -EAGAIN || r == -EINTR) {
                    if (!running_) break;
                    ++overruns_;
                    if (r == -ESTRPIPE)
                        while (snd_pcm_resume(pcm_) == -EAGAIN)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (snd_pcm_prepare(pcm_) < 0 || snd_pcm_start(pcm_) < 0) {
                        broken = true;
                        break;
                    }
                } else if (r == -EBADFD && !running_) {
                    break;
                } else {
                    broken = running_;
                    break;
                }
            }
            if (!running_) break;
            if (broken) {
                notify(KORD_NOTICE_RESET);
                break;
            }
            for (unsigned ch = 0; ch < channels_; ++ch) {
                uint8_t* dst = buffers_[ch].data();
                const uint8_t* src = interleaved_.data() + ch * sb;
                for (snd_pcm_uframes_t i = 0; i < n; ++i) std::memcpy(dst + i * sb, src + i * frame, sb);
            }
            deliver(pointers_.data(), static_cast<int32_t>(n));
        }
    }

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    unsigned channels_ = 2;
    FormatMap format_{SND_PCM_FORMAT_S16_LE, ASIOSTInt16LSB, 2};
    snd_pcm_uframes_t period_ = 512;
    unsigned periods_ = 4;
    int32_t frames_ = 0;
    std::vector<uint8_t> interleaved_;
    std::vector<std::vector<uint8_t>> buffers_;  // one period of each input
    std::vector<const void*> pointers_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> overruns_{0};
    std::thread thread_;
};

}  // namespace
}  // namespace kord::alsadrv

KORD_DEFINE_DRIVER(kord::alsadrv::AlsaDriver)
