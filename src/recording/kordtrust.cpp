/*
 * Checks descriptors named by stored data before anything uses them. descriptorFileProblem looks
 * at the file's name, place and size, and descriptorRecordProblem at the fields read from it.
 * readStoredDescriptor runs the file check, the read and the record check in that order.
 * logRefusal keeps a process-wide set of refused paths behind a mutex.
 */
#include "recording/kordtrust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/eventlog.h"
#include "platform/safepath.h"
#include "recording/kordfile.h"

namespace kord {

namespace {

constexpr int32_t kWrittenVersion = 2;
// Enough for every refusal a damaged data folder can hold in one run; beyond
// it refusals are still logged, only no longer remembered.
constexpr size_t kRememberedRefusals = 100000;

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::string descriptorFileProblem(const std::string& path, const std::string& datapath) {
    if (!endsWith(path, ".kord")) return "not a descriptor (.kord) file";
    std::string reason;
    switch (placeFile(path, {datapath}, reason)) {
        case Placement::Inside:
            break;
        case Placement::Missing:
            // Nothing to read; the name must still belong to the data folder.
            if (path.compare(0, datapath.size() + 1, datapath + "/") != 0) return "outside the data folder";
            return "";
        case Placement::Refused:
            return reason == "outside the recording folders" ? "outside the data folder" : reason;
    }
    // lstat does not follow a link at the name, so the size checked is that of the entry itself;
    // when lstat fails, the size check is skipped.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_size != static_cast<off_t>(sizeof(KORDdata)))
        return "size " + std::to_string(st.st_size) + " instead of " + std::to_string(sizeof(KORDdata)) +
               " bytes";
    return "";
}

std::string descriptorRecordProblem(const KORDdata& d) {
    if (d.KORDdataversion != kWrittenVersion) return "unknown version " + std::to_string(d.KORDdataversion);
    // The doubles are copied out rather than read in place: in the packed record they sit at
    // offsets 4 and 12, which need not be aligned for a double.
    double started, stopped;
    std::memcpy(&started, reinterpret_cast<const uint8_t*>(&d) + offsetof(KORDdata, started), sizeof started);
    std::memcpy(&stopped, reinterpret_cast<const uint8_t*>(&d) + offsetof(KORDdata, stopped), sizeof stopped);
    if (!std::isfinite(started) || !std::isfinite(stopped)) return "dates are not numbers";
    if (d.status < kStatusRecording || d.status > kStatusFailed)
        return "unknown status " + std::to_string(d.status);
    return "";
}

bool readStoredDescriptor(const std::string& path, const std::string& datapath, KORDdata& d,
                          std::string& reason) {
    reason = descriptorFileProblem(path, datapath);
    if (!reason.empty()) return false;
    // Zeroed first because a short file fills only the first part of the record. A failed read
    // returns false with `reason` left empty.
    d = KORDdata{};
    if (!readkordfile(path, d)) return false;
    reason = descriptorRecordProblem(d);
    return reason.empty();
}

void logRefusal(const std::string& path, const std::string& reason) {
    static std::mutex m;
    static std::unordered_set<std::string> seen;
    {
        std::lock_guard g(m);
        if (seen.count(path)) return;
        // Past the cap a new path is not stored, so it is logged again at every refusal.
        if (seen.size() < kRememberedRefusals) seen.insert(path);
    }
    logevent("Refused " + path + ": " + reason);
}

}  // namespace kord
