#pragma once
// The system's capture devices as the system-audio edition sees them: entry 0
// is the default capture device ("default"), then every PCM that ALSA lists and
// that can capture (hardware, PulseAudio, PipeWire and the plugins the system
// configures), each by its description and its PCM name, which is what
// identifies it from run to run. At most 128 entries beyond the default.
//
// The listed PCMs come in the order a new user's first channel should find
// them: the sound server the system's default device goes to first (card 0 is
// what the desktop records from), then the other sound server, the hardware,
// bridges to other sound systems (JACK, OSS), and last the PCMs that produce
// nothing of their own: ALSA's null device (digital silence), the rate
// converters and the plug-ins that only wrap another PCM. ALSA's order holds
// within each group.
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

// Where a listed PCM goes in the card list (lower first). `defaultType` is the
// plug-in type of ALSA's default PCM ("pulse", "pipewire", "hw", ...): the
// sound server it names comes before any other.
enum class DeviceGroup { DefaultServer, SoundServer, Hardware, OtherSystem, ProducesNothing };
DeviceGroup deviceGroup(const std::string& pcm, const std::string& defaultType);
// Puts the listed PCMs in card order (stable within a group).
void orderCaptureDevices(std::vector<PcmDevice>& devices, const std::string& defaultType);
// The plug-in type of the system's default PCM as ALSA's configuration
// defines it now (the PulseAudio configuration makes it "pulse" only while a
// server runs); empty when there is no definition.
std::string defaultPcmType();
// Whether KORD_CAPTURE_DEVICES chose the devices.
bool devicesChosen();

// The control device of the card a PCM records from: "hw:CARD=x" for a PCM of
// a card, the PCM's own name for one without arguments (the pulse PCM's mixer
// is the pulse control device), empty when there is none to be sure of.
std::string mixerNameFor(const std::string& pcm);

}  // namespace kord::wdm
