// kordasio: the recorder of the driver-model cards.
//
//   kordasio             windowed on a desktop; headless when no display is found
//   kordasio --headless  no window at all, for servers and services
//   kordasio --record    (with --headless) arms every channel once started
//   kordasio --help      options, files, signals, environment, exit codes
//
// Either way it stops with the orderly shutdown on SIGTERM or SIGINT.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/version.h"
#include "app/commandline.h"
#include "app/headless.h"
#include "app/postprocessing.h"
#include "app/tools.h"
#include "capture_asio/capture/asiocaptures.h"
#include "config/config.h"
#include "engine/engine.h"
#include "platform/instancelock.h"
#ifdef KORD_HAVE_UI
#include "app/windowed.h"
#endif

namespace {

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
    const kord::CommandLine cl = kord::parseCommandLine(argc, argv);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "kordasio: %s (kordasio --help says what it takes)\n", cl.error.c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(kord::helpText("kordasio").c_str(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("kordasio %s\n", kord::fileVersion().c_str());
        return 0;
    }
    if (!cl.dataDir.empty()) {
        std::string why;
        if (!kord::useDataDir(cl.dataDir, why)) {
            std::fprintf(stderr, "kordasio: %s\n", why.c_str());
            return 1;
        }
    }
    bool headless = cl.headless;
    std::setlocale(LC_ALL, "");
    kord::blockTerminationSignals();
    kord::setEdition(kord::Edition::Asio);
    if (cl.checkSettings) return kord::checkSettings();
    if (cl.listCards) {
        kord::AsioCaptures cards;
        return kord::listCards(cards);
    }

    if (!headless) {
        if (hasDisplay()) {
#ifdef KORD_HAVE_UI
            kord::AsioCaptures cards;
            kord::EnginePostProcessing post;
            return kord::runWindowed(cards, post, argc, argv, "kordasio");
#else
            std::printf("kordasio: the windows are not part of this build; running headless\n");
#endif
        } else {
            std::printf("kordasio: no display found; running headless\n");
        }
        std::fflush(stdout);
    }

    kord::InstanceLock instance;
    if (!instance.acquire()) {
        std::fprintf(stderr, "kordasio: KORD is already running\n");
        return 1;
    }
    kord::AsioCaptures cards;
    kord::EnginePostProcessing post;
    kord::Engine engine(cards, nullptr, &post);
    return kord::runHeadless(engine, "kordasio", cl.record);
}
