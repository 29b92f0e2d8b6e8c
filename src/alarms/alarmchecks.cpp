/*
 * Turns periodic readings into raise and clear calls on the board. Each check calls raise or clear
 * on every reading and relies on the board to ignore repeats, so an alarm keeps the text of the
 * reading that first raised it. After each pass, alarms whose subject is missing from the readings
 * are cleared. progress_ remembers, for each channel, when its written frame count last changed,
 * and the not-writing check uses it.
 */
#include "alarms/alarmchecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace kord {

namespace {

std::set<std::string> namesOf(const std::vector<ChannelReading>& list) {
    std::set<std::string> out;
    for (const ChannelReading& r : list) out.insert(r.name);
    return out;
}

std::string seconds(int s) { return std::to_string(s) + " s"; }

}  // namespace

int AlarmChecks::silenceLevel(int dbfs) {
    // Converts dBFS to a 16-bit peak: -60 dBFS gives 32767 × 0.001 ≈ 33, and 0 dBFS or above gives
    // 32767. Very low levels are held at 1, so the level is never zero.
    return std::clamp(static_cast<int>(std::lround(32767.0 * std::pow(10.0, dbfs / 20.0))), 1, 32767);
}

void AlarmChecks::channels(const std::vector<ChannelReading>& list, const alarmsettings& s) {
    const MonoTime now = monoNow();
    for (const ChannelReading& r : list) {
        // Held at 1 or more only for the divisions in the texts; the conditions themselves require
        // a positive rate.
        const int64_t rate = std::max(r.rate, 1);
        const bool silent = s.silenceSeconds > 0 && r.writing && r.rate > 0 &&
                            r.quietFrames >= int64_t{s.silenceSeconds} * rate;
        if (silent)
            board_.raise(AlarmKind::Silence, r.name,
                         "peak below " + std::to_string(s.silenceDbfs) + " dBFS for " +
                             seconds(static_cast<int>(r.quietFrames / rate)));
        else
            board_.clear(AlarmKind::Silence, r.name);
        const bool clipping =
            s.clipSeconds > 0 && r.armed && r.rate > 0 && r.clipFrames >= int64_t{s.clipSeconds} * rate;
        if (clipping)
            board_.raise(AlarmKind::Clipping, r.name,
                         "full-scale samples for " + seconds(static_cast<int>(r.clipFrames / rate)));
        else
            board_.clear(AlarmKind::Clipping, r.name);
        notWriting(r, now);
    }
    // A channel removed or renamed takes its alarms with it.
    const std::set<std::string> names = namesOf(list);
    auto here = [&](const std::string& n) { return names.count(n) > 0; };
    for (AlarmKind k : {AlarmKind::Silence, AlarmKind::Clipping, AlarmKind::NotWriting})
        board_.clearUnless(k, here);
    for (auto it = progress_.begin(); it != progress_.end();)
        it = here(it->first) ? std::next(it) : progress_.erase(it);
}

void AlarmChecks::notWriting(const ChannelReading& r, MonoTime now) {
    // Forgetting the progress here makes a re-armed channel wait the full kNotWritingAfter again.
    if (!r.armed || !r.wantsFile) {
        progress_.erase(r.name);
        board_.clear(AlarmKind::NotWriting, r.name);
        return;
    }
    // The first reading of a channel starts its timer at now, so the check below returns until the
    // interval has passed.
    auto [it, fresh] = progress_.try_emplace(r.name, Progress{r.writtenFrames, now});
    Progress& p = it->second;
    // Any change of the count, up or down, restarts the timer and clears the alarm.
    if (!fresh && r.writtenFrames != p.frames) {
        p = {r.writtenFrames, now};
        board_.clear(AlarmKind::NotWriting, r.name);
        return;
    }
    if (now - p.since < kNotWritingAfter) return;
    const int secs = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - p.since).count());
    board_.raise(AlarmKind::NotWriting, r.name,
                 (r.notRecording.empty() ? std::string("no audio reaches its file") : r.notRecording) +
                     "; nothing written for " + seconds(secs));
}

void AlarmChecks::cards(const std::vector<CardReading>& list) {
    std::set<std::string> names;
    for (const CardReading& c : list) {
        names.insert(c.name);
        if (c.available)
            board_.clear(AlarmKind::CardUnavailable, c.name);
        else
            board_.raise(AlarmKind::CardUnavailable, c.name, c.why.empty() ? "the card does not answer" : c.why);
    }
    board_.clearUnless(AlarmKind::CardUnavailable, [&](const std::string& n) { return names.count(n) > 0; });
}

void AlarmChecks::folders(const std::vector<FolderReading>& list, const alarmsettings& s) {
    std::set<std::string> low;
    // A negative setting counts as 0, which turns the alarm off; the product is taken in 64 bits.
    const uint64_t threshold = uint64_t(std::max(s.diskFreeMB, 0)) * 1024 * 1024;
    for (const FolderReading& f : list) {
        // A folder whose free space is unknown stays out of low, so clearUnless below clears its
        // alarm.
        if (!f.known || threshold == 0 || f.freeBytes >= threshold) continue;
        low.insert(f.path);
        char text[160];
        // Example: 10240 MB free at 1 MB/s lasts 10240 s, shown as "2.8 hours left". snprintf cuts
        // off a text longer than the buffer.
        if (f.bytesPerSecond > 0)
            std::snprintf(text, sizeof text, "%llu MB free, below %d MB; %.1f hours left at the current write rate",
                          static_cast<unsigned long long>(f.freeBytes / (1024 * 1024)), s.diskFreeMB,
                          static_cast<double>(f.freeBytes) / f.bytesPerSecond / 3600.0);
        else
            std::snprintf(text, sizeof text, "%llu MB free, below %d MB; nothing is written there now",
                          static_cast<unsigned long long>(f.freeBytes / (1024 * 1024)), s.diskFreeMB);
        board_.raise(AlarmKind::DiskSpace, f.path, text);
    }
    board_.clearUnless(AlarmKind::DiskSpace, [&](const std::string& p) { return low.count(p) > 0; });
}

void AlarmChecks::conversion(const std::string& folder, const std::string& file, bool ok,
                             const std::string& why) {
    // There is one alarm per folder, so a second failure while it is raised keeps the first file's
    // text.
    if (ok)
        board_.clear(AlarmKind::ConversionFailed, folder);
    else
        board_.raise(AlarmKind::ConversionFailed, folder, file + ": " + why);
}

}  // namespace kord
