/*
 * Captures from an ALSA PCM opened non-blocking: open() negotiates hardware and software
 * parameters and keeps the handle only when all succeed. run() loops polling a stop eventfd
 * together with the PCM's descriptors; readAvailable() fills the current buffer from offset got_
 * and hands each full one to the receiver, and recover() restarts after an overrun or suspend or
 * ends the run. requestStop() sets an atomic flag and signals the eventfd, which wakes any poll;
 * clearStop() drains it. For ALSA's null device run() instead reads one buffer per due time
 * computed from the rate and the steady clock.
 */
#include "alsacapture/pcmcapture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kord::alsacapture {

namespace {

// Monotonic milliseconds, so pacing is unaffected by changes to the wall clock.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "16-bit stereo", "24-bit 8-channel": the layout an error names.
std::string layoutText(snd_pcm_format_t format, unsigned channels) {
    const std::string bits = std::to_string(snd_pcm_format_width(format)) + "-bit ";
    if (channels == 1) return bits + "mono";
    if (channels == 2) return bits + "stereo";
    return bits + std::to_string(channels) + "-channel";
}

// Comma-separated names in the caller's order, "?" for a format without one.
std::string formatNames(const std::vector<snd_pcm_format_t>& formats) {
    std::string out;
    for (snd_pcm_format_t f : formats) {
        if (!out.empty()) out += ", ";
        const char* n = snd_pcm_format_name(f);
        out += n ? n : "?";
    }
    return out;
}

}  // namespace

// Non-blocking, so clearStop() can read the counter empty without blocking.
PcmCapture::PcmCapture() : stopfd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PcmCapture::~PcmCapture() {
    close();
    if (stopfd_ >= 0) ::close(stopfd_);
}

void PcmCapture::open(const PcmSettings& s) {
    close();
    snd_pcm_t* h = nullptr;
    // Non-blocking: snd_pcm_readi returns -EAGAIN instead of waiting, and run() waits in poll().
    pcmcheck(snd_pcm_open(&h, s.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), "snd_pcm_open");
    try {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        pcmcheck(snd_pcm_hw_params_any(h, hw), "snd_pcm_hw_params_any");
        pcmcheck(snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                 "set interleaved access");
        // test_format leaves `hw` unchanged, so each format is tried against the same
        // configuration space.
        auto format = std::find_if(s.formats.begin(), s.formats.end(), [&](snd_pcm_format_t f) {
            return snd_pcm_hw_params_test_format(h, hw, f) == 0;
        });
        if (format == s.formats.end())
            throw EPcmError("The device offers none of the sample formats " + formatNames(s.formats));
        pcmcheck(snd_pcm_hw_params_set_format(h, hw, *format), "set sample format");
        unsigned channels = s.channels;
        if (channels == 0) {
            // The device's own count: its most, unless that is unbounded.
            unsigned lo = 0, hi = 0;
            snd_pcm_hw_params_get_channels_min(hw, &lo);
            snd_pcm_hw_params_get_channels_max(hw, &hi);
            // A device offering 1 to 8 channels gets 8; one whose maximum is unbounded (above 256)
            // gets its minimum but at least 2, so a minimum of 1 gives 2.
            channels = hi >= 1 && hi <= 256 ? hi : std::max(lo, 2u);
        }
        if (int e = snd_pcm_hw_params_set_channels(h, hw, channels); e < 0)
            throw EPcmError("The device cannot capture " + std::to_string(channels) + " channels (" +
                            snd_strerror(e) + ")");
        // A final 0 asks for the rate exactly, not the nearest.
        if (int e = snd_pcm_hw_params_set_rate(h, hw, s.rate, 0); e < 0)
            throw EPcmError("The device does not record at " + std::to_string(s.rate) + " Hz (" +
                            snd_strerror(e) + ")");
        snd_pcm_uframes_t period = s.period;
        int dir = 0;
        pcmcheck(snd_pcm_hw_params_set_period_size_near(h, hw, &period, &dir), "set period size");
        // Whole periods, at least two: period 512 with 4 periods asks 2048 frames, with 1 period
        // 1024. `period` is the size the device chose.
        snd_pcm_uframes_t buffer = period * std::max(s.periods, 2u);
        pcmcheck(snd_pcm_hw_params_set_buffer_size_near(h, hw, &buffer), "set buffer size");
        // A plugin may take the rate and only find here that it cannot
        // convert it for its device.
        if (int e = snd_pcm_hw_params(h, hw); e < 0)
            throw EPcmError("snd_pcm_hw_params (" + layoutText(*format, channels) + " at " +
                                std::to_string(s.rate) + " Hz)",
                            e);
        // Read back after hw_params is committed, which is the period the device will use.
        pcmcheck(snd_pcm_hw_params_get_period_size(hw, &period, &dir), "get period size");
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        pcmcheck(snd_pcm_sw_params_current(h, sw), "snd_pcm_sw_params_current");
        // Woken once a whole period is there.
        pcmcheck(snd_pcm_sw_params_set_avail_min(h, sw, period), "set avail_min");
        pcmcheck(snd_pcm_sw_params(h, sw), "snd_pcm_sw_params");
        format_ = *format;
        channels_ = channels;
        rate_ = s.rate;
        period_ = period;
        // Physical width counts padding: S24_LE is stored in 32 bits, so stereo gives 8 bytes a
        // frame.
        frameBytes_ = static_cast<size_t>(snd_pcm_format_physical_width(format_) / 8) * channels_;
    } catch (...) {
        // The new handle is freed and the error passed on; pcm_ is still null from close() above,
        // so nothing is left open.
        snd_pcm_close(h);
        throw;
    }
    pcm_ = h;
    // ALSA's null device answers every read at once: no clock paces it.
    unpaced_ = snd_pcm_type(h) == SND_PCM_TYPE_NULL;
}

