#include "engine/engine.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "config/config.h"
#include "core/dailylog.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/notice.h"
#include "engine/cataloguefeed.h"
#include "engine/watch.h"
#include "platform/namedlock.h"
#include "platform/postqueue.h"
#include "recording/descriptorhandlers.h"
#include "recording/naming.h"
#include "recording/recovery.h"
#include "recording/wavwriter.h"
#include "scheduler/service.h"

namespace kord {

namespace {

// The engine's names among the subscribers of finished recordings.
constexpr const char* kPostSubscriber = "post-processing";
constexpr const char* kWatchSubscriber = "watch";
constexpr const char* kCatalogueSubscriber = "catalogue";

}  // namespace

void EngineView::autostartChannels(const std::vector<int>& channels) { engine->armTogether(channels); }

void EngineView::scheduledChannel(int i, bool start) {
    if (engine->channelAt(i).recording != start) start ? engine->arm(i) : engine->disarm(i);
}

Engine::Engine(CaptureModule& captures, EngineView* view, PostProcessing* post)
    : captures_(captures), view_(view ? view : &defaultView_), post_(post ? post : &defaultPost_) {
    view_->engine = this;
    channellist.reserve(kMaxChannels);
    installDescriptorHandlers(dispatcher(), nullptr);
    watch_ = std::make_unique<RecorderWatch>(alarms_);
    // Every finished recording reaches post-processing (the queue, the
    // cleanup) and the watch from the one place that decided how it ended.
    finishedRecordings().subscribe(kPostSubscriber,
                                   [this](const RecordingFinished& e) { post_->finished(e); });
    finishedRecordings().subscribe(kWatchSubscriber,
                                   [this](const RecordingFinished& e) { watch_->finished(e); });
    alarms_.addListener([this](const AlarmEvent& e) {
        view_->alarm(e, channelOfAlarm(e));
        // Both only queue: a command that hangs or a webhook that does not
        // answer never holds up the main thread.
        alarmCommand_.deliver(e);
        webhook_.deliver(e);
    });
    post_->converted = [this](const std::string& audio, bool ok, const std::string& why) {
        watch_->converted(audio, ok, why);
    };
}

int Engine::channelOfAlarm(const AlarmEvent& e) const {
    if (e.kind != AlarmKind::Silence && e.kind != AlarmKind::Clipping && e.kind != AlarmKind::NotWriting)
        return -1;
    for (size_t i = 0; i < channellist.size(); ++i)
        if (channellist[i]->chname == e.subject) return static_cast<int>(i);
    return -1;
}

void Engine::publishTo(SnapshotBox* box, const std::string& program) { watch_->publishTo(box, program); }

Engine::~Engine() {
    if (started_ && !closed_) shutdown();
    stopCatalogue();
    post_->converted = nullptr;
    finishedRecordings().subscribe(kPostSubscriber, nullptr);
    finishedRecordings().subscribe(kWatchSubscriber, nullptr);
}

void Engine::startup() {
    started_ = true;
    logevent("KORD System Initialization...");
    config loaded;
    loadconfig(loaded);
    changeCfg([&](config& c) { c = loaded; });
    alarmCommand_.setCommand(cfg.alarms.command);
    webhook_.setUrl(cfg.alarms.webhook);
    dailyLogFile().open(cfg.logpath);
    setLockFolder(cfg.basepath + "locks");
    startCatalogue();
    // Recordings a killed run left open, listed before this run adds its own.
    RecoveryPlan unfinished = planRecovery(cfg);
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
        std::vector<int> all(static_cast<size_t>(channelCount()));
        for (int i = 0; i < channelCount(); ++i) all[static_cast<size_t>(i)] = i;
        try {
            view_->autostartChannels(all);
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
        }
    }
    post_->loadTasks();
    // Finished off the main thread; they reach the queue after its saved
    // list is loaded.
    unfinished_ = std::make_unique<UnfinishedRecordings>(std::move(unfinished));
    startScheduler();
}

