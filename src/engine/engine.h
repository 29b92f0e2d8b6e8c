#pragma once
// The running recorder: what the main window owns and does at start-up and
// shutdown, without any window. A user interface watches it through
// EngineView; post-processing joins through PostProcessing.
//
// Threads: every operation runs on the main thread (the thread that drains
// kord::mainQueue() through kord::dispatcher()).
#include <memory>
#include <string>
#include <vector>

#include "recording/capturemodule.h"
#include "recording/channel.h"

namespace kord {

class SchedulerService;
class UnfinishedRecordings;

// What a user interface does at the engine's steps. The default is headless.
class EngineView {
public:
    virtual ~EngineView() = default;
    // A channel was created for row i (the windowed program adds its panel).
    virtual void channelCreated(int /*i*/, TChannel& /*ch*/) {}
    // All channels exist: lay out their panels.
    virtual void arrangeChannels() {}
    // Auto-start: arm channel i as its record button would.
    virtual void autostartChannel(int i);
    // The scheduler starts (true) or stops channel i. The default arms or
    // disarms it unless it already is; the windows press its record button.
    virtual void scheduledChannel(int i, bool start);
    // The channels are about to be freed (panels go first).
    virtual void channelsClosing() {}

    class Engine* engine = nullptr;
};

// The compression queue and cleanup thread as the start-up and shutdown order
// sees them. The default does nothing (no post-processing).
class PostProcessing {
public:
    virtual ~PostProcessing() = default;
    virtual void create(const std::string& /*basepath*/) {}   // cleanup thread and queue
    virtual void addFile(const std::string& /*kordpath*/) {}  // message 1039
    virtual void loadTasks() {}
    virtual void stopCleanup() {}
    virtual void doNotStart() {}
    virtual void destroyQueue() {}  // stores the pending and failed lists
};

class Engine {
public:
    Engine(CaptureModule& captures, EngineView* view = nullptr, PostProcessing* post = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The start-up sequence. An error that ends it early (a channel that cannot
    // be created, panels that cannot be arranged) is raised after logging; the
    // steps after it do not run.
    void startup();
    // Shutdown: the close steps, then the destroy steps.
    void shutdown();

    // Arming and disarming channel i (errors of the writer propagate); armAll
    // logs a channel's error and goes on with the others.
    void arm(int i);
    void disarm(int i);
    void armAll();
    void disarmAll();

    // Removes row `index` from the channel table (rows below move up).
    static void DeleteChannel(int index);

    int channelCount() const { return static_cast<int>(channellist.size()); }
    TChannel& channelAt(int i) { return *channellist.at(static_cast<size_t>(i)); }
    CaptureModule& captures() { return captures_; }
    bool started() const { return started_; }
    // The scheduler, from start-up step 18 until shutdown frees it.
    SchedulerService* scheduler() { return scheduler_.get(); }

private:
    void buildChannels();
    void startScheduler();

    CaptureModule& captures_;
    EngineView defaultView_;
    EngineView* view_;
    PostProcessing defaultPost_;
    PostProcessing* post_;
    std::vector<std::unique_ptr<TChannel>> channellist;
    std::unique_ptr<SchedulerService> scheduler_;
    std::unique_ptr<UnfinishedRecordings> unfinished_;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace kord
