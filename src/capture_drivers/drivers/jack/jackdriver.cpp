// The JACK driver: a JACK client whose inputs are its own JACK input ports.
//
// Keys of its driver file (besides those of the driver list):
//   server   = <name>     JACK server to join (default: $JACK_DEFAULT_SERVER, else "default")
//   client   = kord       JACK client name (JACK appends a number when taken)
//   inputs   = <n>        input ports (default: the server's physical capture ports, at least 2)
//   connect  = true       connect system capture port i to input i when the
//                         driver first starts; when it
//                         starts again in the same process (a restart after a
//                         buffer-size change, say) the connections its inputs had
//                         at its last stop are made instead, so what the user or
//                         other clients connected survives
//   input.N.name = in_N   name of input N (1-based) and of its port
//
// The driver never starts a server: with none running, opening fails ("No JACK
// server ...") and the card is not started. Sample type Float32LSB; rate and
// period are the server's. A period hands the host the ports' own buffers. The
// server's buffer-size change reaches the host as KORD_NOTICE_BUFFER_SIZE (the
// host reopens the driver), a sample-rate change as KORD_NOTICE_RATE, a changed
// capture latency as KORD_NOTICE_LATENCY, and the server's shutdown as
// KORD_NOTICE_RESET (the host's reopen then fails while no server runs).
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "capture_drivers/drivers/driverbase.h"

namespace kord::jackdrv {
namespace {

// libjack's messages would go to standard error, line by line, while a server
// is away; what matters reaches the event log through the driver's errors.
void onJackError(const char*) {}
void onJackInfo(const char*) {}

// The connections of each client's input ports at its last stop, by server and
// client name: a driver reopened for a new buffer size is a new object.
std::mutex gSavedLock;
std::map<std::string, std::vector<std::vector<std::string>>> gSaved;

// libjack can block for good in jack_client_close when the server goes away
// while the client closes (seen when jackd is stopped during the recorder's
// shutdown). The recorder must still finish its recordings and exit, so the
// close gets a few seconds on a thread of its own; when it does not return,
// the thread is left behind and this library (with libjack) is pinned in
// memory, so that its code stays mapped should the thread ever wake.
void closeBounded(jack_client_t* client) {
    struct Job {
        jack_client_t* client;
    };
    auto* job = new Job{client};
    pthread_t t;
    auto run = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        jack_client_close(j->client);
        delete j;
        return nullptr;
    };
    if (pthread_create(&t, nullptr, run, job) != 0) {
        delete job;
        jack_client_close(client);
        return;
    }
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 3;
    if (pthread_timedjoin_np(t, nullptr, &deadline) == 0) return;
    pthread_detach(t);
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&closeBounded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
}

class JackDriver final : public drivers::DriverBase {
public:
    JackDriver(std::string driverFile, const kord_host& host) : DriverBase(std::move(driverFile), host) {}
    ~JackDriver() override {
        stop();
        if (client_) closeBounded(client_);
    }

    bool init(std::string& error) override {
        jack_set_error_function(onJackError);
        jack_set_info_function(onJackInfo);
        driverName_ = "KORD JACK";
        std::string server = driverSetting(settings_, "server");
        std::string name = driverSetting(settings_, "client", "kord");
        int options = JackNoStartServer;
        if (!server.empty()) options |= JackServerName;
        jack_status_t status{};
        client_ = server.empty()
                      ? jack_client_open(name.c_str(), static_cast<jack_options_t>(options), &status)
                      : jack_client_open(name.c_str(), static_cast<jack_options_t>(options), &status,
                                         server.c_str());
        if (!client_) {
            // libjack's own last words here are about its shared memory, not
            // about what the user needs to know.
            const char* env = std::getenv("JACK_DEFAULT_SERVER");
            error = "No JACK server running named " + (!server.empty() ? server
                                                       : env && *env   ? env
                                                                       : "default");
            return false;
        }
        sampleRate_ = static_cast<double>(jack_get_sample_rate(client_));
        jackBufferSize_ = static_cast<int32_t>(jack_get_buffer_size(client_));

        physicalIn_.clear();
        if (const char** p = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | JackPortIsOutput)) {
            for (int i = 0; p[i]; ++i) physicalIn_.push_back(p[i]);
            jack_free(p);
        }
        long long defIn = std::max<long long>(2, static_cast<long long>(physicalIn_.size()));
        numInputs_ = static_cast<int32_t>(
            std::clamp<long long>(drivers::intValueOf(settings_, "inputs", defIn), 1, 256));
        connect_ = drivers::boolValueOf(settings_, "connect", true);
        {
            const char* env = std::getenv("JACK_DEFAULT_SERVER");
            savedKey_ = (!server.empty() ? server : env && *env ? env : "default") + "/" + name;
        }
        sampleType_ = ASIOSTFloat32LSB;
        for (int i = 0; i < numInputs_; ++i) {
            std::string n = driverSetting(settings_, "input." + std::to_string(i + 1) + ".name",
                                          "in_" + std::to_string(i + 1));
            n = n.substr(0, 31);
            inputNames_.push_back(n);
            jack_port_t* port =
                jack_port_register(client_, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!port) return fail("Cannot register the JACK port " + n, error);
            inPorts_.push_back(port);
        }
        buffers_.assign(inPorts_.size(), nullptr);
        jack_set_process_callback(client_, &JackDriver::process, this);
        jack_set_buffer_size_callback(client_, &JackDriver::bufferSizeChanged, this);
        jack_set_sample_rate_callback(client_, &JackDriver::sampleRateChanged, this);
        jack_set_latency_callback(client_, &JackDriver::latencyChanged, this);
        jack_on_info_shutdown(client_, &JackDriver::shutdown, this);
        inputLatency_ = jackBufferSize_.load();
        return true;
    }