void Engine::startCatalogue() {
    if (cfg.catalogueConnection.empty() || catalogue_) return;
    catalogue_ = std::make_unique<CatalogueFeed>();
    catalogue_->start(cfg, [](const std::string& name) -> std::pair<std::string, int> {
        for (int i = 0; i < cfg.chcount && i < kMaxChannels; ++i) {
            const channel& row = cfg.channels[i];
            if (row.name != name) continue;
            return {row.cardname.empty() ? "card " + std::to_string(row.card) : row.cardname, row.chnum};
        }
        return {"", 0};
    });
    CatalogueFeed* feed = catalogue_.get();
    setRecordingStartedListener([feed](const std::string& d, const KORDdata& k) { feed->started(d, k); });
    finishedRecordings().subscribe(kCatalogueSubscriber, [feed](const RecordingFinished& e) { feed->finished(e); });
    post_->convertedRecording = [feed](const std::string& d, const std::string& audio) { feed->converted(d, audio); };
    setRecordingNewsListener([feed](const RecordingNews& n) { feed->news(n); });
}

void Engine::stopCatalogue() {
    if (!catalogue_) return;
    setRecordingNewsListener(nullptr);
    post_->convertedRecording = nullptr;
    finishedRecordings().subscribe(kCatalogueSubscriber, nullptr);
    setRecordingStartedListener(nullptr);
    catalogue_.reset();
}

void Engine::startScheduler() {
    scheduler_ = std::make_unique<SchedulerService>(SchedulerService::Driver{
        [this] { return channelCount(); }, [this](int i, bool start) { view_->scheduledChannel(i, start); },
        [] {
            std::vector<int32_t> ids;
            for (int i = 0; i < cfg.chcount && i < kMaxChannels; ++i) ids.push_back(cfg.channels[i].id);
            return ids;
        }});
    try {
        scheduler_->loadevents(cfg.basepath);
    } catch (const std::exception& e) {
        // An unreadable scheduler file costs its schedules, not the rest of
        // the start-up (the meters, the recording that already runs).
        logevent(std::string("Exception detected: ") + e.what());
    }
}

void Engine::buildChannels() {
    if (cfg.chcount > kMaxChannels) changeCfg([](config& c) { c.chcount = kMaxChannels; });
    logevent("Starting Channels...");
    reportSharedCardNames();
    // Every row gets its channel and panel, whether its card is here or not:
    // a card that is missing today (a server not started yet, a device
    // unplugged) must not cost the row, its place or its schedules.
    for (int i = 0; i < cfg.chcount; ++i) {
        const channel row = cfg.channels[i];
        std::unique_ptr<TChannel> ch;
        try {
            ch = std::make_unique<TChannel>(row.name, nullptr, row.chnum, row.stereo);
        } catch (const std::exception&) {
            logevent("Failed to create channel: " + row.name);
            throw std::runtime_error("Failed to create channel. Please restart the program");
        }
        ch->int_id = i;
        configure(*ch, row);
        // Said now, where the settings are read: once armed it could only
        // say that it does not record.
        if (const std::string problem = recordingPathProblem(row.name, row.folder, cfg.mask);
            !problem.empty())
            logevent(problem);
        TChannel& ref = *ch;
        channellist.push_back(std::move(ch));
        view_->channelCreated(i, ref);
        attach(i);
    }
    nextRetry_ = monoNow() + kCardRetry;
}

int Engine::findCard(const channel& row) const {
    auto present = [&](int c) { return c >= 0 && c < captures_.cardcount() && captures_.capture(c); };
    if (row.cardname.empty()) return present(row.card) ? row.card : -1;
    // By name; of two cards with one name, the one at the row's own number.
    int first = -1;
    for (int c = 0; c < captures_.cardcount(); ++c) {
        if (!present(c) || captures_.cardname(c) != row.cardname) continue;
        if (c == row.card) return c;
        if (first < 0) first = c;
    }
    return first;
}

void Engine::reportSharedCardNames() {
    std::map<std::string, std::vector<int>> byName;
    for (int c = 0; c < captures_.cardcount(); ++c)
        if (captures_.capture(c)) byName[captures_.cardname(c)].push_back(c);
    for (const auto& [name, cards] : byName) {
        if (cards.size() < 2) continue;
        std::string list;
        for (int c : cards) list += (list.empty() ? "" : ", ") + std::to_string(c);
        const std::string key = name + "\n" + list;
        if (!sharedNamesReported_.insert(key).second) continue;
        logevent("Cards " + list + " are all named \"" + name +
                 "\": a channel takes the one at its own card number, else card " + std::to_string(cards[0]));
    }
}

