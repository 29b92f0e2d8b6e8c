/*
 * Makes a browser row from a descriptor and gives the texts the browser shows for formats, states,
 * dates, times and spans.
 */
#include "browser/record.h"

#include <cmath>
#include <cstdio>

#include "browser/textfold.h"

namespace kord {

TKORD recordFromDescriptor(const std::string& descpath, const KORDdata& d) {
    TKORD r;
    r.descpath = descpath;
    r.audiopath = filePath(d);
    r.channel = channelName(d);
    r.channelKey = foldCase(r.channel);
    // Packed fields: copied out before use.
    const double started = d.started, stopped = d.stopped;
    r.started = started;
    r.stopped = stopped;
    // Negative when stopped lies before started; formatSpan then shows 00:00:00.
    r.duration = stopped - started;
    r.format = d.format;
    r.status = d.status;
    return r;
}

const char* formatName(Codec format) {
    switch (format) {
        case Codec::Mp3:
            return "MP3";
        case Codec::Flac:
            return "FLAC";
        case Codec::Opus:
            return "Opus";
        default:
            return "WAV";  // a number this version does not know included
    }
}

const char* formatExtension(Codec format) {
    switch (format) {
        case Codec::Mp3:
            return ".mp3";
        case Codec::Flac:
            return ".flac";
        case Codec::Opus:
            return ".opus";
        default:
            return ".wav";
    }
}

const char* statusName(int32_t status) {
    switch (status) {
        case kStatusRecording:
            return "Recording...";
        case kStatusFinished:
            return "Compressing...";
        case kStatusFinal:
            return "Ready";
        case kStatusFailed:
            return "FAIL";
    }
    // Any other status number shows an empty state.
    return "";
}

// A problem such as missing audio is shown in place of the state, even for a finished recording.
std::string statusText(const TKORD& r) { return r.problem.empty() ? statusName(r.status) : r.problem; }

bool isReady(const TKORD& r) { return r.status == kStatusFinal && r.problem.empty(); }

bool isDeletable(const TKORD& r) { return r.status == kStatusFinal || r.status == kStatusFailed; }

std::string formatDate(TDateTime t) {
    const CalendarTime c = decodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", c.day, c.month, c.year);
    return buf;
}

std::string formatTime(TDateTime t) {
    // To the nearest millisecond first (10:00:00 is stored as 09:59:59.99999),
    // then the second the moment lies in: 14:03:29.999 is 14:03:29.
    const long long ms = std::llround((t - std::floor(t)) * kMsPerDay);
    // The modulo folds a moment that rounds up to midnight back to 0: 86,400,000 ms gives
    // 00:00:00, not 24:00:00.
    const long s = static_cast<long>(ms / 1000) % 86400;
    char buf[16];
    // For example s = 50609 gives 50609 / 3600 = 14, 50609 / 60 % 60 = 3 and 50609 % 60 = 29, so
    // "14:03:29".
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// A negative span is shown as 0; whole days are dropped by formatTime's floor, so only the
// remaining time of day shows.
std::string formatSpan(TDateTime span) { return formatTime(span > 0 ? span : 0); }

}  // namespace kord
