/*
 * Opens an ALSA simple mixer on one control device and turns its capture controls into numbered
 * lines, each with an optional volume element and a way to make it the recording line. A card with
 * an enumerated capture source selector gets one line per selector item; otherwise each element
 * with a capture volume or switch is a line. getVolume and setVolume run under the mutex m_ and
 * keep, for each side, the last raw value with the volume it converts to, so a volume that is read
 * and written back unchanged leaves the hardware value as it was. When no line can be offered,
 * why_ holds the reason.
 */
#include "capture_wdm/audiomixer.h"

#include <alsa/asoundlib.h>

#include "capture_wdm/agc.h"

namespace kord::wdm {

namespace {
// Elements can share a name and differ by index; an index above 0 is appended ("Capture 1"), so
// such lines get distinct names.
std::string elemName(snd_mixer_elem_t* e) {
    std::string n = snd_mixer_selem_get_name(e);
    if (unsigned i = snd_mixer_selem_get_index(e); i > 0) n += " " + std::to_string(i);
    return n;
}
}  // namespace

TAudioMixer::TAudioMixer(const std::string& ctl) {
    // mixerNameFor gives an empty name when there is no control device to be sure of: no handle is
    // opened and lines_ stays empty.
    if (ctl.empty()) {
        why_ = "no control device of its own";
        return;
    }
    snd_mixer_t* h = nullptr;
    int err = snd_mixer_open(&h, 0);
    // Each step runs only if the one before succeeded, so err holds the first failure;
    // snd_mixer_load reads the elements that the loop below walks.
    if (err >= 0 && (err = snd_mixer_attach(h, ctl.c_str())) >= 0 &&
        (err = snd_mixer_selem_register(h, nullptr, nullptr)) >= 0)
        err = snd_mixer_load(h);
    if (err < 0) {
        why_ = "no control device " + ctl + ": " + snd_strerror(err);
        // handle_ is still null here, so the destructor would not close h.
        if (h) snd_mixer_close(h);
        return;
    }
    handle_ = h;
    std::vector<snd_mixer_elem_t*> capture;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(h); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e)) continue;
        // The first active enumerated capture element is taken as the source selector and any
        // later one is skipped; the other capture elements are line candidates.
        if (snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e)) {
            if (!selector_) selector_ = e;
        } else if (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e)) {
            capture.push_back(e);
        }
    }
    // With a selector, each item is a line; its volume is the capture element named like the item,
    // or else the first capture element that has a volume (master), which may be null.
    if (selector_) {
        snd_mixer_elem_t* master = nullptr;
        for (snd_mixer_elem_t* e : capture)
            if (!master && snd_mixer_selem_has_capture_volume(e)) master = e;
        const int items = snd_mixer_selem_get_enum_items(selector_);
        for (int i = 0; i < items; ++i) {
            char name[128] = {};
            // The zeroed array and size minus one keep the name terminated; an unreadable item is
            // skipped, so line numbers can differ from item numbers, which is why l.item is kept.
            if (snd_mixer_selem_get_enum_item_name(selector_, static_cast<unsigned>(i), sizeof name - 1,
                                                   name) < 0)
                continue;
            Line l;
            l.name = name;
            l.item = i;
            l.volume = master;
            for (snd_mixer_elem_t* e : capture)
                if (elemName(e) == l.name && snd_mixer_selem_has_capture_volume(e)) l.volume = e;
            lines_.push_back(l);
        }
    } else {
        // Without a selector, each element is a line with its own volume and, as own, its own
        // switch.
        for (snd_mixer_elem_t* e : capture) {
            Line l;
            l.name = elemName(e);
            if (snd_mixer_selem_has_capture_volume(e)) l.volume = e;
            if (snd_mixer_selem_has_capture_switch(e)) l.own = e;
            lines_.push_back(l);
        }
    }
    if (lines_.empty()) why_ = "the mixer " + ctl + " has no capture controls";
}

