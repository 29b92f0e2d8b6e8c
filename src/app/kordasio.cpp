// kordasio: the recorder of the driver-model cards.
//
//   kordasio             windowed on a desktop; headless when no display is found
//   kordasio --headless  no window at all, for servers and services
//   kordasio --version   the program's version
//
// Either way it stops with the orderly shutdown on SIGTERM or SIGINT.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/version.h"
#include "app/headless.h"
#include "app/postprocessing.h"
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

void usage() {
    std::printf(
        "usage: kordasio [--headless | --version]\n"
        "  --headless  run without any window until SIGTERM or SIGINT\n"
        "  --version   print the version and end\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kordasio %s\n", kord::fileVersion().c_str());
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "kordasio: unknown option %s\n", argv[i]);
            usage();
            return 2;
        }
    }
    std::setlocale(LC_ALL, "");
    kord::blockTerminationSignals();
    kord::setEdition(kord::Edition::Asio);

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
    return kord::runHeadless(engine, "kordasio");
}
