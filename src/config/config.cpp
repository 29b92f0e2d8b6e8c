/*
 * Holds the global configuration and the edition, fills in defaults, gives channel rows unique
 * identities and hands worker threads consistent copies. One mutex guards those copies. cfgOptions
 * and cfgSnapshot read under it, and changeCfg writes under it through lockCfg and unlockCfg.
 * unlockCfg advances an atomic generation before releasing, so a worker can compare cfgGeneration
 * with the number it took to see whether its copy is stale.
 */
#include "config/config.h"

#include <algorithm>
#include <set>
#include <atomic>
#include <mutex>

#include "platform/paths.h"

namespace kord {

config cfg;
int panelWidth = 230;
int statusLogHeight = 100;

namespace {
Edition currentEdition = Edition::Asio;
std::mutex snapshotMutex;
// Advanced only in unlockCfg, while the mutex is still held.
std::atomic<uint64_t> generation{0};

CfgOptions optionsOf(const config& c) {
    CfgOptions o;
    o.mask = c.mask;
    o.datapath = c.datapath;
    o.format = c.format;
    o.splitinterval = c.splitinterval;
    o.timealign = c.timealign;
    o.overlap = c.overlap;
    o.bwf = c.bwf;
    o.codec = c.codec;
    o.mp3 = c.mp3;
    o.flacopus = c.flacopus;
    o.normalize = c.normalize;
    o.cleanupdays = c.cleanupdays;
    o.cleanupminfreemb = c.cleanupminfreemb;
    o.cleanupmaxgb = c.cleanupmaxgb;
    o.samplerate = c.samplerate;
    return o;
}
}  // namespace

void setEdition(Edition e) { currentEdition = e; }
Edition edition() { return currentEdition; }
std::string settingsFileName() { return currentEdition == Edition::Asio ? "config.xml" : "configds.xml"; }

void defaultconfig(config& c) {
    // outpath must be set before the channel loop below copies it into every row's folder. An
    // empty basepath leaves both empty.
    c.outpath = c.basepath.empty() ? std::string() : c.basepath + "Recordings";
    c.password.clear();
    c.mixerline.fill(0);
    // Index 5 is 44100 Hz in ratetable.
    c.samplerate = 5;
    pcmformat(ratetable[c.samplerate], 1, 16, c.format);
    c.showlog = true;
    c.chcount = 1;
    c.columns = 1;
    c.protectsettings = c.protectbrowser = c.protectexit = false;
    c.agc = false;
    c.splitinterval = 4;
    c.timealign = false;
    c.cleanupdays = 100;
    c.cleanupminfreemb = 0;
    c.cleanupmaxgb = 0;
    c.autostart = false;
    c.toolbar = true;
    c.stayontop = false;
    c.mask = "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%";
    c.playcard = 0;
    c.playvolume = -3000;
    c.editor = "xdg-open";
    c.codec = Codec::Wav;
    c.mp3 = opt{};
    c.flacopus = flacopusopt{};
    c.overlap = 0;
    c.bwf = false;
    c.normalize = false;
    defaultUpdateSettings(c);
    for (int i = 0; i < kMaxChannels; ++i) {
        channel& ch = c.channels[i];
        ch = channel{};
        ch.id = i + 1;
        ch.name = "Channel" + std::to_string(i);
        ch.folder = c.outpath;
    }
}

void assignChannelIds(config& c) {
    // Identities from a file stay far below the type's end, so the next free
    // one can never wrap.
    constexpr int32_t kLargest = 1 << 30;
    // Only the first chcount rows are touched. Example: with ids 3, 3 and 0, next starts at 4. The
    // first 3 is kept, the second becomes 4 and the 0 becomes 5.
    const int rows = std::clamp(c.chcount, 0, kMaxChannels);
    std::set<int32_t> taken;
    int32_t next = 1;
    for (int i = 0; i < rows; ++i)
        if (c.channels[i].id > 0 && c.channels[i].id <= kLargest) next = std::max(next, c.channels[i].id + 1);
    for (int i = 0; i < rows; ++i) {
        int32_t& id = c.channels[i].id;
        if (id <= 0 || id > kLargest || !taken.insert(id).second) {
            id = next++;
            taken.insert(id);
        }
    }
}

void defaultUpdateSettings(config& c) {
    // No update server is built in: the update check and the error reports
    // stay off until whoever runs the recorder names a server of their own.
    c.updatehost.clear();
    c.versionfile.clear();
    c.sitename.clear();
    c.downloadpage.clear();
    c.productid = 0;
    c.updatecafile.clear();
    c.sendreports = false;
    c.checkupdates = false;
    c.alarms = alarmsettings{};
    c.metricslisten.clear();
}

std::vector<std::string> recordingFolders(const config& c) {
    std::vector<std::string> folders;
    auto add = [&](const std::string& f) {
        // Folders are compared after toNativePath, so two spellings of one folder count once.
        // Empty ones are skipped, and the output folder comes first.
        std::string n = toNativePath(f);
        if (!n.empty() && std::find(folders.begin(), folders.end(), n) == folders.end()) folders.push_back(n);
    };
    add(c.outpath);
    for (int i = 0; i < std::clamp(c.chcount, 0, kMaxChannels); ++i) add(c.channels[i].folder);
    return folders;
}

CfgOptions cfgOptions(uint64_t* gen) {
    std::lock_guard g(snapshotMutex);
    // A relaxed load is enough here, because the generation only changes under the mutex this
    // function holds.
    if (gen) *gen = generation.load(std::memory_order_relaxed);
    return optionsOf(cfg);
}

CfgSnapshot cfgSnapshot() {
    std::lock_guard g(snapshotMutex);
    CfgSnapshot s;
    static_cast<CfgOptions&>(s) = optionsOf(cfg);
    s.folders = recordingFolders(cfg);
    return s;
}

uint64_t cfgGeneration() { return generation.load(std::memory_order_acquire); }

namespace detail {
void lockCfg() { snapshotMutex.lock(); }
void unlockCfg() {
    // The generation advances before the unlock, so any copy taken later under the lock sees the
    // new number together with the new state.
    generation.fetch_add(1, std::memory_order_release);
    snapshotMutex.unlock();
}
}  // namespace detail

void setCfgMask(const std::string& mask) {
    changeCfg([&](config& c) { c.mask = mask; });
}

void setCfgFormat(const fWaveFormat& f) {
    changeCfg([&](config& c) { c.format = f; });
}

}  // namespace kord
