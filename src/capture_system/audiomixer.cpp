/*
 * Wraps an ALSA simple mixer on one control device and exposes its capture sources as numbered
 * lines. open builds the lines either from the items of an enumerated capture selector or from
 * each capture element. Every public call takes the mutex and goes through live(), which pumps
 * mixer events and drops the handle on error. live() then reopens it, at most every kReopenMs, and
 * only accepts it back with the same lines. Each side caches the last raw value with its 0..65535
 * volume, so a value that was read and written back returns the exact raw value.
 */
#include "capture_system/audiomixer.h"

#include <alsa/asoundlib.h>

#include "capture_system/agc.h"
#include "core/eventlog.h"

namespace kord::wdm {

namespace {
// A nonzero element index is appended, for example "Capture 1", so that names can be compared with
// the selector's item names.
std::string elemName(snd_mixer_elem_t* e) {
    std::string n = snd_mixer_selem_get_name(e);
    if (unsigned i = snd_mixer_selem_get_index(e); i > 0) n += " " + std::to_string(i);
    return n;
}
}  // namespace

// On failure bound_ stays false and why_ keeps the reason; live() then returns false for good, so
// no volume is ever read or set.
TAudioMixer::TAudioMixer(const std::string& ctl, std::string label)
    : ctl_(ctl), label_(label.empty() ? ctl : std::move(label)) {
    Opened o;
    if (!open(o, why_)) return;
    handle_ = o.handle;
    selector_ = o.selector;
    lines_ = std::move(o.lines);
    bound_ = true;
}

bool TAudioMixer::open(Opened& o, std::string& why) const {
    if (ctl_.empty()) {
        why = "no control device of its own";
        return false;
    }
    snd_mixer_t* h = nullptr;
    // Each step runs only if the previous one succeeded; err holds the first failure, and the
    // handle is closed below if one was opened.
    int err = snd_mixer_open(&h, 0);
    if (err >= 0 && (err = snd_mixer_attach(h, ctl_.c_str())) >= 0 &&
        (err = snd_mixer_selem_register(h, nullptr, nullptr)) >= 0)
        err = snd_mixer_load(h);
    if (err < 0) {
        why = "no control device " + ctl_ + ": " + snd_strerror(err);
        if (h) snd_mixer_close(h);
        return false;
    }
    o.handle = h;
    std::vector<snd_mixer_elem_t*> capture;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(h); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e)) continue;
        // Only the first active enumerated capture element is used as the line selector.
        if (snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e)) {
            if (!o.selector) o.selector = e;
        } else if (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e)) {
            capture.push_back(e);
        }
    }
    if (o.selector) {
        // The first capture element with a volume serves as the fallback volume for selector items
        // that have no element of their own name.
        snd_mixer_elem_t* master = nullptr;
        for (snd_mixer_elem_t* e : capture)
            if (!master && snd_mixer_selem_has_capture_volume(e)) master = e;
        const int items = snd_mixer_selem_get_enum_items(o.selector);
        for (int i = 0; i < items; ++i) {
            char name[128] = {};
            // One byte is held back so the name stays terminated; an item whose name cannot be
            // read is left out and gets no line.
            if (snd_mixer_selem_get_enum_item_name(o.selector, static_cast<unsigned>(i), sizeof name - 1,
                                                   name) < 0)
                continue;
            Line l;
            l.name = name;
            l.item = i;
            l.volume = master;
            for (snd_mixer_elem_t* e : capture)
                if (elemName(e) == l.name && snd_mixer_selem_has_capture_volume(e)) l.volume = e;
            o.lines.push_back(l);
        }
    } else {
        // Without a selector, each capture element is its own line, with its volume and its switch
        // where it has them; item stays at its default.
        for (snd_mixer_elem_t* e : capture) {
            Line l;
            l.name = elemName(e);
            if (snd_mixer_selem_has_capture_volume(e)) l.volume = e;
            if (snd_mixer_selem_has_capture_switch(e)) l.own = e;
            o.lines.push_back(l);
        }
    }
    // The handle is closed and o is reset, so the caller receives nothing to close.
    if (o.lines.empty()) {
        why = "the mixer " + ctl_ + " has no capture controls";
        snd_mixer_close(h);
        o = Opened{};
        return false;
    }
    return true;
}

TAudioMixer::~TAudioMixer() {
    if (handle_) snd_mixer_close(handle_);
}

std::string TAudioMixer::why() const {
    std::lock_guard g(m_);
    return why_;
}

// The event is logged only on the change from answering to failing; why_ is updated on every
// failure.
void TAudioMixer::failed(const std::string& why) {
    if (!failing_)
        logevent("Mixer of " + label_ + " does not answer (" + why +
                 "): no volume is read or set until it does");
    failing_ = true;
    why_ = why;
}