    bool start(int32_t frames) override {
        if (!client_ || dead_.load() || frames != jackBufferSize_.load()) return false;
        if (active_) return true;
        frames_ = frames;
        if (jack_activate(client_) != 0) return false;
        active_ = true;
        std::vector<std::vector<std::string>> saved;
        {
            std::lock_guard g(gSavedLock);
            if (auto it = gSaved.find(savedKey_); it != gSaved.end()) saved = it->second;
        }
        if (!saved.empty()) {
            for (size_t i = 0; i < inPorts_.size() && i < saved.size(); ++i)
                for (const std::string& from : saved[i])
                    jack_connect(client_, from.c_str(), jack_port_name(inPorts_[i]));
        } else if (connect_) {
            for (size_t i = 0; i < inPorts_.size() && i < physicalIn_.size(); ++i)
                jack_connect(client_, physicalIn_[i].c_str(), jack_port_name(inPorts_[i]));
        }
        return true;
    }

    void stop() override {
        if (!active_) return;
        active_ = false;
        if (client_ && !dead_.load()) {
            std::vector<std::vector<std::string>> now(inPorts_.size());
            for (size_t i = 0; i < inPorts_.size(); ++i)
                if (const char** from = jack_port_get_all_connections(client_, inPorts_[i])) {
                    for (int k = 0; from[k]; ++k) now[i].push_back(from[k]);
                    jack_free(from);
                }
            {
                std::lock_guard g(gSavedLock);
                gSaved[savedKey_] = std::move(now);
            }
            jack_deactivate(client_);
        }
    }

    kord_buffer_sizes bufferSizes() const override {
        const int32_t n = jackBufferSize_.load();
        return {n, n, n, 0};
    }
    bool canRate(double r) const override { return r == sampleRate_.load(); }
    bool setRate(double r) override { return canRate(r); }

private:
    bool fail(const std::string& text, std::string& error) {
        error = text;
        jack_client_close(client_);
        client_ = nullptr;
        inPorts_.clear();
        return false;
    }

    static int process(jack_nframes_t nframes, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        if (!d->active_ || static_cast<int32_t>(nframes) != d->frames_) return 0;  // a reopen is pending
        // A port's buffer stays put until this callback returns: the host
        // reads it where it is.
        for (size_t i = 0; i < d->inPorts_.size(); ++i)
            d->buffers_[i] = jack_port_get_buffer(d->inPorts_[i], nframes);
        d->deliver(d->buffers_.data(), static_cast<int32_t>(nframes));
        return 0;
    }

    static int bufferSizeChanged(jack_nframes_t nframes, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        int32_t n = static_cast<int32_t>(nframes);
        if (d->jackBufferSize_.exchange(n) != n) d->notify(KORD_NOTICE_BUFFER_SIZE, n);
        return 0;
    }

    static int sampleRateChanged(jack_nframes_t rate, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        double r = static_cast<double>(rate);
        if (d->sampleRate_.exchange(r) != r) d->notify(KORD_NOTICE_RATE, r);
        return 0;
    }

    static void latencyChanged(jack_latency_callback_mode_t mode, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        if (mode != JackCaptureLatency) return;
        jack_nframes_t worst = 0;
        for (auto* p : d->inPorts_) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(p, JackCaptureLatency, &range);
            worst = std::max(worst, range.max);
        }
        int32_t lat = d->jackBufferSize_.load() + static_cast<int32_t>(worst);
        if (d->inputLatency_.exchange(lat) != lat) d->notify(KORD_NOTICE_LATENCY);
    }

    static void shutdown(jack_status_t, const char*, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        d->dead_ = true;
        d->notify(KORD_NOTICE_RESET);
    }

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> inPorts_;
    std::vector<const void*> buffers_;  // the ports' buffers of the period
    std::vector<std::string> physicalIn_;
    int32_t frames_ = 0;
    std::atomic<int32_t> jackBufferSize_{0};
    std::atomic<bool> active_{false}, dead_{false};
    bool connect_ = true;
    std::string savedKey_;
};

}  // namespace
}  // namespace kord::jackdrv

KORD_DEFINE_DRIVER(kord::jackdrv::JackDriver)
