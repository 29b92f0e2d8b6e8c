#pragma once
// A connection string may carry a password ("password=..." or the
// "user:password@" part of a postgresql:// address). Nothing the recorder
// logs or shows may hold it: these take it out before any message is made.
#include <string>

namespace kord {

// `conninfo` with every password replaced by "***".
std::string withoutPassword(const std::string& conninfo);
// `message` with every occurrence of a password that `conninfo` carries
// replaced by "***" (a server or library message may quote it back).
std::string redactMessage(std::string message, const std::string& conninfo);

}  // namespace kord
