#pragma once
// The running recorder: what the main window owns and does at start-up and
// shutdown, without any window. A user interface watches it through
// EngineView; post-processing joins through PostProcessing.
//
// Threads: every operation runs on the main thread (the thread that drains
// kord::mainQueue() through kord::dispatcher()).
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alarms/alarmboard.h"
#include "alarms/alarmcommand.h"
#include "alarms/alarmevent.h"
#include "alarms/webhook.h"
#include "platform/clock.h"
#include "recording/capturemodule.h"
#include "recording/channel.h"
#include "recording/finished.h"

namespace kord {

class CatalogueFeed;
class RecorderWatch;
class SchedulerService;
class SnapshotBox;
class UnfinishedRecordings;

// What a user interface does at the engine's steps. The default is headless.
class EngineView {
public:
    virtual ~EngineView() = default;
    // A channel was created for row i (the windowed program adds its panel).
    virtual void channelCreated(int /*i*/, TChannel& /*ch*/) {}
    // All channels exist: lay out their panels.
    virtual void arrangeChannels() {}
    // Auto-start: arm these channels together as their record buttons would
    // (Engine::armTogether).
    virtual void autostartChannels(const std::vector<int>& channels);
    // The scheduler starts (true) or stops channel i. The default arms or
    // disarms it unless it already is; the windows press its record button.
    virtual void scheduledChannel(int i, bool start);
    // The channels are about to be freed (panels go first).
    virtual void channelsClosing() {}
    // Channel i is gone; the channels after it now have one index less (their
    // panels move up with them).
    virtual void channelRemoved(int /*i*/) {}
    // Channel i was reconfigured in place (name, input, mode, folder...).
    virtual void channelChanged(int /*i*/, TChannel& /*ch*/) {}
    // An alarm was raised or cleared (after it was logged); `channel` is the
    // index of the channel it is about, or -1 (a card, a folder, a file).
    virtual void alarm(const AlarmEvent& /*e*/, int /*channel*/) {}