bool Engine::attach(int i) {
    TChannel& ch = channelAt(i);
    if (ch.owner) return true;
    channel row = cfg.channels[i];
    const int card = findCard(row);
    const std::string cardLabel = row.cardname.empty() ? "card " + std::to_string(row.card) : row.cardname;
    std::string why, line;
    if (card < 0) {
        why = "card missing: " + cardLabel;
        line = "Sound card not exist for channel: " + row.name;
    } else {
        row.card = card;
        if (row.chnum < 0 || row.chnum >= captures_.rowinputcount(row)) {
            why = "input missing: " + std::string(row.stereo ? "pair " : "input ") +
                  std::to_string(row.chnum + 1) + " of " + captures_.cardname(card);
            line = "Wrong recording mode for channel: " + row.name;
        }
    }
    if (!why.empty()) {
        // One line per row and cause; the retry that follows says nothing
        // until the cause changes or goes.
        if (why != ch.waitingFor) {
            ch.waitingFor = why;
            logevent(line + " (" + why + "); kept, it starts when that is here");
            mainQueue().post(Message{MessageId::DrawStatus, i, kStatusWaiting, {}, {}});
        }
        return false;
    }
    TCaptureDevice* device = captures_.capture(card);
    captures_.startcard(card);
    const bool waited = !ch.waitingFor.empty();
    const bool armed = ch.recording;
    ch.recording = false;
    ch.owner = device;
    ch.setformat(device->format());
    ch.waitingFor.clear();
    // Where the card is now, by number and by name, so that the next start
    // finds it the same way and stopunusedcards counts it as used.
    changeCfg([&](config& c) {
        c.channels[i].card = card;
        c.channels[i].cardname = captures_.cardname(card);
    });
    ch.connect(device);
    // The device keeps the volume it has: the row takes it from there.
    captures_.readvolume(device, row.chnum, cfg.channels[i].volume);
    captures_.selectmixerline(device, cfg.mixerline[card]);
    if (waited) {
        logevent("Card " + captures_.cardname(card) + " is here: channel " + row.name + " starts");
        mainQueue().post(Message{MessageId::DrawStatus, i, kStatusIdle, {}, {}});
    }
    // Armed while it waited (by hand, auto-start or the scheduler): it
    // records now, as it would have from the start.
    if (armed) {
        try {
            ch.startrecording();
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
        }
    }
    if (waited) view_->channelChanged(i, ch);
    return true;
}

void Engine::tick() {
    if (!started_ || closed_) return;
    if (monoNow() >= nextWatch_) {
        nextWatch_ = monoNow() + std::chrono::seconds(1);
        // Settings changed in the dialog apply to the next alarm.
        alarmCommand_.setCommand(cfg.alarms.command);
        webhook_.setUrl(cfg.alarms.webhook);
        watch_->tick(channellist, captures_, post_->queueLength(),
                     catalogue_ ? static_cast<int64_t>(catalogue_->backlog()) : -1);
        if (catalogue_) catalogue_->checkMarks();
    }
    if (monoNow() < nextRetry_) return;
    nextRetry_ = monoNow() + kCardRetry;
    // Cards named by a waiting row are tried again (a driver whose server was
    // not running, a device plugged in); a card that is back may also have
    // the inputs a row waits for.
    std::set<std::string> tried;
    bool any = false;
    for (int i = 0; i < channelCount(); ++i) {
        if (channelAt(i).owner) continue;
        any = true;
        const channel& row = cfg.channels[i];
        if (findCard(row) < 0 && !row.cardname.empty() && tried.insert(row.cardname).second)
            captures_.retrycard(row.cardname);
    }
    if (!any) return;
    reportSharedCardNames();
    bool attached = false;
    for (int i = 0; i < channelCount(); ++i) {
        if (channelAt(i).owner) continue;
        try {
            attached |= attach(i);
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
        }
    }
    if (attached) view_->arrangeChannels();
}

