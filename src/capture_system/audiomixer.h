#pragma once
// The mixer of one capture device's card, on ALSA's simple mixer interface:
// its recording lines, the recording volume of each (0..65535 per side,
// mapped onto the control's own range) and which line records.
//
// Lines: when the card has an enumerated capture source ("Capture Source",
// "Input Source"), its items are the lines, selecting one makes it the
// recording source, and a line's volume is the capture volume of the element
// of the same name, else the card's first capture volume ("Capture").
// Otherwise every element with a capture volume or capture switch is a line of
// its own, and selecting it switches its capture on.
//
// The mixer writes only when asked to (setVolume); reading never changes the
// card. A control device that stops answering (its sound server went away, the
// card was unplugged) fails every call, with one log line, and is opened again
// by a later call (at most once a second) once it is back with the same lines.
//
// A control with a coarse range cannot hold every value of 0..65535: the value
// last written (or read) is what a read answers as long as the control still
// holds what it was set to, so small steps add up instead of being rounded
// away, and a volume written back as it was read leaves the control as it was.
//
// Threads: any; calls are serialised by the mixer's own lock (the main thread's
// dialogs and the capture thread's automatic gain use it at once).
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace kord::wdm {

class TAudioMixer {
public:
    // Opens the control device `ctl` (as "hw:CARD=x" or "pulse"); unbound when
    // it cannot be opened or has no capture line. `label` names the card in
    // the log.
    explicit TAudioMixer(const std::string& ctl, std::string label = {});
    static constexpr int kReopenMs = 1000;
    ~TAudioMixer();
    TAudioMixer(const TAudioMixer&) = delete;
    TAudioMixer& operator=(const TAudioMixer&) = delete;

    bool bound() const { return bound_; }
    // Why the mixer is unbound, or why its last call failed (empty when bound
    // and working).
    std::string why() const;
    int lineCount() const { return static_cast<int>(lines_.size()); }
    std::string lineName(int line) const;

    struct State {
        int left = 0, right = 0;
        // The line records when selected in the card's source selector (true),
        // or when its own capture switch is on (false).
        bool muteIsSelect = false;
    };
    // False (and `s` unchanged) when the line does not exist or the call fails.
    bool getVolume(int line, State& s);
    // Writes both volumes and makes the line record: selects it in the source
    // selector, or switches its capture on. False when it fails.
    bool setVolume(int line, int left, int right);
    // Takes in what changed on the card since the last call.
    void refresh();
    // The line the card's source selector records from now, or -1 when the
    // card has no selector (each line has its own switch) or it cannot be read.
    int selectedLine();
    // Whether the line has a capture switch of its own and it is off on every
    // side (false when it cannot be read).
    bool switchedOff(int line);

private:
    struct Side {
        int volume = -1;  // the value last written or read
        long raw = 0;     // the control's value it stands for
    };
    struct Line {
        std::string name;
        snd_mixer_elem_t* volume = nullptr;  // capture volume, or none
        snd_mixer_elem_t* own = nullptr;     // its own capture switch, or none
        int item = -1;                       // its item in the selector, or -1
        Side left, right;
    };
    struct Opened {
        snd_mixer_t* handle = nullptr;
        snd_mixer_elem_t* selector = nullptr;
        std::vector<Line> lines;
    };
    // Opens and scans the control device; false with `why` set when it cannot.
    bool open(Opened& o, std::string& why) const;
    // Whether the control device answers, reopening it when it stopped; with
    // the lock held. Logs when it starts failing and when it works again.
    bool live();
    void failed(const std::string& why);
    void recovered();
    int readSide(Line& l, Side& side, int channel);

    const std::string ctl_, label_;
    bool bound_ = false;
    mutable std::mutex m_;
    snd_mixer_t* handle_ = nullptr;
    snd_mixer_elem_t* selector_ = nullptr;
    std::vector<Line> lines_;  // their number and names never change once bound
    std::string why_;
    bool failing_ = false;
    std::chrono::steady_clock::time_point lastOpen_{};
};

}  // namespace kord::wdm
