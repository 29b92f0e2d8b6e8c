#include "access/reporttext.h"

#include <sys/utsname.h>

#include <algorithm>

#include "access/stacktrace.h"

namespace kord {

std::string errorReportText(const std::exception& e) {
    return std::string(e.what()) + " Call Stack: " + stackTraceOf(e);
}

std::string systemDescription() {
    utsname u{};
    if (uname(&u) != 0) return "Unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

namespace {

void replaceAll(std::string& s, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

// A path ends where the message's own words go on: at white space or the
// quotes and brackets messages put around names.
bool endsPath(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ')' || c == ']' ||
           c == '>' || c == ',' || c == ';';
}

// A path starts a word: after white space, a quote, an opening bracket, or
// the ":" and "=" that introduce a value. "1/2" and "and/or" are not paths.
bool startsWord(char before) {
    return before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == '"' ||
           before == '\'' || before == '(' || before == '[' || before == '<' || before == ':' ||
           before == '=' || before == ',' || before == ';';
}

}  // namespace

std::string scrubReport(std::string_view text, const std::vector<std::string>& secrets, size_t maxBytes) {
    std::string s(text);
    // Longest first, so a folder inside another is not half replaced.
    std::vector<std::string> sorted = secrets;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& secret : sorted) replaceAll(s, secret, "<path>");

    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '/' && (i == 0 || startsWord(s[i - 1]))) {
            size_t end = i;
            // A ": " after a path starts the reason ("/x/y: No space").
            while (end < s.size() && !endsPath(s[end]) &&
                   !(s[end] == ':' && (end + 1 == s.size() || s[end + 1] == ' ')))
                ++end;
            out += "<path>";
            i = end;
        } else {
            out += s[i++];
        }
    }
    if (out.size() > maxBytes) {
        size_t cut = maxBytes;
        // Never split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

}  // namespace kord