    class Engine* engine = nullptr;
};

// The compression queue and cleanup thread as the start-up and shutdown order
// sees them. The default does nothing (no post-processing).
class PostProcessing {
public:
    virtual ~PostProcessing() = default;
    virtual void create(const std::string& /*basepath*/) {}   // cleanup thread and queue
    virtual void addFile(const std::string& /*kordpath*/) {}  // a recording that needs conversion
    // A recording finished and its descriptor says so (recording/finished.h):
    // one that needs conversion is queued (addFile).
    virtual void finished(const RecordingFinished& e) {
        if (e.outcome == FinishOutcome::NeedsConversion) addFile(e.descriptor);
    }
    virtual void loadTasks() {}
    virtual void stopCleanup() {}
    virtual void doNotStart() {}
    virtual void destroyQueue() {}  // stores the pending and failed lists
    // Recordings waiting for conversion.
    virtual int queueLength() const { return 0; }
    // Set by the engine: called on the main thread with every conversion's
    // result (the audio file, whether it worked, why not).
    std::function<void(const std::string& audio, bool ok, const std::string& why)> converted;
    // Set by the engine: called on the main thread when a recording was
    // converted (its descriptor, its new audio file).
    std::function<void(const std::string& descriptor, const std::string& audio)> convertedRecording;
};

class Engine {
public:
    Engine(CaptureModule& captures, EngineView* view = nullptr, PostProcessing* post = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The start-up sequence. Every configured row gets a channel: one whose
    // card (found by the card's name, else by its number) or input is not
    // here is kept with `waitingFor` saying why, logged once, and started by
    // tick() once it is here. An error that ends it early (a channel that cannot
    // be created, panels that cannot be arranged) is raised after logging; the
    // steps after it do not run.
    void startup();
    // Shutdown: the close steps, then the destroy steps.
    void shutdown();
    // Called often by the main loop (at least once a second): once a second
    // it runs the alarm checks and publishes the status (see watch.h); every
    // kCardRetry it asks the capture module for the cards waiting rows name
    // and starts each row whose card and input are here, armed if it was
    // armed while it waited.
    void tick();
    static constexpr std::chrono::seconds kCardRetry{2};

    // Arming and disarming channel i. A channel whose file cannot be opened
    // is armed all the same and says why (TChannel::notRecording).
    void arm(int i);
    void disarm(int i);
    // Arms the listed channels that are not armed in one step: the channels
    // of one card start on the same frame (no block reaches any of them
    // before all are armed). An error of one is logged and returned, and the
    // others are armed all the same.
    std::vector<std::string> armTogether(const std::vector<int>& channels);
    void armAll();
    void disarmAll();

    // ---- changing a running recorder (main thread) ----
    // Channels not named by a call keep recording without a gap.

    // Appends `row` as the last configuration row (starting its card if
    // needed; `mixerline` is stored for the card), creates its channel and,
    // through EngineView::channelCreated, its panel. Returns the new index, or
    // -1 when kMaxChannels channels exist (nothing added). A row whose card or
    // input does not exist raises std::runtime_error ("Sound card not exist
    // for channel: " / "Wrong recording mode for channel: " + name) and adds
    // nothing.
    int addChannel(const channel& row, int mixerline);
    // Removes channel n: the scheduler drops its schedules and renumbers the
    // others; later rows, channel objects (int_id), panels
    // (EngineView::channelRemoved) and status messages in flight move down so
    // every status line still reaches the right panel; cards no channel uses
    // stop. A recording channel is stopped first. Raises std::out_of_range
    // for a channel that does not exist.
    void removeChannel(int n);
    // Changes channel n to `row` in one locked operation: a recording channel
    // is stopped first (not restarted), detached, renamed, its input, stereo,
    // folder, voice activation, delete time and mode set, and attached to the
    // chosen card; unused cards stop; EngineView::channelChanged lets its
    // panel follow. Raises as addChannel for a row that cannot be, before
    // anything changes, and std::out_of_range for a channel that does not
    // exist. A row naming a card that is missing (the channel waits for it)
    // takes the change and goes on waiting for that card.
    void changeChannel(int n, const channel& row, int mixerline);
    // A new sample rate (index into ratetable): the format becomes PCM mono
    // 16-bit at that rate, the MP3 mode CBR and its bit-rate index 0; every
    // card is stopped and set to the rate, which resumes the channels that
    // were recording; a card that cannot follow is logged and the others go
    // on; cards no channel uses stop again. Raises std::out_of_range for an
    // index outside ratetable.
    void setSampleRate(int rateIndex);
    // The default output folder: channels whose folder equals the old one
    // follow; a recording one goes on in the old folder until its next split.
    void setDefaultFolder(const std::string& folder);
    // Automatic gain control on every capture device.
    void setAgc(bool on);
    // The global options the workers read (split interval, alignment,
    // overlap, codec, format, MP3 block, FLAC and Opus options, mask, normalise, cleanup days and
    // space limits, the alarm settings) and columns, autostart and stay-on-top, taken from
    // `next` and published so that no worker reads a half-changed set. A new split length applies to
    // the files being written, the output format from each channel's next
    // file. The sample rate, the default folder, AGC and the channel rows
    // have their own operations above and are not taken from `next`.
    void setOptions(const config& next);

    int channelCount() const { return static_cast<int>(channellist.size()); }
    TChannel& channelAt(int i) { return *channellist.at(static_cast<size_t>(i)); }
    CaptureModule& captures() { return captures_; }
    bool started() const { return started_; }
    // The scheduler, from start-up step 18 until shutdown frees it.
    SchedulerService* scheduler() { return scheduler_.get(); }
    // The alarms: a listener added here hears of every raise and clear.
    AlarmBoard& alarms() { return alarms_; }
    // Where the status snapshots go (null: none), with the program's name.
    void publishTo(SnapshotBox* box, const std::string& program);

private:
    void buildChannels();
    // The card a row records from now, or -1.
    int findCard(const channel& row) const;
    // Attaches channel i to its card when it is here (true); else notes and
    // logs (once per cause) why it waits.
    bool attach(int i);
    // changeChannel for a row whose card is missing.
    void changeWaiting(int n, const channel& row);
    // Cards sharing a name are logged once each.
    void reportSharedCardNames();
    static void configure(TChannel& ch, const channel& row);
    // Stops a recording channel before it is changed or removed.
    static void stopForChange(TChannel& ch);
    // The device of a row, after checking that its card and input exist.
    TCaptureDevice* deviceFor(const channel& row);
    void startScheduler();
    // The channel an alarm is about, or -1.
    int channelOfAlarm(const AlarmEvent& e) const;

    CaptureModule& captures_;
    EngineView defaultView_;
    EngineView* view_;
    PostProcessing defaultPost_;
    PostProcessing* post_;
    std::vector<std::unique_ptr<TChannel>> channellist;
    std::unique_ptr<SchedulerService> scheduler_;
    std::unique_ptr<UnfinishedRecordings> unfinished_;
    AlarmBoard alarms_;
    // Who hears of every alarm besides the log and the view: the settings'
    // command and webhook, each on a thread of its own.
    AlarmCommand alarmCommand_;
    AlarmWebhook webhook_;
    std::unique_ptr<RecorderWatch> watch_;
    std::unique_ptr<CatalogueFeed> catalogue_;
    void startCatalogue();
    void stopCatalogue();
    MonoTime nextRetry_{};
    MonoTime nextWatch_{};
    std::set<std::string> sharedNamesReported_;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace kord
