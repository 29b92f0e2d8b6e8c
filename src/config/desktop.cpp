#include "config/desktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/notice.h"
#include "platform/atomicfile.h"
#include "platform/paths.h"

extern char** environ;

namespace kord {

namespace {
std::string configHome() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

}  // namespace

// The Exec key of a desktop entry is read in two steps, and the path is
// escaped for both, last step first: as a quoted argument (backslash, quote,
// dollar and backtick escaped, "%" doubled, since a lone "%" would be a field
// code for the launcher to replace), then as a string value (backslash
// doubled, line breaks and tabs as escapes), so a path can never turn into
// more arguments, another key or a field code.
std::string desktopExecArgument(const std::string& s) {
    std::string arg = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
        if (c == '%') arg += '%';
        arg += c;
    }
    arg += '"';
    std::string out;
    for (char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string autorunEntryPath() { return configHome() + "/autostart/kord.desktop"; }

bool isautorun() {
    std::ifstream in(autorunEntryPath());
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0 && line.size() > 5) return true;
    return false;
}

void setautorun(bool on) {
    std::string path = autorunEntryPath();
    std::error_code ec;
    if (!on) {
        std::filesystem::remove(path, ec);
        return;
    }
    std::filesystem::create_directories(folderOf(path), ec);
    std::ostringstream s;
    s << "[Desktop Entry]\nType=Application\nName=KORD\nComment=Multi-channel audio recorder\n"
      << "Exec=" << desktopExecArgument(programPath()) << "\nX-GNOME-Autostart-enabled=true\n";
    try {
        writeFileAtomically(path, std::string_view(s.str()));
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.what());
    }
}

std::string helpPagePath(const std::string& topic) {
    const std::string page = (topic.empty() ? "index" : topic) + ".html";
    // Beside the program in the build tree; under share/kord once installed.
    const std::string beside = programFolder() + "/help/" + page;
    const std::string installed = programFolder() + "/../share/kord/help/" + page;
    std::error_code ec;
    return std::filesystem::exists(beside, ec) || !std::filesystem::exists(installed, ec) ? beside
                                                                                          : installed;
}

void showhelp(const std::string& topic) {
    std::string path = helpPagePath(topic);
    bool ok = std::filesystem::exists(path);
    if (ok) {
        // The page is handed to the desktop's opener as one argument, no shell.
        pid_t pid;
        const char* argv[] = {"xdg-open", path.c_str(), nullptr};
        ok = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
        if (ok) {
            // xdg-open returns at once after handing over; reap it in the
            // background so no zombie is left.
            std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        }
    }
    if (!ok)
        showNotice(
            {"KORD",
             "Unable to open help file :" + path +
                 (std::filesystem::exists(path) ? " (xdg-open, the desktop's opener, is not installed)" : ""),
             NoticeKind::Error});
}

}  // namespace kord
