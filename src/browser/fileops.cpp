#include "browser/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/folderfd.h"
#include "platform/namedlock.h"
#include "platform/paths.h"
#include "platform/safepath.h"
#include "recording/inuse.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"
#include "recording/protectedlist.h"

namespace kord {

namespace {

// What becomes of one file of a recording: the trash when it takes it, else
// deletion. Returns 0 or the system's error number.
int dispose(int dir, const std::string& name, const std::string& path, const Trash* trash, Removal& how) {
    if (trash && trash->available()) {
        std::string why;
        if (trash->put(dir, name, path, why) == Trash::Result::Moved) {
            how.trashed.push_back(path);
            return 0;
        }
        if (how.notTrashed.empty()) how.notTrashed = why;
    } else if (trash && how.notTrashed.empty()) {
        how.notTrashed = trash->why();
    }
    if (unlinkat(dir, name.c_str(), 0) != 0) return errno;
    how.deleted.push_back(path);
    return 0;
}

}  // namespace

DeleteOutcome deleteRecording(const TKORD& r, const std::string& datapath,
                              const std::vector<std::string>& folders, std::string& reason,
                              const Trash* trash, Removal* how) {
    reason.clear();
    Removal ignored;
    Removal& done = how ? *how : ignored;
    RecordingClaim claim(r.descpath, RecordingClaim::Mode::Try);
    if (!claim.held()) {
        reason = "in use by the converter";
        return DeleteOutcome::Busy;
    }
    struct stat st {};
    if (lstat(r.descpath.c_str(), &st) != 0 && errno == ENOENT) return DeleteOutcome::Deleted;
    // Protected since the row was made (from the command line, say): kept.
    // The mark is read and the files deleted under the list's lock, so a
    // protection given meanwhile comes first or finds the recording gone.
    ProtectedListLock marksLock;
    ProtectedList marks(datapath);
    if (!marksLock.held() || !marks.load(reason)) {
        reason = "the list of protected recordings cannot be read" + (reason.empty() ? "" : ": " + reason);
        return DeleteOutcome::Kept;
    }
    if (marks.contains(r.descpath)) {
        reason = "protected";
        return DeleteOutcome::Kept;
    }
    // The row may be old: the descriptor as it is now decides.
    KORDdata d{};
    if (!readStoredDescriptor(r.descpath, datapath, d, reason)) {
        if (reason.empty()) reason = "the descriptor cannot be read";
        return DeleteOutcome::Kept;
    }
    if (d.status != kStatusFinal && d.status != kStatusFailed) {
        reason = "no longer finished";
        return DeleteOutcome::Kept;
    }
    const std::string audio = filePath(d);
    if (!audio.empty()) {
        // Under the descriptor's lock, as every change to a recording is.
        NamedLock lock(fileNameOf(r.descpath));
        const auto act = [&](int dir, const std::string& name) {
            return dispose(dir, name, audio, trash, done);
        };
        if (actOnFileInside(audio, folders, reason, act) == Placement::Refused) {
            logRefusal(audio, reason + " (named by " + r.descpath + ")");
            return DeleteOutcome::Kept;
        }
    }
    reason.clear();
    NamedLock lock(fileNameOf(r.descpath));
    const auto act = [&](int dir, const std::string& name) {
        return dispose(dir, name, r.descpath, trash, done);
    };
    if (actOnFileInside(r.descpath, {datapath}, reason, act) == Placement::Refused) {
        reason = "the descriptor cannot be deleted: " + reason;
        return DeleteOutcome::Kept;
    }
    reason.clear();
    return DeleteOutcome::Deleted;
}

namespace {

bool copyAll(int in, int out, std::string& error) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = std::strerror(errno);
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

std::string saveCopy(const TKORD& r, const std::string& target, const std::vector<std::string>& folders,
                     std::string& error) {
    error.clear();
    std::string reason;
    switch (placeFile(r.audiopath, folders, reason)) {
        case Placement::Inside:
            break;
        case Placement::Missing:
            error = "The audio file is missing: " + r.audiopath;
            return "";
        case Placement::Refused:
            logRefusal(r.audiopath, reason + " (named by " + r.descpath + ")");
            error = "Refused " + r.audiopath + ": " + reason;
            return "";
    }
    // The audio file's own extension: what the bytes are, whatever the
    // descriptor's target format says.
    std::string ext = extensionOf(r.audiopath);
    if (ext.empty()) ext = formatExtension(r.format);
    const std::string dest = withExtension(target, ext);
    struct stat s1 {
    }, s2{};
    if (stat(r.audiopath.c_str(), &s1) == 0 && stat(dest.c_str(), &s2) == 0 && s1.st_dev == s2.st_dev &&
        s1.st_ino == s2.st_ino) {
        error = "The copy would replace the recording itself";
        return "";
    }
    const int in = open(r.audiopath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        error = std::strerror(errno);
        return "";
    }
    // Written under a name of its own beside the destination and renamed into
    // place inside the destination folder's descriptor: the user chose the
    // folder, but a link standing at either name there is never written
    // through. The mode is what the umask leaves of 0666.
    int err = 0;
    UniqueFd dir = openUserFolder(folderOf(dest), false, err);
    UniqueFd out;
    std::string temp;
    std::random_device random;
    for (int attempt = 0; dir && attempt < 100 && !out; ++attempt) {
        temp = fileNameOf(dest) + ".part" + std::to_string(random() % 1000000);
        out = createExclusive(dir.get(), temp, 0666, err);
        if (!out && err != EEXIST) break;
    }
    if (!out) {
        error = std::strerror(err);
        close(in);
        return "";
    }
    bool ok = copyAll(in, out.get(), error);
    if (ok && fsync(out.get()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    close(in);
    if (ok) {
        if (const int e = renameOurs(dir.get(), temp, fileNameOf(dest), out.get()); e != 0) {
            error = std::strerror(e);
            ok = false;
        }
    }
    if (!ok) {
        removeIfOurs(dir.get(), temp, out.get());
        return "";
    }
    return dest;
}

}  // namespace kord
