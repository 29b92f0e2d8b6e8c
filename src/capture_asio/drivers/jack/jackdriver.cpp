// The JACK driver: a JACK client whose inputs are its own JACK input ports.
//
// Registry keys (besides those of the driver list):
//   server   = <name>     JACK server to join (default: $JACK_DEFAULT_SERVER, else "default")
//   client   = kord       JACK client name (JACK appends a number when taken)
//   inputs   = <n>        input ports (default: the server's physical capture ports, at least 2)
//   outputs  = 0          output ports
//   connect  = true       connect system capture port i to input i (and output i to
//                         playback port i) when the driver first starts; when it
//                         starts again in the same process (a restart after a
//                         buffer-size change, say) the connections its inputs had
//                         at its last stop are made instead, so what the user or
//                         other clients connected survives
//   input.N.name = in_N   name of input N (1-based) and of its port
//
// The driver never starts a server: with none running, Init fails ("No JACK
// server ...") and the card is not started. Sample type Float32LSB; rate and
// period are the server's. The server's buffer-size change reaches the host as
// kAsioBufferSizeChange (the host resets), a sample-rate change through
// sampleRateDidChange, a changed capture latency as kAsioLatenciesChanged, and
// the server's shutdown as kAsioResetRequest (the host's reopen then fails while
// no server runs).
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

#include "capture_asio/drivers/driverbase.h"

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
    JackDriver(std::string clsid, std::string registryFile)
        : DriverBase(std::move(clsid), std::move(registryFile)) {}

    AsioBool Init(void* sysHandle) override {
        jack_set_error_function(onJackError);
        jack_set_info_function(onJackInfo);
        driverName_ = "KORD JACK";
        std::string server = registryValue(registry_, "server");
        std::string name = registryValue(registry_, "client", "kord");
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
            setError("No JACK server running named " + (!server.empty() ? server
                                                        : env && *env   ? env
                                                                        : "default"));
            return 0;
        }
        sampleRate_ = static_cast<double>(jack_get_sample_rate(client_));
        jackBufferSize_ = static_cast<int32_t>(jack_get_buffer_size(client_));

        physicalIn_.clear();
        physicalOut_.clear();
        if (const char** p = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | JackPortIsOutput)) {
            for (int i = 0; p[i]; ++i) physicalIn_.push_back(p[i]);
            jack_free(p);
        }
        if (const char** p = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | JackPortIsInput)) {
            for (int i = 0; p[i]; ++i) physicalOut_.push_back(p[i]);
            jack_free(p);
        }
        long long defIn = std::max<long long>(2, static_cast<long long>(physicalIn_.size()));
        numInputs_ = static_cast<int32_t>(
            std::clamp<long long>(drivers::intValueOf(registry_, "inputs", defIn), 1, 256));
        numOutputs_ =
            static_cast<int32_t>(std::clamp<long long>(drivers::intValueOf(registry_, "outputs", 0), 0, 256));
        connect_ = drivers::boolValueOf(registry_, "connect", true);
        {
            const char* env = std::getenv("JACK_DEFAULT_SERVER");
            savedKey_ = (!server.empty() ? server : env && *env ? env : "default") + "/" + name;
        }
        sampleType_ = ASIOSTFloat32LSB;
        for (int i = 0; i < numInputs_; ++i) {
            std::string n = registryValue(registry_, "input." + std::to_string(i + 1) + ".name",
                                          "in_" + std::to_string(i + 1));
            n = n.substr(0, 31);
            inputNames_.push_back(n);
            jack_port_t* port =
                jack_port_register(client_, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!port) return fail("Cannot register the JACK port " + n);
            inPorts_.push_back(port);
        }
        for (int i = 0; i < numOutputs_; ++i) {
            std::string n = "out_" + std::to_string(i + 1);
            outputNames_.push_back(n);
            jack_port_t* port =
                jack_port_register(client_, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!port) return fail("Cannot register the JACK port " + n);
            outPorts_.push_back(port);
        }
        jack_set_process_callback(client_, &JackDriver::process, this);
        jack_set_buffer_size_callback(client_, &JackDriver::bufferSizeChanged, this);
        jack_set_sample_rate_callback(client_, &JackDriver::sampleRateChanged, this);
        jack_set_latency_callback(client_, &JackDriver::latencyChanged, this);
        jack_on_info_shutdown(client_, &JackDriver::shutdown, this);
        inputLatency_ = jackBufferSize_.load();
        outputLatency_ = jackBufferSize_.load();
        return 1;
    }

    AsioError Start() override {
        if (!client_ || dead_.load()) return ASE_NotPresent;
        if (!buffersCreated()) return ASE_InvalidMode;
        if (active_) return ASE_OK;
        position_ = 0;
        if (jack_activate(client_) != 0) return ASE_HWMalfunction;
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
        if (connect_)
            for (size_t i = 0; i < outPorts_.size() && i < physicalOut_.size(); ++i)
                jack_connect(client_, jack_port_name(outPorts_[i]), physicalOut_[i].c_str());
        return ASE_OK;
    }

    AsioError Stop() override {
        if (!active_) return ASE_OK;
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
        return ASE_OK;
    }

    AsioError GetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override {
        const int32_t n = jackBufferSize_.load();
        return answerBufferSize(n, n, n, 0, minSize, maxSize, preferredSize, granularity);
    }
    AsioError CanSampleRate(AsioSampleRate r) override {
        return r == sampleRate_.load() ? ASE_OK : ASE_NoClock;
    }
    AsioError GetSampleRate(AsioSampleRate* r) override {
        if (!r) return ASE_InvalidParameter;
        *r = sampleRate_.load();
        return ASE_OK;
    }
    AsioError SetSampleRate(AsioSampleRate r) override { return CanSampleRate(r); }

