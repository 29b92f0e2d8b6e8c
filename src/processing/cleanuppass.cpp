#include "processing/cleanuppass.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/safepath.h"
#include "processing/mainthread.h"
#include "recording/inuse.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"
#include "recording/recordingnews.h"

namespace kord {

namespace {

bool hasKordExtension(const std::string& name) {
    static const std::string ext = ".kord";
    return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

// The folder with every link resolved, "" when it cannot be.
std::string realFolder(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return "";
    std::string out = r;
    std::free(r);
    return out;
}

bool inside(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

uint64_t blocksOf(const struct stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512u; }

}  // namespace

CleanupPass::CleanupPass(CfgSnapshot settings, const FreeSpace& space, const std::atomic<bool>* terminated)
    : cfg_(std::move(settings)),
      space_(space),
      terminated_(terminated),
      spaceRules_(cfg_.cleanupminfreemb > 0 || cfg_.cleanupmaxgb > 0),
      protected_(cfg_.datapath) {}

bool CleanupPass::lowOnSpace(const CfgSnapshot& settings, const FreeSpace& space) {
    if (settings.cleanupminfreemb <= 0) return false;
    const uint64_t need = static_cast<uint64_t>(settings.cleanupminfreemb) * kMiB;
    for (const std::string& f : settings.folders)
        if (const auto free = space.available(f); free && *free < need) return true;
    return false;
}

int CleanupPass::run(bool ageRule) {
    ageRule_ = ageRule && cfg_.cleanupdays > 0;
    if (!ageRule_ && !spaceRules_) return 0;
    now_ = now();
    deleted_ = 0;
    std::string error;
    // Said once while it lasts, not at every pass of a disk short of room.
    static std::atomic<bool> toldUnknown{false};
    protectedKnown_ = protected_.load(error);
    if (!protectedKnown_) {
        // Which recordings the user wants kept is unknown: none is deleted.
        if (!toldUnknown.exchange(true)) logevent("Cleanup deletes nothing: " + error);
        return 0;
    }
    toldUnknown.store(false);
    if (spaceRules_) {
        for (const std::string& f : cfg_.folders) {
            Folder folder{f, realFolder(f), 0};
            struct stat st {};
            if (!folder.real.empty() && stat(folder.real.c_str(), &st) == 0)
                folder.device = st.st_dev;
            else
                folder.real.clear();
            folders_.push_back(folder);
        }
    }
    walk(cfg_.datapath);
    if (spaceRules_ && !(terminated_ && terminated_->load())) {
        // Oldest first; recordings that started together go in a fixed order.
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.started != b.started ? a.started < b.started : a.descpath < b.descpath;
        });
        if (cfg_.cleanupminfreemb > 0)
            for (const Folder& f : folders_)
                if (!f.real.empty() && !freeAfterWalk_.count(f.device))
                    if (const auto free = space_.available(f.real)) freeAfterWalk_[f.device] = *free;
        applySizeRule();
        applyRoomRule();
    }
    return deleted_;
}

void CleanupPass::walk(const std::string& at) {
    if (terminated_ && terminated_->load()) return;
    std::string folder = at;
    if (folder.empty() || folder.back() != '/') folder += '/';
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (!(terminated_ && terminated_->load())) {
        dirent* e = readdir(dir);
        if (!e) break;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + name;
        struct stat st {};
        // Links are not followed: a linked folder could lead back up the tree.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path);
        } else if (S_ISREG(st.st_mode) && hasKordExtension(name)) {
            try {
                visit(path);
            } catch (const std::exception& ex) {
                showException(ex.what());
            }
        }
    }
    closedir(dir);
}

