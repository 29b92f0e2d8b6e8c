#pragma once
// Descriptor paths and records read back from disk (queue files, the data
// folder, a descriptor's own fields) are checked before anything acts on them:
// a path in a queue file may name any file, and a damaged or crafted record
// may name any audio file or carry dates that are not numbers.
#include <string>
#include <vector>

#include "recording/korddata.h"

namespace kord {

// Why the file at `path` is not a descriptor of the data folder `datapath`
// ("" when it is one): its name ends in ".kord", it lies inside the data
// folder (links resolved, no ".." step), it is a regular file of exactly 1372
// bytes. A file that does not exist is left to the read, which reports it.
std::string descriptorFileProblem(const std::string& path, const std::string& datapath);
// Why a record read from disk cannot be trusted ("" when it can): the version
// this system writes, finite dates, a known status.
std::string descriptorRecordProblem(const KORDdata& d);

// Reads a descriptor named by stored data: the file and the record are
// checked as above. False when it cannot be read (the read logs that) or is
// refused (then `reason` says why).
bool readStoredDescriptor(const std::string& path, const std::string& datapath, KORDdata& d,
                          std::string& reason);

// Logs "Refused <path>: <reason>" the first time a path is refused in this
// run, so a daily pass or a restart loop does not repeat it for ever.
void logRefusal(const std::string& path, const std::string& reason);

}  // namespace kord