protected:
    ~JackDriver() override {
        Stop();
        if (client_) closeBounded(client_);
    }
    bool acceptBufferSize(int32_t size) const override { return size == jackBufferSize_.load(); }
    bool canDeliverInPlace() const override { return true; }

private:
    AsioBool fail(const std::string& text) {
        setError(text);
        jack_client_close(client_);
        client_ = nullptr;
        inPorts_.clear();
        outPorts_.clear();
        return 0;
    }

    static int process(jack_nframes_t nframes, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        if (!d->active_ || static_cast<int32_t>(nframes) != d->bufferSize_) return 0;  // a reset is pending
        const size_t bytes = nframes * sizeof(float);
        // A port's buffer stays put until this callback returns: the host
        // reads it where it is when it took that offer.
        const bool inPlace = d->inputsInPlace();
        for (size_t i = 0; i < d->inPorts_.size(); ++i) {
            const int ch = static_cast<int>(i);
            if (!d->inputActive(ch)) continue;
            const void* samples = jack_port_get_buffer(d->inPorts_[i], nframes);
            if (inPlace)
                d->setInputInPlace(ch, samples);
            else
                std::memcpy(d->inputHalf(ch), samples, bytes);
        }
        for (size_t i = 0; i < d->outPorts_.size(); ++i) {
            void* out = jack_port_get_buffer(d->outPorts_[i], nframes);
            if (const uint8_t* src = d->outputHalf(static_cast<int>(i)))
                std::memcpy(out, src, bytes);
            else
                std::memset(out, 0, bytes);
        }
        d->deliverPeriod(d->position_);
        d->position_ += nframes;
        return 0;
    }

    static int bufferSizeChanged(jack_nframes_t nframes, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        int32_t n = static_cast<int32_t>(nframes);
        if (d->jackBufferSize_.exchange(n) != n && d->buffersCreated())
            d->hostMessage(kAsioBufferSizeChange, n);
        return 0;
    }

    static int sampleRateChanged(jack_nframes_t rate, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        double r = static_cast<double>(rate);
        if (d->sampleRate_.exchange(r) != r && d->buffersCreated()) d->hostRateChanged(r);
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
        if (d->inputLatency_.exchange(lat) != lat && d->buffersCreated())
            d->hostMessage(kAsioLatenciesChanged, 0);
    }

    static void shutdown(jack_status_t, const char*, void* arg) {
        auto* d = static_cast<JackDriver*>(arg);
        d->dead_ = true;
        if (d->buffersCreated()) d->hostMessage(kAsioResetRequest, 0);
    }

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> inPorts_, outPorts_;
    std::vector<std::string> physicalIn_, physicalOut_;
    std::atomic<int32_t> jackBufferSize_{0};
    std::atomic<bool> active_{false}, dead_{false};
    bool connect_ = true;
    std::string savedKey_;
    int64_t position_ = 0;
};

}  // namespace
}  // namespace kord::jackdrv

KORD_DEFINE_ASIO_DRIVER(kord::jackdrv::JackDriver)