void Engine::arm(int i) { channelAt(i).startrecording(); }

void Engine::disarm(int i) { channelAt(i).stoprecording(); }

void Engine::armAll() {
    std::vector<int> all(static_cast<size_t>(channelCount()));
    for (int i = 0; i < channelCount(); ++i) all[static_cast<size_t>(i)] = i;
    armTogether(all);
}

void Engine::disarmAll() {
    for (int i = 0; i < channelCount(); ++i)
        if (channelAt(i).recording) disarm(i);
}

// ---- changing a running recorder -------------------------------------------

namespace {

// The channel-list locks of several devices at once, each taken once and in
// one order (by address), so that no two sets can ever be taken crosswise.
// Only the main thread holds more than one; a storage thread takes its own.
class ListLocks {
public:
    explicit ListLocks(std::vector<TCaptureDevice*> devices) {
        std::erase(devices, nullptr);
        std::sort(devices.begin(), devices.end(), std::less<>());
        devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
        for (TCaptureDevice* d : devices) locks_.emplace_back(d->listLock());
    }

private:
    std::vector<std::unique_lock<std::recursive_mutex>> locks_;
};

}  // namespace

std::vector<std::string> Engine::armTogether(const std::vector<int>& channels) {
    std::vector<TChannel*> arming;
    std::vector<TCaptureDevice*> devices;
    for (int i : channels) {
        if (i < 0 || i >= channelCount() || channelAt(i).recording) continue;
        arming.push_back(&channelAt(i));
        devices.push_back(channelAt(i).owner);
    }
    std::sort(devices.begin(), devices.end(), std::less<>());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    // What each card captured before the arming is in none of the
    // recordings; its storage thread then waits on the lock until every
    // channel is armed, so they all begin with the same block.
    for (TCaptureDevice* d : devices)
        if (d) d->deliverCaptured();
    std::vector<std::string> errors;
    ListLocks locks(devices);
    for (TChannel* ch : arming) {
        // One channel that cannot start must not keep the others from recording.
        try {
            ch->startrecording(false);
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
            errors.emplace_back(e.what());
        }
    }
    return errors;
}

void Engine::configure(TChannel& ch, const channel& row) {
    ch.mypath = row.folder;
    ch.voxmode = row.mode;
    ch.setvoxlevel(row.voxlevel);
    ch.setvoxtimer(row.voxtime);
    ch.deltime = row.deltime;
    ch.setpreroll(row.preroll);  // after the mode: a manual channel keeps none
}

TCaptureDevice* Engine::deviceFor(const channel& row) {
    TCaptureDevice* device =
        row.card >= 0 && row.card < captures_.cardcount() ? captures_.capture(row.card) : nullptr;
    if (!device) throw std::runtime_error("Sound card not exist for channel: " + row.name);
    if (row.chnum < 0 || row.chnum >= captures_.rowinputcount(row))
        throw std::runtime_error("Wrong recording mode for channel: " + row.name);
    return device;
}

void Engine::stopForChange(TChannel& ch) {
    if (!ch.recording) return;
    // A recording that cannot be finished cleanly (a full disk, say) is
    // reported; the change the user asked for still happens.
    try {
        ch.stoprecording();
    } catch (const std::exception& e) {
        logevent(std::string("Exception detected: ") + e.what());
    }
}

int Engine::addChannel(const channel& row, int mixerline) {
    const int n = channelCount();
    if (n >= kMaxChannels || cfg.chcount >= kMaxChannels) return -1;
    // Rows without a live channel (a start-up that ended early) keep their
    // places; a new row never takes one of them.
    if (cfg.chcount != n) throw std::runtime_error("Failed to create channel. Please restart the program");
    TCaptureDevice* device = deviceFor(row);
    captures_.startcard(row.card);
    auto ch = std::make_unique<TChannel>(row.name, device, row.chnum, row.stereo);
    ch->int_id = n;
    configure(*ch, row);
    // The row goes in first, so that the folder is among the recording
    // folders before the channel can write a file there.
    changeCfg([&](config& c) {
        c.channels[n] = row;
        c.channels[n].id = 0;  // a new row: a new identity
        c.channels[n].cardname = captures_.cardname(row.card);
        c.mixerline[row.card] = mixerline;
        c.chcount = n + 1;
        assignChannelIds(c);
    });
    TChannel& ref = *ch;
    channellist.push_back(std::move(ch));
    ref.connect(device);
    captures_.setvolume(device, row.chnum, row.volume);
    captures_.selectmixerline(device, mixerline);
    view_->channelCreated(n, ref);
    view_->arrangeChannels();
    return n;
}

