/*
 * Reads a driver file of key = value lines into a list of pairs, keys lowercased and both sides
 * trimmed, and looks keys up in it; a later line for a key overrides an earlier one.
 */
#include "capture_drivers/driverfile.h"

#include <cctype>
#include <fstream>

namespace kord {

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}
}  // namespace

bool readDriverFile(const std::string& path, DriverSettings& out) {
    // Cleared first, so a file that cannot be opened leaves an empty list as well as returning
    // false.
    out.clear();
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Section lines are skipped, so the keys of every section end up in one list.
        if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = lower(trim(t.substr(0, eq)));
        if (key.empty()) continue;
        out.emplace_back(key, trim(t.substr(eq + 1)));
    }
    return true;
}

std::string driverSetting(const DriverSettings& entries, const std::string& key, const std::string& def) {
    const std::string k = lower(key);
    // Searching from the end makes the last duplicate win, e.g. "Rate=44100" then "rate=48000"
    // gives "48000".
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->first == k) return it->second;
    return def;
}

}  // namespace kord