void CleanupPass::visit(const std::string& descpath) {
    KORDdata d{};
    std::string reason;
    if (!readStoredDescriptor(descpath, cfg_.datapath, d, reason)) {
        // A cut or damaged record says nothing reliable about its age or its
        // audio: it is left as it is.
        if (!reason.empty()) logRefusal(descpath, reason);
        return;
    }
    // Only recordings that lie in the past age: a clock set back must not turn
    // every later recording into an old one.
    if (ageRule_ && d.started <= now_ && daysBetween(d.started, now_) > cfg_.cleanupdays) {
        if (remove(descpath, "older than " + std::to_string(cfg_.cleanupdays) + " days", false)) return;
    }
    if (!spaceRules_) return;
    Entry e;
    e.descpath = descpath;
    e.audiopath = filePath(d);
    e.started = d.started;
    e.finished = d.status == kStatusFinal || d.status == kStatusFailed;
    struct stat st {};
    if (!e.audiopath.empty() && lstat(e.audiopath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        e.blocks = blocksOf(st);
        e.size = static_cast<uint64_t>(st.st_size);
        e.device = st.st_dev;
        e.folder = folderOfAudio(e.audiopath);
    }
    struct stat ds {};
    if (lstat(descpath.c_str(), &ds) == 0 && ds.st_dev == e.device) e.blocks += blocksOf(ds);
    // A recording whose audio lies in no recording folder takes no room the
    // rules look after, and is never deleted by them.
    if (e.folder >= 0) entries_.push_back(std::move(e));
}

int CleanupPass::folderOfAudio(const std::string& audio) {
    const std::string parent = folderOf(audio);
    for (const auto& [known, index] : audioFolders_)
        if (known == parent) return index;
    const std::string real = realFolder(parent);
    int best = -1;
    for (size_t i = 0; i < folders_.size(); ++i) {
        if (!inside(real, folders_[i].real)) continue;
        if (best < 0 || folders_[i].real.size() > folders_[static_cast<size_t>(best)].real.size())
            best = static_cast<int>(i);
    }
    // Few folders hold all recordings: the answers are kept for the pass.
    if (audioFolders_.size() < 4096) audioFolders_.emplace_back(parent, best);
    return best;
}

void CleanupPass::applySizeRule() {
    if (cfg_.cleanupmaxgb <= 0) return;
    const uint64_t limit = static_cast<uint64_t>(cfg_.cleanupmaxgb) * kGiB;
    for (size_t f = 0; f < folders_.size(); ++f) {
        uint64_t used = 0;
        for (const Entry& e : entries_)
            if (!e.gone && e.folder == static_cast<int>(f)) used += e.size;
        if (used <= limit) continue;
        const std::string rule =
            "recording folder " + folders_[f].path + " above " + std::to_string(cfg_.cleanupmaxgb) + " GB";
        for (Entry& e : entries_) {
            if (used <= limit || (terminated_ && terminated_->load())) break;
            if (e.gone || e.folder != static_cast<int>(f) || !e.finished) continue;
            if (remove(e.descpath, rule, true)) {
                e.gone = true;
                used -= std::min(used, e.size);
            }
        }
    }
}

void CleanupPass::applyRoomRule() {
    if (cfg_.cleanupminfreemb <= 0) return;
    const uint64_t need = static_cast<uint64_t>(cfg_.cleanupminfreemb) * kMiB;
    for (const auto& [fs, room] : freeAfterWalk_) {
        const dev_t device = fs;
        if (room >= need) continue;
        // The size rule may have freed some of it already.
        uint64_t freed = 0;
        for (const Entry& e : entries_)
            if (e.gone && e.device == device) freed += e.blocks;
        const Folder& folder = *std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) {
            return !f.real.empty() && f.device == device;
        });
        const std::string rule =
            "free space below " + std::to_string(cfg_.cleanupminfreemb) + " MB on " + folder.path;
        for (Entry& e : entries_) {
            if (room + freed >= need || (terminated_ && terminated_->load())) break;
            if (e.gone || e.device != device || !e.finished) continue;
            if (remove(e.descpath, rule, true)) {
                e.gone = true;
                freed += e.blocks;
            }
        }
    }
}

bool CleanupPass::remove(const std::string& descpath, const std::string& rule, bool onlyFinished) {
    // The converter may have started on it since the walk: it is left alone.
    RecordingClaim claim(descpath, RecordingClaim::Mode::Try);
    if (!claim.held()) return false;
    // The mark is checked and the files deleted under the list's lock, so a
    // --protect given meanwhile either comes first (and keeps the recording)
    // or finds it gone.
    ProtectedListLock lock;
    std::string error;
    if (!lock.held() || !protected_.refresh(error) || protected_.contains(descpath)) return false;
    // The record as it is now decides (it may have changed since the walk).
    KORDdata d{};
    if (!readStoredDescriptor(descpath, cfg_.datapath, d, error)) return false;
    if (onlyFinished && d.status != kStatusFinal && d.status != kStatusFailed) return false;
    // The audio goes first: should the machine stop between the two, the
    // descriptor is still there for the next pass to find. Only a file inside
    // the recording folders is deleted; a descriptor naming anything else is
    // kept, so the refusal can be looked into.
    const std::string audio = filePath(d);
    Placement audioWas = Placement::Missing;
    if (!audio.empty()) {
        audioWas = removeFileInside(audio, cfg_.folders, error);
        if (audioWas == Placement::Refused) {
            logRefusal(audio, error + " (named by " + descpath + ")");
            return false;
        }
    }
    deletekordfile(descpath);
    tellRecordingNews({RecordingNews::Deleted, descpath});
    ++deleted_;
    if (audioWas == Placement::Inside)
        logevent("Deleted " + audio + " (" + rule + ")");
    else
        logevent("Deleted " + descpath + ", its audio already gone (" + rule + ")");
    return true;
}

}  // namespace kord
