#pragma once
// Automatic gain: after each captured block the recording volume of the
// selected line moves by one step of 300 (on 0..65535) toward keeping the
// peaks between 20000 and 25000: down when a side peaked above 25000 (not
// below 300), up when it stayed between 100 and 20000 (not above 65000).
// Silence (a peak of 100 or less) changes nothing.
namespace kord::wdm {

struct LineVolumes {
    int left = 0, right = 0;
    bool operator==(const LineVolumes&) const = default;
};

constexpr int kAgcStep = 300;
constexpr int kAgcLoud = 25000;
constexpr int kAgcQuiet = 20000;
constexpr int kAgcSilent = 100;
constexpr int kAgcCeiling = 65000;

// The volumes after one step for the peaks of the last block.
LineVolumes agcstep(LineVolumes v, int leftpeak, int rightpeak);

// A volume on 0..65535 and a mixer control's own range, both ways (rounded to
// nearest; values outside are clamped).
long volumeToRaw(int volume, long min, long max);
int rawToVolume(long raw, long min, long max);

}  // namespace kord::wdm