void Engine::removeChannel(int n) {
    if (n < 0 || n >= channelCount()) throw std::out_of_range("No channel " + std::to_string(n));
    TChannel& gone = channelAt(n);
    stopForChange(gone);
    gone.disconnect();
    // The later channels take their new numbers while none of them can post a
    // status: their devices' channel lists are held. A status already posted
    // under an old number is taken out of the queue meanwhile and corrected
    // (or, for the removed channel, dropped); it is handled after the panel
    // list has moved, so that it reaches the panel it was meant for.
    std::vector<Message> held;
    {
        std::vector<TCaptureDevice*> devices;
        for (int i = n + 1; i < channelCount(); ++i) devices.push_back(channelAt(i).owner);
        ListLocks locks(std::move(devices));
        Message m;
        while (mainQueue().take(m)) {
            if (m.id == MessageId::DrawStatus && m.target == n) continue;
            if (m.id == MessageId::DrawStatus && m.target > n) m.target--;
            held.push_back(std::move(m));
        }
        for (int i = n + 1; i < channelCount(); ++i) channelAt(i).int_id = i - 1;
    }
    changeCfg([&](config& c) {
        for (int i = n; i + 1 < c.chcount; ++i) c.channels[i] = c.channels[i + 1];
        if (n < c.chcount) c.chcount--;
    });
    // After the rows moved: the scheduler saves its file with the identities
    // of the rows as they are now.
    if (scheduler_) scheduler_->delchannel(n);
    std::unique_ptr<TChannel> freed = std::move(channellist[static_cast<size_t>(n)]);
    channellist.erase(channellist.begin() + n);
    // The panel goes before the channel it shows.
    view_->channelRemoved(n);
    freed.reset();
    for (Message& m : held) dispatcher().handle(m);
    captures_.stopunusedcards();
    view_->arrangeChannels();
}

void Engine::changeChannel(int n, const channel& row, int mixerline) {
    if (n < 0 || n >= channelCount()) throw std::out_of_range("No channel " + std::to_string(n));
    if (!row.cardname.empty() && findCard(row) < 0) {
        // Its card is still missing: the row takes the change and goes on
        // waiting for that card, never for whatever card has its number now.
        changeWaiting(n, row);
        return;
    }
    TCaptureDevice* device = deviceFor(row);
    captures_.startcard(row.card);
    TChannel& ch = channelAt(n);
    stopForChange(ch);
    // Detached, nothing but this thread uses the channel until it is
    // attached again below.
    ch.disconnect();
    ch.chname = row.name;
    ch.owner = device;
    ch.stereo = row.stereo;
    ch.leftright = row.chnum;
    ch.setformat(device->format());
    ch.waitingFor.clear();
    configure(ch, row);
    changeCfg([&](config& c) {
        const int32_t id = c.channels[n].id;  // the same row, whatever the dialog held
        c.channels[n] = row;
        c.channels[n].id = id;
        c.channels[n].cardname = captures_.cardname(row.card);
        c.mixerline[row.card] = mixerline;
    });
    ch.connect(device);
    captures_.setvolume(device, row.chnum, row.volume);
    captures_.selectmixerline(device, mixerline);
    captures_.stopunusedcards();
    view_->channelChanged(n, ch);
}

void Engine::changeWaiting(int n, const channel& row) {
    TChannel& ch = channelAt(n);
    stopForChange(ch);
    ch.chname = row.name;
    ch.stereo = row.stereo;
    ch.leftright = row.chnum;
    configure(ch, row);
    changeCfg([&](config& c) {
        const int32_t id = c.channels[n].id;
        c.channels[n] = row;
        c.channels[n].id = id;
    });
    view_->channelChanged(n, ch);
}

