// kord_jacktone: a JACK client that plays known signals into other clients'
// ports, for end-to-end tests and benchmarks.
//
//   kord_jacktone [--replace] <client-name> <source>[=<destination port>] ...
//
// --replace: whatever else feeds a destination port is disconnected from it
// first, as when another client takes an input over.
//
// A source without a destination is left for others to connect.
// A source is "sine:<Hz>:<amplitude>" or "ramp" (the float k/32767 with k
// counting -32767 .. 32767 and wrapping, which converts back to the 16-bit
// value k, so a recording shows every lost or repeated sample). Runs until
// SIGTERM or SIGINT; prints "ready" once every port is connected.
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Source {
    bool ramp = false;
    double freq = 440, amp = 0.5, phase = 0;
    int k = -32767;
    jack_port_t* port = nullptr;
    std::string dest;
};

std::vector<Source> sources;
double rate = 48000;
volatile sig_atomic_t stop = 0;

int process(jack_nframes_t n, void*) {
    for (auto& s : sources) {
        auto* out = static_cast<float*>(jack_port_get_buffer(s.port, n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (s.ramp) {
                out[i] = static_cast<float>(s.k) / 32767.0f;
                s.k = s.k == 32767 ? -32767 : s.k + 1;
            } else {
                out[i] = static_cast<float>(s.amp * std::sin(s.phase));
                s.phase += 2 * M_PI * s.freq / rate;
                if (s.phase > 2 * M_PI) s.phase -= 2 * M_PI;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool replace = argc > 1 && std::string(argv[1]) == "--replace";
    if (replace) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: kord_jacktone [--replace] <client> <source>=<port> ...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto eq = a.find('=');
        Source s;
        std::string src = a.substr(0, eq);
        if (eq != std::string::npos) s.dest = a.substr(eq + 1);
        if (src == "ramp") {
            s.ramp = true;
        } else if (src.rfind("sine:", 0) == 0) {
            std::sscanf(src.c_str(), "sine:%lf:%lf", &s.freq, &s.amp);
        } else {
            std::fprintf(stderr, "unknown source %s\n", src.c_str());
            return 2;
        }
        sources.push_back(s);
    }
    jack_status_t st;
    jack_client_t* c = jack_client_open(argv[1], JackNoStartServer, &st);
    if (!c) {
        std::fprintf(stderr, "cannot connect to the JACK server\n");
        return 1;
    }
    rate = jack_get_sample_rate(c);
    for (size_t i = 0; i < sources.size(); ++i)
        sources[i].port = jack_port_register(c, ("out_" + std::to_string(i + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(c, process, nullptr);
    if (jack_activate(c) != 0) return 1;
    for (auto& s : sources) {
        if (s.dest.empty()) continue;
        if (replace)
            if (jack_port_t* d = jack_port_by_name(c, s.dest.c_str()))
                if (const char** from = jack_port_get_all_connections(c, d)) {
                    for (int k = 0; from[k]; ++k) jack_disconnect(c, from[k], s.dest.c_str());
                    jack_free(from);
                }
        if (jack_connect(c, jack_port_name(s.port), s.dest.c_str()) != 0) {
            std::fprintf(stderr, "cannot connect to %s\n", s.dest.c_str());
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    signal(SIGTERM, [](int) { stop = 1; });
    signal(SIGINT, [](int) { stop = 1; });
    while (!stop) usleep(20000);
    jack_client_close(c);
    return 0;
}
