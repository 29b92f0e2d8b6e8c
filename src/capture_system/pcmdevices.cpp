#include "capture_system/pcmdevices.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>

namespace kord::wdm {

namespace {
std::string hint(void* h, const char* what) {
    char* v = snd_device_name_get_hint(h, what);
    if (!v) return {};
    std::string s = v;
    std::free(v);
    return s;
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

void saysNothing(const char*) {}

// ALSA's JACK device is a JACK client: opening it without a JACK server
// running makes the JACK library print its connection attempts to standard
// error, past the recorder's log. The library the device loads is the one
// loaded here (the same shared object), so it is told once to keep quiet;
// the open's own failure still reaches the log. Without the library, nothing.
void quietJackClientLibrary() {
    static const bool done = [] {
        void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        using Setter = void (*)(void (*)(const char*));
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto set = reinterpret_cast<Setter>(dlsym(lib, name))) set(saysNothing);
        return true;  // the library stays loaded, so the setting holds
    }();
    (void)done;
}

// name -> description of every PCM ALSA lists that can capture, in its order.
std::vector<PcmDevice> listed() {
    std::vector<PcmDevice> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
        const std::string name = hint(*h, "NAME");
        const std::string io = hint(*h, "IOID");
        if (name.empty() || (!io.empty() && io != "Input")) continue;
        std::string desc = firstLine(hint(*h, "DESC"));
        out.push_back({desc.empty() ? name : desc, name});
    }
    snd_device_name_free_hint(hints);
    return out;
}
}  // namespace

std::string defaultPcmType() {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top) return {};
    std::string type;
    snd_config_t* def = nullptr;
    if (snd_config_search_definition(top, "pcm", "default", &def) >= 0) {
        snd_config_t* t = nullptr;
        const char* v = nullptr;
        if (snd_config_search(def, "type", &t) >= 0 && snd_config_get_string(t, &v) >= 0 && v) type = v;
        snd_config_delete(def);
    }
    snd_config_unref(top);
    return type;
}

DeviceGroup deviceGroup(const std::string& pcm, const std::string& defaultType) {
    const std::string base = pcm.substr(0, pcm.find(':'));
    if (base == "pulse" || base == "pipewire")
        return base == defaultType ? DeviceGroup::DefaultServer : DeviceGroup::SoundServer;
    if (base == "jack" || base == "oss") return DeviceGroup::OtherSystem;
    // Silence, and plug-ins whose definitions only wrap another PCM (by
    // default the first card's, or the default device itself): converters
    // of rate ("samplerate_best", "lavrate_fast" and the like), channel
    // count and signal processing.
    static constexpr std::array<std::string_view, 4> nothing{"null", "upmix", "vdownmix", "speex"};
    static constexpr std::array<std::string_view, 3> converters{"samplerate", "speexrate", "lavrate"};
    if (std::find(nothing.begin(), nothing.end(), base) != nothing.end()) return DeviceGroup::ProducesNothing;
    for (std::string_view c : converters)
        if (base.compare(0, c.size(), c) == 0) return DeviceGroup::ProducesNothing;
    return DeviceGroup::Hardware;
}

void orderCaptureDevices(std::vector<PcmDevice>& devices, const std::string& defaultType) {
    std::stable_sort(devices.begin(), devices.end(), [&](const PcmDevice& a, const PcmDevice& b) {
        return deviceGroup(a.id, defaultType) < deviceGroup(b.id, defaultType);
    });
}

std::vector<PcmDevice> enumerateCaptureDevices() {
    quietJackClientLibrary();
    std::vector<PcmDevice> table{{"Default capture device", "default"}};
    std::vector<PcmDevice> all = listed();
    if (devicesChosen()) {
        const char* chosen = std::getenv("KORD_CAPTURE_DEVICES");
        std::map<std::string, std::string> desc;
        for (const PcmDevice& d : all) desc.emplace(d.id, d.name);
        std::istringstream in(chosen);
        std::string id;
        while (in >> id && static_cast<int>(table.size()) <= kMaxDevices) {
            auto it = desc.find(id);
            table.push_back({it != desc.end() ? it->second : id, id});
        }
        return table;
    }
    orderCaptureDevices(all, defaultPcmType());
    for (const PcmDevice& d : all) {
        if (static_cast<int>(table.size()) > kMaxDevices) break;
        if (d.id != "default") table.push_back(d);
    }
    return table;
}

bool devicesChosen() { return std::getenv("KORD_CAPTURE_DEVICES") != nullptr; }

std::string mixerNameFor(const std::string& pcm) {
    const size_t card = pcm.find("CARD=");
    if (card != std::string::npos) {
        const size_t end = pcm.find(',', card);
        return "hw:" + pcm.substr(card, end == std::string::npos ? std::string::npos : end - card);
    }
    const size_t colon = pcm.find(':');
    if (colon == std::string::npos) return pcm;
    const std::string base = pcm.substr(0, colon);
    // hw:0,0 and plughw:1 name their card by number.
    if (base == "hw" || base == "plughw") {
        const std::string rest = pcm.substr(colon + 1);
        return "hw:" + rest.substr(0, rest.find(','));
    }
    // Any other argument names something the control device of the same
    // name does not reach (pulse:<source> is one source, while the pulse
    // control device sets the default one): no mixer rather than another's.
    return {};
}

}  // namespace kord::wdm
