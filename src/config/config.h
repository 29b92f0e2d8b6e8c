#pragma once
// The configuration record: every persistent option of the recorder, the table
// of 256 channel rows and the per-card mixer lines. One global instance, `cfg`,
// filled at start-up by loadconfig and written back by saveconfig.
//
// Threads: only the main thread reads `cfg` directly, and only the main thread
// changes it. Worker threads (recording writers, the converter, the cleanup
// thread) never read `cfg`: they take a copy of what they need through
// cfgOptions() or cfgSnapshot() below, once per file or task. Every change of
// a field a worker reads goes through changeCfg(), which applies it under the
// same lock, so a copy is always one whole state, never half of a change.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/waveformat.h"

namespace kord {

constexpr int kMaxChannels = 256;
constexpr int kMaxCards = 256;
// The longest pre-roll a channel can have, in seconds.
constexpr int kMaxPreRollSeconds = 10;

// The selectable sample rates; the configuration stores the index.
inline constexpr std::array<int, 7> ratetable = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

struct channel {
    int32_t card = 0;
    int32_t chnum = 0;
    std::string name;
    int32_t volume = 32768;
    std::string folder;
    int32_t mode = 1;  // 0 voice activation, 1 manual
    int32_t voxlevel = 5;
    int32_t voxtime = 2;
    int32_t deltime = 1;
    bool stereo = false;
    // The card's name when the row was last set up: the card number only says
    // where the card was then, and another card may sit there now (a driver
    // that failed moves every card after it down). Empty in older files.
    std::string cardname;
    // The row's identity for as long as it exists: schedules name it, so a
    // row that moves in the table (one above it removed) keeps its schedules.
    int32_t id = 0;
    // Seconds a voice-activated recording reaches back before its level rose
    // (0..10); 0 starts it with the block that rose. Each second costs
    // rate x frame size of memory while the channel runs.
    int32_t preroll = 0;
};

// When the alarms are raised and who else hears of them (alarms/). A
// threshold of 0 turns its alarm off. The command is started without a
// shell; the webhook gets a JSON POST.
struct alarmsettings {
    int32_t silenceSeconds = 300;
    int32_t silenceDbfs = -60;
    int32_t clipSeconds = 2;
    int32_t diskFreeMB = 2048;
    std::string command;
    std::string webhook;
};

struct opt {
    int32_t mp3mode = 0;  // 0 CBR, 1 VBR, 2 ABR
    int32_t vbrmax = 0;
    int32_t bitrate = 5;
    int32_t avgbitrate = 5;
    int32_t vbrquality = 5;
    bool mp3crc = true;
};

// The FLAC and Opus targets' options. Out-of-range values are brought into
// range when the settings are read, so an encoder never refuses them.
constexpr int32_t kFlacLevelMin = 0, kFlacLevelMax = 8, kFlacLevelDefault = 5;
constexpr int32_t kOpusKbpsMin = 6, kOpusKbpsMax = 510, kOpusKbpsDefault = 96;
struct flacopusopt {
    int32_t flaclevel = kFlacLevelDefault;  // FLAC compression level, 0 fastest to 8 smallest
    int32_t opuskbps = kOpusKbpsDefault;    // Opus bit rate in kbit/s, for the whole stream
};
// The settings dialog's text of the FLAC or Opus options, such as
// "FLAC Compression Level: 5;" or "Opus Bitrate: 96 Kb/s;".
std::string getflacstring(const flacopusopt& o);
std::string getopusstring(const flacopusopt& o);

struct config {
    std::string outpath;
    // Empty, or the salted hash of the password (see password.h): the password
    // itself is never kept in memory or on disk.
    std::string password;
    std::array<channel, kMaxChannels> channels;
    std::array<int32_t, kMaxCards> mixerline{};
    int32_t samplerate = 5;
    fWaveFormat format{};
    bool showlog = true;
    int32_t chcount = 1;
    int32_t columns = 1;
    bool protectsettings = false;
    bool protectbrowser = false;
    bool protectexit = false;
    bool agc = false;
    int32_t splitinterval = 4;
    bool timealign = false;
    int32_t cleanupdays = 100;
    // Retention by space ("MinFreeMB" and "MaxGB" of <Cleanup>; 0: off): the
    // room to keep free on each recording folder's file system in MiB, and
    // the most each recording folder's recordings may take in GiB.
    int32_t cleanupminfreemb = 0;
    int32_t cleanupmaxgb = 0;
    bool autostart = false;
    bool toolbar = true;
    bool stayontop = false;
    std::string mask;
    int32_t playcard = 0;
    int32_t playvolume = -3000;
    // The recordings browser's external editor: a command started without a
    // shell, "%f" standing for the recording (else it is added at the end).
    std::string editor = "xdg-open";
    Codec codec = Codec::Wav;  // WAV uses `format`
    opt mp3;
    flacopusopt flacopus;
    std::string logpath;
    std::string datapath;
    std::string basepath;  // with the trailing separator
    int32_t overlap = 0;
    // Recordings are Broadcast WAV files (a "bext" chunk placing them on a
    // timeline); off keeps the plain header every reader knows.
    bool bwf = false;
    bool normalize = false;
    // The update check and the error reports (access/versioncheck.h): the
    // update server's host ("name" or "name:port"), the version file's
    // address (its path is what is asked for), the site name shown in the
    // new-version question, the download page, the product identifier sent
    // with reports, a CA file to trust besides the system's store (empty:
    // none), whether error reports may leave the machine (off unless the user
    // allows it) and whether the recorder without windows checks at start-up.
    // All empty by default: no server is built in, so nothing is asked or
    // sent until an update address is set (updateAddressSet).
    std::string updatehost;
    std::string versionfile;
    std::string sitename;
    std::string downloadpage;
    int32_t productid = 0;
    std::string updatecafile;
    bool sendreports = false;
    bool checkupdates = false;
    alarmsettings alarms;
    // The fleet's catalogue (catalogue/): a libpq connection string (empty:
    // no catalogue) and this recorder's name in the fleet (empty: the host
    // name). The connection string may carry a password: it is never logged
    // or shown.
    std::string catalogueConnection;
    std::string catalogueRecorder;
    // The most the catalogue's outbox (changes not yet delivered) may take
    // in the data folder, in MiB (1 to 65536).
    int32_t catalogueOutboxMB = 64;
    // Where the Prometheus metrics are served ("address:port"); empty: not served.
    std::string metricslisten;
};

// The two programs differ in the name of their settings and scheduler files.
enum class Edition { Asio, Wdm };
void setEdition(Edition e);
Edition edition();
// "config.xml" or "configds.xml".
std::string settingsFileName();

extern config cfg;

// Program-wide channel panel width (default 230, stored with the settings) and
// the height of the status log pane saved beside it.
extern int panelWidth;
extern int statusLogHeight;

// Sets every field to its default; the three derived folders are left alone.
void defaultconfig(config& c);
// Gives every row in use an identity no other row in use has, keeping those
// already unique; a row without one (0) or sharing one gets the next free.
void assignChannelIds(config& c);
// The update settings alone to their defaults.
void defaultUpdateSettings(config& c);
// An address the update settings may hold (the version file, the download
// page): https, with no white space or control bytes.
bool acceptableAddress(const std::string& url);
// True when the update check has somewhere to ask: the update server and the
// version file are both set. Without them KORD never checks for updates.
bool updateAddressSet(const config& c);
// What the update check says instead of asking, when no address is set.
std::string noUpdateAddressText();
// Creates the folder tree, sets defaults, then overlays the settings files.
// Never fails to its caller: a corrupt file gives the defaults and a notice.
void loadconfig(config& c);
// Writes the edition's XML file and "format.dat" (each replaced whole by
// rename). Throws std::runtime_error with the error's text.
void saveconfig(const config& c);

// The sample rate in Hz of cfg.samplerate (44100 when the index is out of range).
int cfgRate(const config& c = cfg);
// MP3 bit-rate index to kbit/s for the configured sample rate (any thread:
// the rate is read from a settings copy).
int BitrateFromIndex(int index);
int BitrateFromIndex(int index, int rate);
// The bit rates of a sample rate's list in kbit/s, index 0 (the highest)
// first: 14 values from 16000 to 48000 Hz, 12 at 8000 and 11025 Hz.
std::vector<int> bitrateList(int rate);
// The MP3 part of the settings dialog's format text, such as
// "MP3 Mode: CBR; Bitrate: 128 Kb/s; CRC Enabled;", for a sample rate in Hz.
std::string getmp3string(const opt& mp3, int rate);

// The options workers act on, copied consistently.
struct CfgOptions {
    std::string mask;
    std::string datapath;
    fWaveFormat format{};
    int32_t splitinterval = 4;
    bool timealign = false;
    int32_t overlap = 0;
    bool bwf = false;
    Codec codec = Codec::Wav;
    opt mp3;
    flacopusopt flacopus;
    bool normalize = false;
    int32_t cleanupdays = 100;
    int32_t cleanupminfreemb = 0;
    int32_t cleanupmaxgb = 0;
    int32_t samplerate = 5;
};
// The options and the folders recordings are written to: the default output
// folder and the folder of every channel in use. Only files inside them are
// ever deleted or converted on the word of a stored path.
struct CfgSnapshot : CfgOptions {
    std::vector<std::string> folders;
};
// Any thread. `generation`, when given, receives cfgGeneration() of the copy.
CfgOptions cfgOptions(uint64_t* generation = nullptr);
CfgSnapshot cfgSnapshot();
// Any thread: grows with every changeCfg, so a worker holding a copy can tell
// cheaply (one atomic load) whether it is still current.
uint64_t cfgGeneration();
// The recording folders of a record (see CfgSnapshot::folders).
std::vector<std::string> recordingFolders(const config& c);
// Main thread: applies `change` to `cfg` under the lock the copies take.
template <class F>
void changeCfg(F&& change);
// Main thread: replace the mask / format in `cfg`.
void setCfgMask(const std::string& mask);
void setCfgFormat(const fWaveFormat& f);

namespace detail {
void lockCfg();
void unlockCfg();  // also advances the generation
}  // namespace detail

template <class F>
void changeCfg(F&& change) {
    detail::lockCfg();
    struct Unlock {
        ~Unlock() { detail::unlockCfg(); }
    } unlock;
    change(cfg);
}

}  // namespace kord
