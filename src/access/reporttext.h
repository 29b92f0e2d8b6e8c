#pragma once
// The text of an error report: what the error says, the operating system it
// happened on, made safe to leave the machine and encoded for the request.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"  // percentEncode, which requests use

namespace kord {

// What the application's exception handler reports of an error: its message
// + " Call Stack: " + the stack trace of where it was thrown.
std::string errorReportText(const std::exception& e);

// The operating system as uname reports it: name, release and machine, e.g.
// "Linux 6.1.0-18-amd64 x86_64".
std::string systemDescription();

// What must never leave the machine in a report is taken out of `text`: every
// string of `secrets` (the recording folders, the password's hash) and every
// absolute path (a word starting with "/") becomes "<path>"; the result is cut
// at `maxBytes` on a character boundary, so no file's contents can ride along
// in a long message.
std::string scrubReport(std::string_view text, const std::vector<std::string>& secrets,
                        size_t maxBytes = 2000);

}  // namespace kord
