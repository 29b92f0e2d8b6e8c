#include "engine/engine.h"

#include <stdexcept>

#include "config/config.h"
#include "core/dailylog.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/notice.h"
#include "platform/namedlock.h"
#include "recording/descriptorhandlers.h"
#include "recording/recovery.h"
#include "scheduler/service.h"

namespace kord {

void EngineView::autostartChannel(int i) { engine->arm(i); }

void EngineView::scheduledChannel(int i, bool start) {
    if (engine->channelAt(i).recording != start) start ? engine->arm(i) : engine->disarm(i);
}

Engine::Engine(CaptureModule& captures, EngineView* view, PostProcessing* post)
    : captures_(captures), view_(view ? view : &defaultView_), post_(post ? post : &defaultPost_) {
    view_->engine = this;
    channellist.reserve(kMaxChannels);
    installDescriptorHandlers(dispatcher(), [this](const std::string& p) { post_->addFile(p); });
}

Engine::~Engine() {
    if (started_ && !closed_) shutdown();
}

void Engine::DeleteChannel(int index) {
    for (int i = index; i + 1 < cfg.chcount; ++i) cfg.channels[i] = cfg.channels[i + 1];
    cfg.chcount--;
}

void Engine::startup() {
    started_ = true;
    logevent("KORD System Initialization...");
    config loaded;
    loadconfig(loaded);
    cfg = loaded;
    dailyLogFile().open(cfg.logpath);
    setLockFolder(cfg.basepath + "locks");
    // Recordings a killed run left open, listed before this run adds its own.
    std::vector<std::string> unfinished = recentDescriptors(cfg.datapath);
    std::vector<std::string> folders;
    for (int i = 0; i < cfg.chcount && i < kMaxChannels; ++i) folders.push_back(cfg.channels[i].folder);
    post_->create(cfg.basepath);
    if (captures_.startsoundcards()) buildChannels();
    try {
        view_->arrangeChannels();
        captures_.stopunusedcards();
    } catch (const std::exception&) {
        logevent("Failed to arrange channels");
        throw std::runtime_error("Failed to arrange channels");
    }
    logevent("KORD System Activated.");
    if (cfg.autostart) {
        for (int i = 0; i < channelCount(); ++i) {
            // One channel that cannot start (its folder, say) must not keep the
            // others from recording.
            try {
                view_->autostartChannel(i);
            } catch (const std::exception& e) {
                logevent(std::string("Exception detected: ") + e.what());
            }
        }
    }
    post_->loadTasks();
    // Finished off the main thread; they reach the queue after its saved
    // list is loaded.
    unfinished_ =
        std::make_unique<UnfinishedRecordings>(std::move(unfinished), std::move(folders), cfg.normalize);
    startScheduler();
}

void Engine::startScheduler() {
    scheduler_ = std::make_unique<SchedulerService>(SchedulerService::Driver{
        [this] { return channelCount(); }, [this](int i, bool start) { view_->scheduledChannel(i, start); }});
    try {
        scheduler_->loadevents(cfg.basepath);
    } catch (const std::exception& e) {
        // An unreadable scheduler file costs its schedules, not the rest of
        // the start-up (the meters, the recording that already runs).
        logevent(std::string("Exception detected: ") + e.what());
    }
}

void Engine::buildChannels() {
    if (cfg.chcount > kMaxChannels) cfg.chcount = kMaxChannels;
    logevent("Starting Channels...");
    int i = 0;
    while (i < cfg.chcount) {
        const channel row = cfg.channels[i];
        if (row.card >= captures_.cardcount() || row.card < 0) {
            logevent("Sound card not exist for channel: " + row.name);
            DeleteChannel(i);
            continue;
        }
        if (row.chnum >= captures_.rowinputcount(row) || row.chnum < 0) {
            logevent("Wrong recording mode for channel: " + row.name);
            DeleteChannel(i);
            continue;
        }
        TCaptureDevice* device = captures_.capture(row.card);
        std::unique_ptr<TChannel> ch;
        try {
            ch = std::make_unique<TChannel>(row.name, device, row.chnum, row.stereo);
        } catch (const std::exception&) {
            logevent("Failed to create channel: " + row.name);
            DeleteChannel(i);
            throw std::runtime_error("Failed to create channel. Please restart the program");
        }
        ch->int_id = i;
        ch->mypath = row.folder;
        ch->voxmode = row.mode;
        ch->setvoxlevel(row.voxlevel);
        ch->setvoxtimer(row.voxtime);
        ch->deltime = row.deltime;
        TChannel& ref = *ch;
        channellist.push_back(std::move(ch));
        ref.connect(device);
        captures_.setvolume(device, row.chnum, row.volume);
        captures_.selectmixerline(device, cfg.mixerline[row.card]);
        view_->channelCreated(i, ref);
        ++i;
    }
}

void Engine::arm(int i) { channelAt(i).startrecording(); }
void Engine::disarm(int i) { channelAt(i).stoprecording(); }

void Engine::armAll() {
    // One channel that cannot start (its folder, say) must not keep the others
    // from recording.
    for (int i = 0; i < channelCount(); ++i) {
        if (channelAt(i).recording) continue;
        try {
            arm(i);
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
        }
    }
}

void Engine::disarmAll() {
    for (int i = 0; i < channelCount(); ++i)
        if (channelAt(i).recording) disarm(i);
}

int Engine::addChannel(const channel& /*row*/, int /*mixerline*/) { return -1; }
void Engine::removeChannel(int /*n*/) {}
void Engine::changeChannel(int /*n*/, const channel& /*row*/, int /*mixerline*/) {}
void Engine::setSampleRate(int /*rateIndex*/) {}
void Engine::setDefaultFolder(const std::string& /*folder*/) {}
void Engine::setAgc(bool /*on*/) {}
void Engine::setOptions(const config& /*next*/) {}

void Engine::shutdown() {
    if (closed_) return;
    closed_ = true;
    unfinished_.reset();
    // Close.
    post_->stopCleanup();
    for (int i = 0; i < cfg.chcount && i < kMaxChannels; ++i) {
        channel& row = cfg.channels[i];
        if (row.card >= 0 && row.card < captures_.cardcount())
            row.volume = captures_.getvolume(captures_.capture(row.card), row.chnum);
    }
    try {
        saveconfig(cfg);
    } catch (const std::exception& e) {
        showNotice({"Could not save settings", e.what(), NoticeKind::Error});
    }
    post_->doNotStart();
    // No audio arrives once the devices are closed; only then are the channels
    // freed, which finishes every open recording.
    captures_.closesoundcards();
    if (scheduler_) scheduler_->save();
    scheduler_.reset();
    // Destroy.
    view_->channelsClosing();
    channellist.clear();
    dispatcher().processMessages();
    finishPendingDescriptors();
    post_->destroyQueue();
    logevent("KORD Closed.");
    dispatcher().processMessages();
    storeStatusLog(cfg.logpath);
}

}  // namespace kord
