#include "capture_wdm/wdmcaptures.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "capture_wdm/pcmerror.h"
#include "config/config.h"
#include "core/eventlog.h"
#include "core/notice.h"

namespace kord::wdm {

namespace {
// ALSA's library prints what it refuses on standard error (a control device a
// PCM has none of, say); the recorder says it in its own log instead.
void quiet(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

std::string wdmInputName(int input, bool stereo) {
    if (stereo) return "Left + Right";
    switch (input) {
        case 0:
            return "Left Channel";
        case 1:
            return "Right Channel";
        case 2:
            return "Both Channels as Mono";
        default:
            return {};
    }
}

WdmCaptures::~WdmCaptures() { closesoundcards(); }

bool WdmCaptures::startsoundcards() {
    logevent("Audio Devices Enumeration...");
    snd_lib_error_set_handler(quiet);
    table_ = enumerateCaptureDevices();
    clearCards();
    if (table_.size() <= 1) {
        showNotice(
            {"Could not locate active audio devices.",
             "KORD could not locate any active audio devices. Please enable audio inputs via Control "
             "Panel or check the connections.\nSome sound cards will be inactive until you not connect "
             "the Microphone or Line-In cables.",
             NoticeKind::Error});
        logevent("Check the audio devices and restart KORD");
        return false;
    }
    logevent("Starting Sound Cards...");
    const int rate = cfgRate();
    // Entry 0 is the default device, which is one of the others by another name.
    for (size_t d = 1; d < table_.size() && cardcount() < kMaxCards; ++d) {
        const PcmDevice& pcm = table_[d];
        addCard(
            pcm.name, pcm.id,
            [&](int card) {
                auto dev = std::make_unique<TSCapture>(pcm.id, pcm.name, rate, card);
                selectmixerline(dev.get(), cfg.mixerline[static_cast<size_t>(card)]);
                dev->autogain = cfg.agc;
                dev->startcapture();
                return dev;
            },
            [](TCardDevice& c) {
                auto& dev = static_cast<TSCapture&>(c);
                TAudioMixer* m = dev.mixer();
                return dev.pcmName() + ", stereo, " + std::to_string(dev.devicerate) + " Hz, " +
                       std::to_string(dev.blockbytes()) + "-byte blocks, " +
                       (m->bound() ? std::to_string(m->lineCount()) + " mixer line(s)"
                                   : "no mixer: " + m->why());
            });
    }
    return true;
}

bool WdmCaptures::passOver(const std::exception& e) const {
    // ALSA lists every plugin it has a definition for (rate converters, up-
    // and down-mixers); those need a device or arguments the definition alone
    // does not give, so opening them finds no such device. A device the user
    // chose is always reported.
    const auto* pcm = dynamic_cast<const EPcmError*>(&e);
    return pcm && pcm->code() == -ENOENT && !devicesChosen();
}

int WdmCaptures::inputcount(TCaptureDevice* device, bool stereo) const {
    if (!device) return 0;
    return stereo ? 1 : 3;
}

std::string WdmCaptures::inputname(TCaptureDevice* device, int input, bool stereo) const {
    return device ? wdmInputName(input, stereo) : std::string();
}

int WdmCaptures::rowinputcount(const channel& row) const {
    // Does not consult the card. A stereo row of the older layout names the
    // stereo stream as input 3 (after left, right and the mix).
    if (row.stereo) return row.chnum == 3 ? 4 : 1;
    return 3;
}

std::string WdmCaptures::rowinputname(const channel& row) const {
    return wdmInputName(row.chnum, row.stereo);
}

TAudioMixer* WdmCaptures::mixerOf(TCaptureDevice* d) {
    auto* dev = static_cast<TSCapture*>(d);
    return dev && dev->mixer()->bound() ? dev->mixer() : nullptr;
}

bool WdmCaptures::hasmixer(TCaptureDevice* d) const { return mixerOf(d) != nullptr; }

int WdmCaptures::mixerlinecount(TCaptureDevice* d) const {
    TAudioMixer* m = mixerOf(d);
    return m ? m->lineCount() : 0;
}

std::string WdmCaptures::mixerlinename(TCaptureDevice* d, int line) const {
    TAudioMixer* m = mixerOf(d);
    return m ? m->lineName(line) : std::string();
}

void WdmCaptures::selectmixerline(TCaptureDevice* d, int line) {
    TAudioMixer* m = mixerOf(d);
    // A line the card does not have (settings from another machine) leaves the
    // selection as it is: the volumes stay those of a line that exists, and
    // the channels' stored volumes are not read back as 0 at exit.
    if (!m || line < 0 || line >= m->lineCount()) return;
    d->selectedline = line;
    static_cast<TSCapture*>(d)->agcline = line;
    // The line records from now on, at the volume it has.
    TAudioMixer::State s;
    if (m->getVolume(line, s)) m->setVolume(line, s.left, s.right);
}

void WdmCaptures::refreshmixer(TCaptureDevice* d) {
    if (TAudioMixer* m = mixerOf(d)) m->refresh();
}

void WdmCaptures::getvolumes(TCaptureDevice* d, int& left, int& right) const {
    TAudioMixer* m = mixerOf(d);
    TAudioMixer::State s;
    if (m && m->getVolume(d->selectedline, s)) {
        left = s.left;
        right = s.right;
    }
}

int WdmCaptures::getvolume(TCaptureDevice* d, int input) const {
    TAudioMixer* m = mixerOf(d);
    TAudioMixer::State s;
    if (!m || !m->getVolume(d->selectedline, s)) return 0;
    switch (input) {
        case 0:
            return s.left;
        case 1:
            return s.right;
        case 2:
        case 3:
            return s.right / 2 + s.left / 2;
        default:
            return 0;
    }
}

void WdmCaptures::setvolume(TCaptureDevice* d, int input, int value) {
    TAudioMixer* m = mixerOf(d);
    TAudioMixer::State s;
    if (!m || !m->getVolume(d->selectedline, s)) return;
    if (input == 0)
        s.left = value;
    else if (input == 1)
        s.right = value;
    else if (input == 2 || input == 3)
        s.left = s.right = value;
    else
        return;
    m->setVolume(d->selectedline, s.left, s.right);
}

}  // namespace kord::wdm
