#pragma once
// One row of the recordings browser, made from a descriptor: where the
// descriptor and its audio are, whose recording it is, when and how long,
// its format and state, and what is wrong with it (the audio gone, say).
#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "recording/korddata.h"

namespace kord {

struct TKORD {
    std::string descpath;
    std::string audiopath;
    std::string channel;
    std::string channelKey;  // `channel` case-folded, for the filter and sorting
    TDateTime started = 0;
    TDateTime stopped = 0;
    TDateTime duration = 0;  // stopped - started
    Codec format = Codec::Wav;
    int32_t status = 0;  // 1..4, see KordStatus
    // Why the row cannot be played or copied although its state would allow
    // it (empty when nothing is wrong); shown in place of the state.
    std::string problem;
    // Marked to be kept (protectedlist.h): no cleanup rule and no Delete
    // removes it.
    bool isProtected = false;
};

TKORD recordFromDescriptor(const std::string& descpath, const KORDdata& d);

// "WAV", "MP3", "FLAC" or "Opus" (a number this version does not know is WAV).
const char* formatName(Codec format);
// The extension of a final file of the format: ".wav", ".mp3", ".flac" or
// ".opus" (".wav" for a number this version does not know).
const char* formatExtension(Codec format);
// "Recording...", "Compressing...", "Ready", "FAIL".
const char* statusName(int32_t status);
// The Status column: the state, or the row's problem.
std::string statusText(const TKORD& r);
// Only a finished recording whose audio is there may be played, copied,
// edited or dragged out.
bool isReady(const TKORD& r);
// A row the browser may delete: final or failed. Rows still recording or
// waiting for conversion stay.
bool isDeletable(const TKORD& r);

// "dd.mm.yyyy" and "hh:nn:ss" of a date-time; a span's time of day (whole
// days wrap), a negative span as "00:00:00".
std::string formatDate(TDateTime t);
std::string formatTime(TDateTime t);
std::string formatSpan(TDateTime span);

}  // namespace kord