void PcmCapture::close() {
    if (!pcm_) return;
    // Pending frames are discarded rather than drained before closing.
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

bool PcmCapture::offersRate(double rate) const {
    // Only a positive whole rate can be tested: 44100.5 gives false.
    if (!pcm_ || rate <= 0) return false;
    const auto r = static_cast<unsigned>(rate);
    if (static_cast<double>(r) != rate) return false;
    if (r == rate_) return true;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // A fresh full configuration space, so the test leaves the running setup alone.
    if (snd_pcm_hw_params_any(pcm_, hw) < 0) return false;
    return snd_pcm_hw_params_test_rate(pcm_, hw, r, 0) == 0;
}

int PcmCapture::start() {
    // A closed capture reports -EBADFD.
    if (!pcm_) return -EBADFD;
    if (int e = snd_pcm_prepare(pcm_); e < 0) return e;
    return snd_pcm_start(pcm_);
}

void PcmCapture::drop() {
    if (pcm_) snd_pcm_drop(pcm_);
}

// ---- stopping ------------------------------------------------------------------

void PcmCapture::requestStop() {
    // The flag is set before the eventfd is written, so a poll that wakes already finds stop_
    // true.
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stopfd_, &one, sizeof one);
}

void PcmCapture::clearStop() {
    uint64_t clear;
    // Empties the counter; the non-blocking read fails once nothing is left.
    while (::read(stopfd_, &clear, sizeof clear) > 0) {
    }
    stop_ = false;
}

bool PcmCapture::waitStop(int ms) {
    // No sleep when the wait is zero or a stop is already asked; after the poll wakes or times out
    // the flag alone decides.
    if (ms > 0 && !stop_) {
        pollfd p{stopfd_, POLLIN, 0};
        ::poll(&p, 1, ms);
    }
    return stop_;
}

// ---- the loop ------------------------------------------------------------------

