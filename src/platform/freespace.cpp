/*
 * Asks statvfs about the folder's file system and turns its available block count into bytes.
 */
#include "platform/freespace.h"

#include <sys/statvfs.h>

namespace kord {

std::optional<uint64_t> SystemFreeSpace::available(const std::string& folder) const {
    struct statvfs s {};
    if (statvfs(folder.c_str(), &s) != 0) return std::nullopt;
    return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

}  // namespace kord
