#pragma once
// Descriptor files: writes and deletions hold the lock named after the file's
// name; a write replaces the file by renaming a whole new one over it, so no
// reader (in this process or another) meets a half-written record, and readers
// take no lock. Failures are written to the event log and never raised.
#include <sys/stat.h>

#include <string>

#include "platform/postqueue.h"
#include "recording/korddata.h"

namespace kord {

// Any thread. Writes all 1372 bytes (to a temporary file renamed into place).
// True when the file now holds the record.
bool writekordfile(const std::string& path, const KORDdata& record);
// Why a descriptor was not written: the file could not be made (`opened`
// false) or took only `written` bytes; `code` is the system's error.
struct KordWriteError {
    bool opened = false;
    size_t written = 0;
    int code = 0;
};
// Any thread. writekordfile without its log lines: false with the reason.
// `makeFolder`: the file's folder (below the data folder) is made when missing.
bool tryWriteKordFile(const std::string& path, const KORDdata& record, KordWriteError& error,
                      bool makeFolder = false);
// Any thread. Reads up to 1372 bytes into `record`; a short file fills only the
// first part. True when at least one byte was read.
bool readkordfile(const std::string& path, KORDdata& record);
// As readkordfile, through `fd` (open for reading; the caller closes it),
// `path` naming it. `opened`: the file's fstat, taken by its opener just
// before (saves asking again).
bool readkordfd(int fd, const std::string& path, KORDdata& record, const struct stat* opened = nullptr);
// Any thread. Deletes the file; true when it is gone.
bool deletekordfile(const std::string& path);
// A descriptor is valid for conversion when its sample rate is not 0.
bool kordvalid(const KORDdata& record);
// Any thread. Hands a copy of the record and path to the main thread, which
// writes the file (MessageId::CreateKORDFile) or writes it and queues it for
// conversion (MessageId::WriteKORDFile). Throws std::runtime_error when the
// post fails.
void postkordfile(const std::string& path, const KORDdata& record, MessageId message);

// The main thread's side of postkordfile: the record carried by a message.
KORDdata recordOf(const Message& m);

}  // namespace kord
