#include "browser/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "browser/textfold.h"
#include "platform/folderfd.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"
#include "recording/protectedlist.h"

namespace kord {

namespace {

bool isDescriptorName(const char* name) {
    const size_t n = std::strlen(name);
    return n > 5 && std::strcmp(name + n - 5, ".kord") == 0;
}

// The audio folders' listings, each read once: whether a recording's audio is
// there is then asked of the listing instead of the file system, one look-up
// in place of a walk down its path per descriptor.
class AudioFolders {
public:
    // "" when `path` is a regular file, else why not.
    const char* problem(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (path.empty()) return "Audio missing";
        if (slash != std::string::npos && slash > 0) {
            auto [it, added] = folders_.try_emplace(path.substr(0, slash));
            if (added) it->second.listed = list(it->first, it->second.types);
            if (it->second.listed) {
                auto entry = it->second.types.find(path.substr(slash + 1));
                if (entry == it->second.types.end()) return "Audio missing";
                if (entry->second == DT_REG) return "";
                if (entry->second != DT_UNKNOWN) return "Not a file";
            }
        }
        // Not listed (a folder that cannot be read, a relative name) or of a
        // type the listing does not say: the file system is asked.
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return "Audio missing";
        return S_ISREG(st.st_mode) ? "" : "Not a file";
    }

private:
    struct Folder {
        bool listed = false;
        std::unordered_map<std::string, unsigned char> types;
    };
    static bool list(const std::string& dir, std::unordered_map<std::string, unsigned char>& types) {
        DIR* d = opendir(dir.c_str());
        if (!d) return false;
        while (dirent* e = readdir(d)) types.emplace(e->d_name, e->d_type);
        closedir(d);
        return true;
    }
    std::unordered_map<std::string, Folder> folders_;
};

struct Walk {
    const ScanFilter& filter;
    const ProtectedList& marks;
    std::string foldedText;
    const std::atomic<bool>& abort;
    const std::function<void(long)>& progress;
    ScanResult result;
    long seen = 0;
    AudioFolders audio;

    void skip(const std::string& path, const std::string& reason) {
        logRefusal(path, reason);
        result.skipped.push_back({path, reason});
    }

    // The descriptor `name` in the open folder `dir` (`path` names it).
    void descriptor(int dir, const char* name, const std::string& path) {
        if (++seen % 1000 == 0 && progress) progress(seen);
        // Opened in its folder, never through a link, and only a file.
        int err = 0;
        struct stat st {};
        const UniqueFd fd = openForReading(dir, name, err, &st);
        if (!fd) {
            if (err != ENOENT && err != ELOOP && err != EEXIST) result.skipped.push_back({path, "cannot be read"});
            return;
        }
        // A cut or padded record is not a descriptor this recorder wrote.
        if (st.st_size != static_cast<off_t>(sizeof(KORDdata))) {
            skip(path, "size " + std::to_string(st.st_size) + " instead of " +
                           std::to_string(sizeof(KORDdata)) + " bytes");
            return;
        }
        KORDdata d{};
        if (!readkordfd(fd.get(), path, d, &st)) {
            result.skipped.push_back({path, "cannot be read"});
            return;
        }
        if (std::string why = descriptorRecordProblem(d); !why.empty()) {
            skip(path, why);
            return;
        }
        ++result.totalcount;
        TKORD r = recordFromDescriptor(path, d);
        if (!matchesFolded(r)) return;
        r.isProtected = marks.contains(path);
        if (const char* problem = audio.problem(r.audiopath); *problem) r.problem = problem;
        result.records.push_back(std::move(r));
    }

    bool matchesFolded(const TKORD& r) const {
        if (filter.text && r.channelKey.find(foldedText) == std::string::npos) return false;
        ScanFilter dateOnly = filter;
        dateOnly.text = false;
        return matchesFilter(r, dateOnly);
    }

    void folder(const std::string& dir) {
        if (abort.load()) return;
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (!abort.load()) {
            dirent* e = readdir(d);
            if (!e) break;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const std::string path = dir + "/" + e->d_name;
            // Links are not followed: one could lead out of the data folder
            // or back up the tree. The entry's type says what it is where the
            // file system tells; elsewhere it is asked.
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                folder(path);
            else if (type == DT_REG && isDescriptorName(e->d_name))
                descriptor(dirfd(d), e->d_name, path);
        }
        closedir(d);
    }
};

}  // namespace

bool matchesFilter(const TKORD& r, const ScanFilter& f) {
    if (f.text && r.channelKey.find(foldCase(f.filterstring)) == std::string::npos) return false;
    if (f.date) {
        // The recording overlaps the chosen days: it ends on or after the
        // first and starts on or before the last.
        if (std::floor(r.stopped) < std::floor(f.filterstart)) return false;
        if (std::floor(r.started) > std::floor(f.filterstop)) return false;
    }
    return true;
}

ScanResult scanDescriptors(const std::string& datapath, const ScanFilter& filter,
                           const std::atomic<bool>& abort, const std::function<void(long)>& progress) {
    // The marks as they are now; a list that cannot be read shows no row as
    // protected (the log says why), while a delete checks the list again.
    ProtectedList marks(datapath);
    if (std::string error; !marks.load(error)) logRefusal(protectedListPath(datapath), error);
    Walk w{filter, marks, foldCase(filter.filterstring), abort, progress, {}};
    std::string root = datapath;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    struct stat st {};
    if (!root.empty() && stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) w.folder(root);
    if (progress) progress(w.seen);
    w.result.aborted = abort.load();
    return std::move(w.result);
}

}  // namespace kord
