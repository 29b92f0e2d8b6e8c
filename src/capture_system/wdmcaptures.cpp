#include "capture_system/wdmcaptures.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "alsacapture/pcmerror.h"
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
    // Entry 0 is the default device, which is one of the others by another name.
    for (size_t d = 1; d < table_.size() && cardcount() < kMaxCards; ++d) startDevice(table_[d], false);
    // The devices that produce nothing come last: when one is card 0, no
    // device that records sound started, and the channels on it would record
    // silence without a word.
    if (cardcount() > 0 && !devicesChosen() && deviceGroup(cardid(0), {}) == DeviceGroup::ProducesNothing)
        logevent("No capture device that records sound was found: card 0 (" + cardname(0) +
                 ") records silence; see kordwdm --list-cards");
    return true;
}

bool WdmCaptures::startDevice(const PcmDevice& pcm, bool retry) {
    const int rate = cfgRate();
    return addCard(
        pcm.name, pcm.id,
        [&](int card) {
            auto dev = std::make_unique<TSCapture>(pcm.id, pcm.name, rate, card);
            takeline(*dev, card, pcm.name);
            dev->autogain = cfg.agc;
            dev->startcapture();
            return dev;
        },
        [](TCardDevice& c) {
            auto& dev = static_cast<TSCapture&>(c);
            TAudioMixer* m = dev.mixer();
            return dev.pcmName() + ", stereo, " + std::to_string(dev.devicerate) + " Hz, " +
                   std::to_string(dev.blockbytes()) + "-byte blocks, " +
                   (m->bound() ? std::to_string(m->lineCount()) + " mixer line(s)" : "no mixer: " + m->why());
        },
        retry);
}

int WdmCaptures::retrycard(const std::string& name) {
    if (cardcount() >= kMaxCards) return -1;
    // A device plugged in since the start is listed now (entry 0, the
    // default, is one of the others by another name).
    const std::vector<PcmDevice> now = enumerateCaptureDevices();
    for (size_t d = 1; d < now.size(); ++d) {
        if (now[d].name != name) continue;
        bool started = false;  // a device of the same name that is a card already
        for (int c = 0; c < cardcount() && !started; ++c) started = cardid(c) == now[d].id;
        if (!started && startDevice(now[d], true)) return cardcount() - 1;
    }
    return -1;
}

bool WdmCaptures::passOver(const std::exception& e) const {
    // ALSA lists every plugin it has a definition for (rate converters, up-
    // and down-mixers); those need a device or arguments the definition alone
    // does not give, so opening them finds no such device. A device the user
    // chose is always reported.
    const auto* pcm = dynamic_cast<const alsacapture::EPcmError*>(&e);
    return pcm && pcm->code() == -ENOENT && !devicesChosen();
}

CardHealth WdmCaptures::cardhealth(int card) const {
    CardHealth h;
    h.name = cardname(card);
    const TSCapture* d = device(card);
    if (!d) return h;
    h.running = !d->stopped();
    h.available = h.running && !d->lost();
    h.rate = d->devicerate;
    h.lostPeriods = d->lostBlocks();
    h.storagePasses = d->storagePasses();
    return h;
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

void WdmCaptures::takeline(TSCapture& dev, int card, const std::string& name) {
    TAudioMixer* m = mixerOf(&dev);
    if (!m) return;
    // The card's mixer is the system's: starting reads which line records and
    // writes nothing. A card with a source selector records from the line it
    // selects, whatever the settings had (another program, or the user in the
    // desktop's mixer, may have chosen since); with lines that each have a
    // switch, the stored line is the one whose volume KORD shows and sets.
    const int stored = cfg.mixerline[static_cast<size_t>(card)];
    int line = stored >= 0 && stored < m->lineCount() ? stored : 0;
    const std::string label = "Card " + std::to_string(card) + " (" + name + ")";
    if (const int recording = m->selectedLine(); recording >= 0 && recording != line) {
        logevent(label + " records from its line " + m->lineName(recording) + ", not " + m->lineName(line) +
                 " as the settings had: KORD keeps to the card's choice");
        line = recording;
        changeCfg([&](config& c) { c.mixerline[static_cast<size_t>(card)] = line; });
    } else if (m->switchedOff(line)) {
        logevent(label + ": its mixer line " + m->lineName(line) +
                 " is switched off, so the card records silence until it is switched on; KORD leaves it so");
    }
    dev.selectedline = line;
    dev.agcline = line;
}

void WdmCaptures::selectmixerline(TCaptureDevice* d, int line) {
    TAudioMixer* m = mixerOf(d);
    // A line the card does not have (settings from another machine) leaves the
    // selection as it is: the volumes stay those of a line that exists, and
    // the channels' stored volumes are not read back as 0 at exit.
    if (!m || line < 0 || line >= m->lineCount()) return;
    // The line in use stays as the system has it: start-up and the channel
    // dialog's Ok hand over the line the card already uses, and that is no
    // reason to select it again or switch it on behind the user's back.
    if (line == d->selectedline) return;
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

namespace {
// Inputs 0 left, 1 right, 2 the mix and 3 the stereo stream of older settings.
bool hasVolume(int input) { return input >= 0 && input <= 3; }

// The volume of one input from the line's two sides (the mix and the stereo
// stream take both).
int volumeOf(const TAudioMixer::State& s, int input) {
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
}  // namespace

int WdmCaptures::getvolume(TCaptureDevice* d, int input) const {
    TAudioMixer* m = mixerOf(d);
    TAudioMixer::State s;
    if (!m || !m->getVolume(d->selectedline, s)) return 0;
    return volumeOf(s, input);
}

bool WdmCaptures::readvolume(TCaptureDevice* d, int input, int32_t& volume) const {
    // Without a mixer, or with one that does not answer (its card went away),
    // there is no volume to read: the stored one stays.
    TAudioMixer* m = mixerOf(d);
    TAudioMixer::State s;
    if (!m || !hasVolume(input) || !m->getVolume(d->selectedline, s)) return false;
    volume = volumeOf(s, input);
    return true;
}

void WdmCaptures::setvolume(TCaptureDevice* d, int input, int value) {
    TAudioMixer* m = mixerOf(d);
    TAudioMixer::State s;
    if (!m || !hasVolume(input) || !m->getVolume(d->selectedline, s)) return;
    // A volume the input already has is not written again: a channel handed
    // its own volume back (the channel dialog's Ok with the bar untouched)
    // leaves the mixer as it was, where writing the mix input's value would
    // set both sides to their mean.
    if (volumeOf(s, input) == value) return;
    if (input == 0)
        s.left = value;
    else if (input == 1)
        s.right = value;
    else
        s.left = s.right = value;
    m->setVolume(d->selectedline, s.left, s.right);
}

}  // namespace kord::wdm
