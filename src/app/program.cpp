#include "app/program.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "access/version.h"
#include "app/commandline.h"
#include "app/headless.h"
#include "app/postprocessing.h"
#include "app/protectcommand.h"
#include "app/tools.h"
#include "capture/cardtable.h"
#include "engine/engine.h"
#include "monitor/monitor.h"
#include "monitor/statusclient.h"
#include "platform/instancelock.h"
#include "platform/paths.h"
#ifdef KORD_HAVE_UI
#include "app/windowed.h"
#endif

namespace kord {

namespace {
bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

#ifndef KORD_HAVE_UI
// The windows are a program of their own, "<name>-window" beside this one:
// the recorder that runs headless for months then maps none of the desktop's
// libraries (Qt, the display server's, the player's demuxers), which would
// cost it tens of megabytes and a tenth of a second of start-up for nothing.
// On a desktop this program hands over to it with the same arguments, before
// taking the instance lock or starting anything. Returns only when it is not
// there (or cannot be started), with the reason in `why`.
void execWindowed(char** argv, const char* name, std::string& why) {
    const std::string folder = programFolder();
    if (folder.empty()) {
        why = "cannot find this program's folder";
        return;
    }
    const std::string windowed = folder + "/" + name + "-window";
    std::fflush(stdout);
    execv(windowed.c_str(), argv);
    why = windowed + ": " + std::strerror(errno);
}
#endif

// Exporting a stretch of recordings is a program of its own, kord-export
// beside this one: it links FFmpeg, which a recorder maps only when a
// conversion needs it. argv[0] stays this program's name, which tells it
// whose settings name the recording folders. Returns only when it cannot be
// started.
int execExport(char** argv, const char* name) {
    const std::string folder = programFolder();
    const std::string tool = (folder.empty() ? std::string(".") : folder) + "/kord-export";
    std::fflush(stdout);
    execv(tool.c_str(), argv);
    std::fprintf(stderr, "%s: cannot export: %s: %s\n", name, tool.c_str(), std::strerror(errno));
    return 1;
}

// Searching the fleet's catalogue is a program of its own, kord-catalogue
// beside this one, for the same reason: it links libpq (with its TLS,
// Kerberos and LDAP libraries), which a recorder that runs for months has no
// use for at start-up. Returns only when it cannot be started.
int execCatalogue(char** argv, const char* name) {
    const std::string folder = programFolder();
    const std::string tool = (folder.empty() ? std::string(".") : folder) + "/kord-catalogue";
    std::fflush(stdout);
    execv(tool.c_str(), argv);
    std::fprintf(stderr, "%s: cannot search the catalogue: %s: %s\n", name, tool.c_str(), std::strerror(errno));
    return 1;
}
}  // namespace

int programMain(int argc, char** argv, const Program& p) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--export") == 0) return execExport(argv, p.name);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--catalogue-search") == 0) return execCatalogue(argv, p.name);
    const CommandLine cl = parseCommandLine(argc, argv);
    setEdition(p.edition);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "%s: %s (%s --help says what it takes)\n", p.name, cl.error.c_str(), p.name);
        return 2;
    }
    if (cl.help) {
        std::fputs(helpText(p.name).c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("%s %s\n", p.name, fileVersion().c_str());
        return 0;
    }
    if (cl.status) {
        // Only asks: no folder is made, no lock taken, nothing started. The
        // data folder is found as the recorder finds it, so the one running
        // on the same folder is the one asked.
        if (!cl.dataDir.empty()) {
            std::error_code ec;
            const std::filesystem::path dir = std::filesystem::absolute(cl.dataDir, ec).lexically_normal();
            if (!ec) setenv("XDG_DATA_HOME", dir.c_str(), 1);
        }
        // Both programs share the data folder, one at a time: the other one
        // may be the one that runs.
        const char* sibling = p.edition == Edition::Asio ? "kordwdm" : "kordasio";
        return printStatus(p.name, baseFolder() + "Data", std::cout, std::cerr, sibling);
    }
    if (!cl.dataDir.empty()) {
        std::string why;
        if (!useDataDir(cl.dataDir, why)) {
            std::fprintf(stderr, "%s: %s\n", p.name, why.c_str());
            return 1;
        }
    }
    std::setlocale(LC_ALL, "");
    blockTerminationSignals();
    if (cl.checkSettings) return checkSettings();
    if (!cl.protect.empty() || !cl.unprotect.empty()) return protectRecordings(cl.protect, cl.unprotect);
    if (cl.listCards) {
        auto cards = p.makeCards();
        return listCards(*cards, p.listCard);
    }

    if (!cl.headless) {
        if (hasDisplay()) {
#ifdef KORD_HAVE_UI
            auto cards = p.makeCards();
            EnginePostProcessing post;
            return runWindowed(*cards, post, argc, argv, p.name, cl.record, cl.metricsListen);
#else
            std::string why;
            execWindowed(argv, p.name, why);
            std::printf("%s: the windows cannot be opened (%s); running headless\n", p.name, why.c_str());
#endif
        } else {
            std::printf("%s: no display found; running headless\n", p.name);
        }
        std::fflush(stdout);
    }

    InstanceLock instance;
    if (!instance.acquire()) {
        if (!instance.error().empty())
            std::fprintf(stderr, "%s: %s\n", p.name, instance.error().c_str());
        else
            std::fprintf(stderr, "%s: KORD is already running\n", p.name);
        return 1;
    }
    // Before the engine, so the snapshots it publishes have somewhere to go
    // from its start-up on.
    Monitor monitor(p.name);
    auto cards = p.makeCards();
    EnginePostProcessing post;
    Engine engine(*cards, nullptr, &post);
    engine.publishTo(&monitor.box(), p.name);
    return runHeadless(engine, p.name, cl.record, &monitor, cl.metricsListen);
}

}  // namespace kord