bool TAudioMixer::live() {
    if (!bound_) return false;
    // A failing event pump closes the handle; the element pointers of each line belonged to it, so
    // they are cleared as well.
    if (handle_) {
        const int err = snd_mixer_handle_events(handle_);
        if (err >= 0) return true;
        failed(std::string("control device ") + ctl_ + ": " + snd_strerror(err));
        snd_mixer_close(handle_);
        handle_ = nullptr;
        selector_ = nullptr;
        for (Line& l : lines_) l.volume = l.own = nullptr;
    }
    // Tried at most every kReopenMs: the automatic gain asks after every
    // block, and each try is a connection to the sound server or the driver.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastOpen_ < std::chrono::milliseconds(kReopenMs)) return false;
    lastOpen_ = now;
    // Back only when it has the lines it had: their numbers are what the
    // settings and the dialogs hold.
    Opened o;
    std::string why;
    if (!open(o, why)) {
        failed(why);
        return false;
    }
    // Lines are matched by count, name and item in order, for example the same three names in the
    // same order.
    bool same = o.lines.size() == lines_.size();
    for (size_t i = 0; same && i < lines_.size(); ++i)
        same = o.lines[i].name == lines_[i].name && o.lines[i].item == lines_[i].item;
    if (!same) {
        snd_mixer_close(o.handle);
        failed("the control device " + ctl_ + " came back with other lines");
        return false;
    }
    handle_ = o.handle;
    selector_ = o.selector;
    for (size_t i = 0; i < lines_.size(); ++i) {
        lines_[i].volume = o.lines[i].volume;
        lines_[i].own = o.lines[i].own;
        // Cached sides are reset so the next read converts the raw values afresh.
        lines_[i].left = lines_[i].right = Side{};
    }
    return true;
}

void TAudioMixer::recovered() {
    if (failing_) logevent("Mixer of " + label_ + " answers again");
    failing_ = false;
    why_.clear();
}

std::string TAudioMixer::lineName(int line) const {
    return line >= 0 && line < lineCount() ? lines_[static_cast<size_t>(line)].name : std::string();
}

void TAudioMixer::refresh() {
    std::lock_guard g(m_);
    live();
}

int TAudioMixer::selectedLine() {
    std::lock_guard g(m_);
    if (!live() || !selector_) return -1;
    unsigned item = 0;
    // The selected item is read on the mono channel and mapped back to the line that carries that
    // item; no match gives -1.
    if (snd_mixer_selem_get_enum_item(selector_, SND_MIXER_SCHN_MONO, &item) < 0) return -1;
    for (int i = 0; i < lineCount(); ++i)
        if (lines_[static_cast<size_t>(i)].item == static_cast<int>(item)) return i;
    return -1;
}

bool TAudioMixer::switchedOff(int line) {
    std::lock_guard g(m_);
    if (line < 0 || line >= lineCount() || !live()) return false;
    snd_mixer_elem_t* own = lines_[static_cast<size_t>(line)].own;
    if (!own) return false;
    // Returns true only when the line has a switch and none of its capture channels is on; a line
    // without a switch never counts as switched off.
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
        int on = 0;
        if (snd_mixer_selem_has_capture_channel(own, ch) &&
            snd_mixer_selem_get_capture_switch(own, ch, &on) >= 0 && on)
            return false;
    }
    return true;
}

// If the raw value has not changed, the cached volume is kept. Example on range 0..100: setVolume
// 30000 writes raw 46, which converts back to 30146, yet reads keep returning 30000 while the raw
// value stays 46.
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
    if (line < 0 || line >= lineCount() || !live()) return false;
    Line& l = lines_[static_cast<size_t>(line)];
    State r;
    r.muteIsSelect = l.item >= 0;
    if (l.volume) {
        r.left = readSide(l, l.left, SND_MIXER_SCHN_FRONT_LEFT);
        // A mono control has one value, so right mirrors left.
        r.right = snd_mixer_selem_is_capture_mono(l.volume)
                      ? r.left
                      : readSide(l, l.right, SND_MIXER_SCHN_FRONT_RIGHT);
        if (r.left < 0 || r.right < 0) {
            failed("the capture volume of " + l.name + " cannot be read");
            return false;
        }
    }
    // s is written only on success, so a failed read leaves the caller's state as it was.
    s = r;
    recovered();
    return true;
}

bool TAudioMixer::setVolume(int line, int left, int right) {
    std::lock_guard g(m_);
    if (line < 0 || line >= lineCount() || !live()) return false;
    Line& l = lines_[static_cast<size_t>(line)];
    bool ok = true;
    if (l.volume) {
        long min = 0, max = 0;
        snd_mixer_selem_get_capture_volume_range(l.volume, &min, &max);
        // A volume as it was read goes back as the value it was read from.
        auto raw = [&](int v, const Side& side) {
            // A volume equal to the cached one goes back as its cached raw value, so a
            // read-then-write round trip cannot drift the control by rounding.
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
        // After a refused write the cached sides are cleared, so the next read converts from the
        // control again.
        if (!ok) l.left = l.right = Side{};
    }
    // Selector lines are chosen by setting the enum item, and switch lines by turning their
    // capture switch on for all channels; either failure, like a failed volume, makes ok false.
    if (l.item >= 0)
        ok = snd_mixer_selem_set_enum_item(selector_, SND_MIXER_SCHN_MONO, static_cast<unsigned>(l.item)) >=
                 0 &&
             ok;
    else if (l.own)
        ok = snd_mixer_selem_set_capture_switch_all(l.own, 1) >= 0 && ok;
    if (ok)
        recovered();
    else
        failed("the mixer refused the volume of " + l.name);
    return ok;
}

}  // namespace kord::wdm
