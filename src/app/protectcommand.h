#pragma once
// --protect FILE and --unprotect FILE: marks recordings to be kept from every
// cleanup rule and from the browser's Delete (see protectedlist.h), or takes
// the mark away. FILE is a recording's audio file or its descriptor; it is
// found through the data folder's descriptors, so only recordings of this
// data folder are marked. Works while the recorder runs: the list is changed
// under its lock and replaced whole.
#include <cstdio>
#include <string>
#include <vector>

namespace kord {

// Says on `out` what each file became and on `err` why one could not be
// marked. Returns the exit code: 0 when every file is a recording now marked
// as asked, 1 otherwise.
int protectRecordings(const std::vector<std::string>& protect, const std::vector<std::string>& unprotect,
                      std::FILE* out = stdout, std::FILE* err = stderr);

// The descriptor of the recording `file` (its audio or its descriptor) below
// `datapath`, written as the data folder joined with its path there; "" with
// `why` when it is none.
std::string findRecordingDescriptor(const std::string& file, const std::string& datapath, std::string& why);

}  // namespace kord