TAudioMixer::~TAudioMixer() {
    if (handle_) snd_mixer_close(handle_);
}

std::string TAudioMixer::lineName(int line) const {
    return line >= 0 && line < lineCount() ? lines_[static_cast<size_t>(line)].name : std::string();
}

void TAudioMixer::refresh() {
    std::lock_guard g(m_);
    if (handle_) snd_mixer_handle_events(handle_);
}

// The raw value is converted only when the side was never read or the raw changed, so a stable raw
// always gives the same volume; -1 reports a failed read.
int TAudioMixer::readSide(Line& l, Side& side, int channel) {
    long min = 0, max = 0, raw = 0;
    snd_mixer_selem_get_capture_volume_range(l.volume, &min, &max);
    if (snd_mixer_selem_get_capture_volume(l.volume, static_cast<snd_mixer_selem_channel_id_t>(channel),
                                           &raw) < 0)
        return -1;
    if (side.volume < 0 || raw != side.raw) side = Side{rawToVolume(raw, min, max), raw};
    return side.volume;
}

bool TAudioMixer::getVolume(int line, State& s) {
    std::lock_guard g(m_);
    if (!handle_ || line < 0 || line >= lineCount()) return false;
    // Picks up changes that other programs or the desktop mixer made since the last call.
    snd_mixer_handle_events(handle_);
    Line& l = lines_[static_cast<size_t>(line)];
    State r;
    // Selector lines are muted by selecting another item, not by a switch.
    r.muteIsSelect = l.item >= 0;
    if (l.volume) {
        r.left = readSide(l, l.left, SND_MIXER_SCHN_FRONT_LEFT);
        // A mono element reports its one side for both.
        r.right = snd_mixer_selem_is_capture_mono(l.volume)
                      ? r.left
                      : readSide(l, l.right, SND_MIXER_SCHN_FRONT_RIGHT);
        // A failed read leaves s as the caller had it.
        if (r.left < 0 || r.right < 0) return false;
    }
    s = r;
    return true;
}

bool TAudioMixer::setVolume(int line, int left, int right) {
    std::lock_guard g(m_);
    if (!handle_ || line < 0 || line >= lineCount()) return false;
    Line& l = lines_[static_cast<size_t>(line)];
    bool ok = true;
    if (l.volume) {
        long min = 0, max = 0;
        snd_mixer_selem_get_capture_volume_range(l.volume, &min, &max);
        // A volume as it was read goes back as the value it was read from.
        auto raw = [&](int v, const Side& side) {
            return v == side.volume ? side.raw : volumeToRaw(v, min, max);
        };
        const long rl = raw(left, l.left), rr = raw(right, l.right);
        if (snd_mixer_selem_is_capture_mono(l.volume)) {
            ok = snd_mixer_selem_set_capture_volume(l.volume, SND_MIXER_SCHN_MONO, rl) >= 0;
            l.left = l.right = Side{left, rl};
        } else {
            ok = snd_mixer_selem_set_capture_volume(l.volume, SND_MIXER_SCHN_FRONT_LEFT, rl) >= 0 &&
                 snd_mixer_selem_set_capture_volume(l.volume, SND_MIXER_SCHN_FRONT_RIGHT, rr) >= 0;
            l.left = Side{left, rl};
            l.right = Side{right, rr};
        }
        // When a write fails, both cached sides are reset, so a later write does not reuse a raw
        // value that may not have reached the device.
        if (!ok) l.left = l.right = Side{};
    }
    // The line is then made the recording one: a selector line selects its item, a switched line
    // turns its switch on for every channel; ok is false if any step failed.
    if (l.item >= 0)
        ok = snd_mixer_selem_set_enum_item(selector_, SND_MIXER_SCHN_MONO, static_cast<unsigned>(l.item)) >=
                 0 &&
             ok;
    else if (l.own)
        ok = snd_mixer_selem_set_capture_switch_all(l.own, 1) >= 0 && ok;
    return ok;
}

}  // namespace kord::wdm
