/*
 * Each tick reads every channel into two forms: a ChannelReading for the alarm checks and a
 * ChannelSnapshot for the published status. It then does the same for the cards and the recording
 * folders, and feeds each set to AlarmChecks. Folder space is measured only once kFolderInterval
 * has passed, and the last readings are checked on every tick in between. The snapshot gets the
 * process, queues and active alarms and is published only when publishTo gave a box; without one
 * the checks still run.
 */
#include "engine/watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "config/config.h"
#include "platform/paths.h"
#include "recording/capturedevice.h"

namespace kord {

namespace {

constexpr const char* kCardMissing = "card missing: ";

// Peak as dBFS against full scale 32767, floored at -96: 32767 gives 0, 3277 gives about -20, and
// 0 or below gives -96.
double dbfs(int peak) { return peak <= 0 ? -96.0 : std::max(-96.0, 20.0 * std::log10(peak / 32767.0)); }

}  // namespace

void RecorderWatch::tick(const std::vector<std::unique_ptr<TChannel>>& channels, CaptureModule& captures,
                         int queueLength, int64_t catalogueBacklog) {
    const alarmsettings& s = cfg.alarms;
    const int level = AlarmChecks::silenceLevel(s.silenceDbfs);
    auto snap = std::make_shared<StatusSnapshot>();
    std::vector<ChannelReading> readings;
    readings.reserve(channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        const auto& ch = channels[i];
        // The alarm settings are stored into every channel on each tick, so a change in cfg.alarms
        // is passed on at the next one.
        ch->silenceLevel.store(level, std::memory_order_relaxed);
        ch->clipCheck.store(s.clipSeconds > 0, std::memory_order_relaxed);
        const TChannel::FileState f = ch->fileState();
        ChannelReading r;
        r.name = ch->chname;
        r.notRecording = ch->notRecording();
        r.armed = ch->recording && ch->owner;
        r.writing = f.open && !f.outage;
        // An armed channel counts as wanting a file when voxmode is 1, a file is open, or there is
        // a reason it is not recording.
        r.wantsFile = r.armed && (ch->voxmode == 1 || f.open || !r.notRecording.empty());
        r.writtenFrames = ch->writtenFrames.load(std::memory_order_relaxed);
        r.quietFrames = ch->quietFrames.load(std::memory_order_relaxed);
        r.clipFrames = ch->clipFrames.load(std::memory_order_relaxed);
        r.rate = ch->owner ? ch->owner->devicerate.load() : 0;
        readings.push_back(r);

        ChannelSnapshot c;
        c.name = ch->chname;
        if (i < cfg.channels.size()) c.card = cfg.channels[i].cardname;
        c.armed = ch->recording;
        c.recording = r.writing;
        c.file = f.file;
        // At least 1, so a channel without a card (rate 0) divides without a division by zero.
        const int rate = std::max(r.rate, 1);
        c.fileSeconds = static_cast<double>(f.frames) / rate;
        // A 44-byte header plus the frames' data: 48000 frames with a block align of 4 give 192044
        // bytes. A negative frame count counts as 0.
        c.fileBytes = f.file.empty() ? 0 : 44 + uint64_t(std::max<int64_t>(f.frames, 0)) * f.format.nBlockAlign;
        c.recordedSecondsTotal = static_cast<double>(r.writtenFrames) / rate;
        c.peakDbfs = dbfs(ch->drawlevel.load(std::memory_order_relaxed));
        c.notRecording = !ch->waitingFor.empty() ? ch->waitingFor : r.notRecording;
        snap->channels.push_back(std::move(c));
    }
    checks_.channels(readings, s);

    std::vector<CardReading> cards;
    for (int i = 0; i < captures.cardcount(); ++i) {
        if (!captures.capture(i)) continue;
        const CardHealth h = captures.cardhealth(i);
        snap->cards.push_back(
            {h.name, !h.running ? "stopped" : h.available ? "running" : "unavailable", h.rate, h.lostPeriods});
        // Only running cards go to the checks; a stopped card is shown but not checked.
        if (h.running) cards.push_back({h.name, h.available, "the card does not answer"});
    }
    // A card rows wait for: the state their retry knows.
    std::set<std::string> missing;
    // A row without a card whose waiting reason starts with the missing-card prefix names that
    // card after the prefix. The set lists each such card once, however many rows wait for it.
    for (size_t i = 0; i < channels.size(); ++i) {
        const std::string& why = channels[i]->waitingFor;
        if (channels[i]->owner || why.rfind(kCardMissing, 0) != 0) continue;
        const std::string name = why.substr(std::char_traits<char>::length(kCardMissing));
        if (!missing.insert(name).second) continue;
        cards.push_back({name, false, why});
        snap->cards.push_back({name, "missing", 0, 0});
    }
    checks_.cards(cards);

    // nextFolders_ starts at its zero value, so the first tick reads the folders at once.
    if (monoNow() >= nextFolders_) {
        nextFolders_ = monoNow() + kFolderInterval;
        readFolders(channels);
    }
    checks_.folders(folders_, s);

    if (!box_) return;
    snap->program = program_;
    snap->pid = ::getpid();
    snap->time = unixSeconds();
    snap->conversionQueue = queueLength;
    snap->catalogueBacklog = catalogueBacklog;
    for (const FolderReading& f : folders_) {
        FolderSnapshot fs;
        fs.path = f.path;
        fs.freeBytes = f.freeBytes;
        // Hours left is free space over the file system's write rate: 3.6e9 bytes at 100000 bytes
        // a second give 10 hours, and the value is -1 when nothing is written there. Folders whose
        // space could not be read are left out.
        fs.hoursLeft = f.known && f.bytesPerSecond > 0 ? static_cast<double>(f.freeBytes) / f.bytesPerSecond / 3600.0 : -1;
        if (f.known) snap->folders.push_back(std::move(fs));
    }
    for (const AlarmBoard::Active& a : board_.list()) {
        snap->alarms.push_back({alarmKindName(a.kind), a.subject, a.text, a.since});
        // Each active alarm is also tagged on the channel whose name is its subject.
        for (ChannelSnapshot& c : snap->channels)
            if (c.name == a.subject) c.alarms.push_back(alarmKindName(a.kind));
    }
    box_->publish(std::move(snap));
}

void RecorderWatch::readFolders(const std::vector<std::unique_ptr<TChannel>>& channels) {
    // Free space per folder; the write rate per file system, since every
    // folder on it shares the space.
    std::map<std::string, double> rate;  // by folder
    // Only channels writing now add their format's average byte rate, keyed by the native path of
    // their folder.
    for (const auto& ch : channels)
        if (ch->recording && ch->owner && ch->notRecording().empty())
            rate[toNativePath(ch->mypath)] += ch->fileState().format.nAvgBytesPerSec;
    std::map<dev_t, double> byDevice;
    std::map<std::string, dev_t> device;
    folders_.clear();
    for (const std::string& p : recordingFolders(cfg)) {
        FolderReading f;
        f.path = p;
        struct statvfs v{};
        struct stat st{};
        // A folder is known only when both statvfs and stat answer; otherwise it is kept with no
        // space and no rate.
        if (::statvfs(p.c_str(), &v) == 0 && ::stat(p.c_str(), &st) == 0) {
            f.known = true;
            // Space available to unprivileged writers, counted in fragment-size units.
            f.freeBytes = uint64_t(v.f_bavail) * v.f_frsize;
            device[p] = st.st_dev;
            byDevice[st.st_dev] += rate[p];
        }
        folders_.push_back(f);
    }
    for (FolderReading& f : folders_)
        if (f.known) f.bytesPerSecond = byDevice[device[f.path]];
}

// The checks get the recording's folder and base name separately.
void RecorderWatch::converted(const std::string& audio, bool ok, const std::string& why) {
    checks_.conversion(folderOf(audio), baseNameOf(audio), ok, why);
}

}  // namespace kord
