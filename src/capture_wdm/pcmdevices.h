#pragma once
// The system's capture devices as the system-audio edition sees them: entry 0
// is the default capture device ("default"), then every PCM that ALSA lists and
// that can capture (hardware, PulseAudio, PipeWire and the plugins the system
// configures), each by its description and its PCM name, which is what
// identifies it from run to run. At most 128 entries beyond the default.
//
// KORD_CAPTURE_DEVICES, when set, replaces the listing: PCM names separated by
// white space, in the order their cards are to be numbered.
#include <string>
#include <vector>

namespace kord::wdm {

struct PcmDevice {
    std::string name;  // what the user reads: the first line of the description
    std::string id;    // the PCM name ALSA opens
};

constexpr int kMaxDevices = 128;

std::vector<PcmDevice> enumerateCaptureDevices();
// Whether KORD_CAPTURE_DEVICES chose the devices.
bool devicesChosen();

// The control device of the card a PCM records from: "hw:CARD=x" for a PCM of
// a card, the PCM's own name for one without arguments (the pulse PCM's mixer
// is the pulse control device), empty when there is none to be sure of.
std::string mixerNameFor(const std::string& pcm);

}  // namespace kord::wdm