PcmEnd PcmCapture::run(PcmReceiver& receiver, std::byte* buffer, size_t frames) {
    PcmEnd end;
    // Each run fills `buffer` from its start; frames left by an earlier run are not kept.
    got_ = 0;
    // With nothing open or no room, the run ends at once as a plain stop.
    if (!pcm_ || frames == 0) return end;
    const int64_t paceStart = steadyMs();
    int64_t paced = 0;  // whole buffers handed on, for a device the clock paces
    while (!stop_) {
        if (unpaced_) {
            // One buffer each time the clock says one is due.
            const int64_t due = paceStart + (paced + 1) * static_cast<int64_t>(frames) * 1000 / rate_;
            // When behind schedule the wait is not positive and the read happens at once, so lost
            // time is caught up.
            if (const int64_t wait = due - steadyMs(); wait > 0 && waitStop(static_cast<int>(wait))) break;
            const uint64_t before = handed_;
            const Read r = readAvailable(receiver, buffer, frames, true, end);
            if (r == Read::Gone) return end;
            if (r == Read::Stopped) break;
            // A changed handed_ shows a buffer was completed and counts toward the schedule.
            if (handed_ != before)
                ++paced;
            else if (waitStop(10))  // nothing came: not again at once
                break;
            continue;
        }
        // A negative count is treated as none, and only the stop descriptor is polled.
        const int n = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
        fds_.resize(static_cast<size_t>(n) + 1);
        fds_[0] = {stopfd_, POLLIN, 0};
        snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(n));
        // Times out after kStallMs without frames or a stop, which is reported as a stall.
        const int ready = ::poll(fds_.data(), fds_.size(), kStallMs);
        if (stop_) break;
        // A failed poll, for example one interrupted by a signal, is retried.
        if (ready < 0) continue;
        if (ready == 0) {
            receiver.stalled();
            continue;
        }
        unsigned short revents = 0;
        // ALSA translates the events, since a plugin's descriptors need not match the PCM's own
        // readiness.
        snd_pcm_poll_descriptors_revents(pcm_, fds_.data() + 1, static_cast<unsigned>(n), &revents);
        // Frames already there are read before the disconnect is checked, so none are lost.
        const Read r = readAvailable(receiver, buffer, frames, false, end);
        if (r == Read::Gone) return end;
        if (r == Read::Stopped) break;
        // Only a disconnected stream ends the run here; other errors surface from snd_pcm_readi
        // through recover().
        if ((revents & (POLLERR | POLLHUP)) && snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
            end.gone = true;
            end.why = "it was disconnected";
            return end;
        }
    }
    return end;
}

PcmCapture::Read PcmCapture::readAvailable(PcmReceiver& receiver, std::byte*& buffer, size_t frames, bool one,
                                           PcmEnd& end) {
    while (!stop_) {
        // Reads into the room left in the current buffer: with frames 512 and got_ 200 it asks for
        // 312 frames at byte offset 200·frameBytes_.
        const snd_pcm_sframes_t n =
            snd_pcm_readi(pcm_, buffer + got_ * frameBytes_, static_cast<snd_pcm_uframes_t>(frames - got_));
        // Nothing more available now; the caller waits again.
        if (n == -EAGAIN || n == 0) return Read::Drained;
        if (n < 0) return recover(static_cast<int>(n), end);
        got_ += static_cast<size_t>(n);
        if (got_ == frames) {
            // `buffer` is a reference, so run()'s pointer moves on to the buffer the receiver
            // returns.
            buffer = receiver.period(buffer, frames);
            got_ = 0;
            ++handed_;
            // The clock-paced path takes one buffer per due time.
            if (one) return Read::Drained;
        }
    }
    return Read::Stopped;
}

PcmCapture::Read PcmCapture::recover(int code, PcmEnd& end) {
    if (code == -EPIPE) {
        // An overrun: the device's buffer filled before it was read.
        overruns_.fetch_add(1, std::memory_order_relaxed);
        // Prepare resets the stream after the overrun; a failure here ends the run.
        if (int e = snd_pcm_prepare(pcm_); e < 0) {
            end.gone = true;
            end.why = std::string("it could not recover from an overrun (") + snd_strerror(e) + ")";
            return Read::Gone;
        }
        // A failed start is not checked here; the next read reports it.
        snd_pcm_start(pcm_);
        return Read::Drained;
    }
    if (code == -ESTRPIPE) {
        // Suspended with the system: resumed where the device can, restarted
        // where it cannot.
        int e;
        // -EAGAIN means the resume is still under way; it is retried every 100 ms until done or a
        // stop is asked.
        while ((e = snd_pcm_resume(pcm_)) == -EAGAIN)
            if (waitStop(100)) return Read::Stopped;
        // A device that cannot resume is prepared afresh instead.
        if (e < 0) snd_pcm_prepare(pcm_);
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) snd_pcm_start(pcm_);
        return Read::Drained;
    }
    // Any other error ends the run, with ALSA's text for it as the reason.
    end.gone = true;
    end.why = snd_strerror(code);
    return Read::Gone;
}

}  // namespace kord::alsacapture