void Engine::setSampleRate(int rateIndex) {
    if (rateIndex < 0 || rateIndex >= static_cast<int>(ratetable.size()))
        throw std::out_of_range("No sample rate " + std::to_string(rateIndex));
    const int rate = ratetable[static_cast<size_t>(rateIndex)];
    // Index 0 is the highest bit rate of every rate's list.
    changeCfg([&](config& c) {
        pcmformat(rate, 1, 16, c.format);
        c.mp3.mp3mode = 0;
        c.mp3.bitrate = 0;
        c.samplerate = rateIndex;
    });
    for (int card = 0; card < captures_.cardcount(); ++card) {
        if (!captures_.capture(card)) continue;
        // One card that cannot follow must not keep the others at the old rate.
        try {
            captures_.setrate(card, rate);
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
        }
    }
    // Setting the rate starts a card; those no channel uses stop again.
    captures_.stopunusedcards();
}

void Engine::setDefaultFolder(const std::string& folder) {
    const std::string old = cfg.outpath;
    changeCfg([&](config& c) {
        c.outpath = folder;
        for (int i = 0; i < c.chcount && i < kMaxChannels; ++i)
            if (c.channels[i].folder == old) c.channels[i].folder = folder;
    });
    for (int i = 0; i < channelCount(); ++i) {
        TChannel& ch = channelAt(i);
        if (ch.mypath != old) continue;
        // Under the channel's lock: the storage thread reads the folder when
        // it opens a file. The file being written stays in the old folder;
        // the next one (after the split) is made in the new one.
        std::unique_lock<std::recursive_mutex> lock;
        if (ch.owner) lock = std::unique_lock(ch.owner->listLock());
        ch.mypath = folder;
        if (ch.writer) ch.writer->setFolder(folder);
    }
}

void Engine::setAgc(bool on) {
    changeCfg([&](config& c) { c.agc = on; });
    captures_.setagc(on);
}

void Engine::setOptions(const config& next) {
    changeCfg([&](config& c) {
        c.splitinterval = next.splitinterval;
        c.timealign = next.timealign;
        c.overlap = next.overlap;
        c.codec = next.codec;
        c.format = next.format;
        c.mp3 = next.mp3;
        c.flacopus = next.flacopus;
        c.mask = next.mask;
        c.normalize = next.normalize;
        c.cleanupdays = next.cleanupdays;
        c.cleanupminfreemb = next.cleanupminfreemb;
        c.cleanupmaxgb = next.cleanupmaxgb;
        c.columns = next.columns;
        c.autostart = next.autostart;
        c.stayontop = next.stayontop;
        c.alarms = next.alarms;
        // The fleet's catalogue: kept and saved with the other options.
        c.catalogueConnection = next.catalogueConnection;
        c.catalogueRecorder = next.catalogueRecorder;
    });
}

void Engine::shutdown() {
    if (closed_) return;
    closed_ = true;
    unfinished_.reset();
    // Close.
    post_->stopCleanup();
    // A row waiting for its card keeps the volume it had.
    for (int i = 0; i < cfg.chcount && i < kMaxChannels && i < channelCount(); ++i) {
        channel& row = cfg.channels[i];
        if (TCaptureDevice* d = channelAt(i).owner) captures_.readvolume(d, row.chnum, row.volume);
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
    // Freeing a channel finishes its open recording: say so, as a stop does.
    // The cards are gone (a channel's owner with them) and no thread but this
    // one touches a channel any more, so its writer is asked directly.
    std::vector<std::string> finished;
    for (auto& ch : channellist)
        if (ch->writer && ch->writer->recordnow) finished.push_back(ch->chname);
    channellist.clear();
    for (const std::string& name : finished) logevent("Record complete: " + name);
    dispatcher().processMessages();
    finishPendingDescriptors();
    post_->destroyQueue();
    stopCatalogue();
    logevent("KORD Closed.");
    dispatcher().processMessages();
    storeStatusLog(cfg.logpath);
}

}  // namespace kord
