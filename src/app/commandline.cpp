/*
 * Turns argv into a CommandLine by matching each argument against a fixed list of options, and
 * stops at the first one it cannot accept. It also builds the --help text, whose wording, file
 * names and environment lines follow the edition the process has been set to. An option that takes
 * a value accepts it either as the next argument or after an equals sign. The protect and
 * unprotect lists grow by one entry each time their option appears.
 */
#include "app/commandline.h"

#include <cstring>

#include "config/config.h"

namespace kord {

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine c;
    // Parsing ends at the first error, so later arguments are neither read nor reported. Index 0
    // is skipped because it holds the program's name.
    for (int i = 1; i < argc && c.error.empty(); ++i) {
        const std::string a = argv[i];
        if (a == "--headless")
            c.headless = true;
        else if (a == "--record")
            c.record = true;
        else if (a == "--list-cards")
            c.listCards = true;
        else if (a == "--check-settings")
            c.checkSettings = true;
        else if (a == "--version")
            c.version = true;
        else if (a == "--help" || a == "-h")
            c.help = true;
        else if (a == "--status")
            c.status = true;
        else if (a == "--data-dir" && i + 1 < argc)
            c.dataDir = argv[++i];
        else if (a.rfind("--data-dir=", 0) == 0)
            c.dataDir = a.substr(std::strlen("--data-dir="));
        else if (a == "--data-dir")
            c.error = "--data-dir needs a folder";
        else if (a == "--metrics-listen" && i + 1 < argc)
            c.metricsListen = argv[++i];
        else if (a.rfind("--metrics-listen=", 0) == 0)
            c.metricsListen = a.substr(std::strlen("--metrics-listen="));
        else if (a == "--metrics-listen")
            c.error = "--metrics-listen needs ADDR:PORT";
        else if ((a == "--protect" || a == "--unprotect") && i + 1 < argc)
            (a == "--protect" ? c.protect : c.unprotect).push_back(argv[++i]);
        else if (a.rfind("--protect=", 0) == 0)
            c.protect.push_back(a.substr(std::strlen("--protect=")));
        else if (a.rfind("--unprotect=", 0) == 0)
            c.unprotect.push_back(a.substr(std::strlen("--unprotect=")));
        else if (a == "--protect" || a == "--unprotect")
            c.error = a + " needs a recording's file";
        else
            c.error = "unknown option " + a;
    }
    return c;
}

std::string helpText(const std::string& p) {
    // Each pair of texts below is chosen from this flag. The help of one edition therefore never
    // shows the other's driver files, device notes or environment variables.
    const bool asio = edition() == Edition::Asio;
    // Pads a label to 25 columns so the descriptions line up after the two leading spaces. For
    // example, "scheduler.xml" (13 characters) gets 12 spaces, while a label of 25 or more gets a
    // single space so it stays apart from its description.
    auto pad = [](std::string s) { return s.append(s.size() < 25 ? 25 - s.size() : 1, ' '); };
    std::string h = "usage: " + p + " [options]\n";
    h += asio ? "Records every configured channel of the sound cards into its own series of WAV files.\n"
              : "Records every configured channel of the system's capture devices (through ALSA) into its\n"
                "own series of WAV files.\n";
    h += "\n"
         "Options:\n"
         "  --headless          run without any window (also when no display is found),\n"
         "                      logging to standard output\n"
         "  --record            arm every channel once started, as the settings' auto-start\n"
         "                      does, without changing the settings\n"
         "  --data-dir DIR      keep everything under DIR instead of $XDG_DATA_HOME\n"
         "  --metrics-listen ADDR:PORT\n"
         "                      serve Prometheus metrics at http://ADDR:PORT/metrics\n"
         "                      (127.0.0.1:9464, [::1]:9464, or a port alone for 127.0.0.1;\n"
         "                      replaces the address in the settings)\n";
    h += asio ? "  --list-cards        list the cards the drivers offer and their inputs, then end\n"
              : "  --list-cards        list the capture devices, their inputs and mixer lines, then end\n";
    h += "  --export --channel NAME --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\"\n"
         "           --output FILE\n"
         "                      write the channel's recordings in that stretch (local time)\n"
         "                      into FILE (.wav, .flac, .mp3 or .opus), silence where nothing\n"
         "                      was recorded; exit status 0 written, 4 nothing recorded there\n"
         "                      (kord-export --help says more)\n";
    h += "  --catalogue-search [--channel NAME] [--recorder NAME] [--from \"YYYY-MM-DD HH:MM:SS\"]\n"
         "           [--to \"YYYY-MM-DD HH:MM:SS\"] [--limit N]\n"
         "                      search the fleet's catalogue (the settings' Catalogue\n"
         "                      Connection): one JSON line per recording of any recorder,\n"
         "                      newest first; exit status 0 found, 4 none found, 1 the\n"
         "                      catalogue cannot be reached (kord-catalogue --help says more)\n";
    h += "  --protect FILE      keep the recording of FILE (its audio or its .kord descriptor)\n"
         "                      from every cleanup rule and from Delete, then end; works\n"
         "                      while the recorder runs (may be given more than once)\n"
         "  --unprotect FILE    let the cleanup and Delete remove it again, then end\n";
    h += "  --check-settings    read the settings files, say what is wrong, then end\n"
         "  --status            print the state of the recorder running on the same data\n"
         "                      folder as JSON (cards, channels, folders, alarms), then end\n"
         "  --version           print the version and end\n"
         "  -h, --help          print this help and end\n"
         "\n"
         "Files and folders, under the base folder $XDG_DATA_HOME/Tarnwick/KORD/4.0/\n"
         "($XDG_DATA_HOME is ~/.local/share when unset):\n";
    // The settings file's name comes from settingsFileName() at run time, so this line is padded
    // in code rather than laid out in the literal like the fixed folder lines below.
    h += "  " + pad(settingsFileName() + ", format.dat") +
         "settings (see the help pages for their elements)\n";
    // The scheduler file's name depends on the edition, so it is padded in code as well.
    h += "  " + pad(asio ? "scheduler.xml" : "schedulerds.xml") + "daily recording times\n";
    h += "  Logs/                    the daily log files\n"
         "  Data/                    recording descriptors (.kord), by year, month and day\n"
         "  Data/protected.list      the protected recordings, a descriptor a line\n"
         "  Recordings/              the default output folder\n"
         "  locks/                   lock files of the descriptors\n";
    // The socket's name includes the program name. For p "kordasio" the label
    // "Data/kord-kordasio.sock" is 23 characters and gets two spaces. The continuation line is
    // indented by hand to sit under the descriptions.
    h += "  " + pad("Data/kord-" + p + ".sock") + "the socket --status asks, the user's alone\n" +
         "                           ($XDG_RUNTIME_DIR when the folder's path is too long)\n";
    // The asio edition lists where driver files are found. The other edition explains how capture
    // devices are numbered and the stereo input layout.
    if (asio)
        h += "Driver files (*.driver): <program folder>/../lib/kord/drivers.d,\n"
             "  <install prefix>/lib/kord/drivers.d, $XDG_CONFIG_HOME/kord/drivers.d\n"
             "  (the signal driver, test tones, is in ../lib/kord/drivers-available: copy its\n"
             "  file into $XDG_CONFIG_HOME/kord/drivers.d to enable it)\n";
    else
        h += "Capture devices: card 0, 1, ... are the PCMs that `arecord -L` lists and that can\n"
             "  capture (the default device itself is not a card of its own): the running sound\n"
             "  server first, then the hardware, JACK and OSS, and last the null device and the\n"
             "  converters that produce nothing of their own; each records in stereo: input 0\n"
             "  left, 1 right, 2 both as mono.\n";
    h += "\n"
         "Signals: SIGTERM, SIGINT (Ctrl+C) and SIGHUP stop the recorder in order: every\n"
         "open recording is finished and its descriptor written first.\n"
         "\n"
         "Environment:\n"
         "  XDG_DATA_HOME           where the base folder lives\n";
    if (asio)
        h += "  XDG_CONFIG_HOME         where the per-user driver files live (kord/drivers.d)\n"
             "  KORD_DRIVER_REGISTRY    ':'-separated folders of driver files, replacing the others\n"
             "  JACK_DEFAULT_SERVER     the JACK server the JACK driver joins (default \"default\")\n";
    else
        h += "  KORD_CAPTURE_DEVICES    PCM names separated by spaces (\"pulse hw:CARD=USB,DEV=0\"):\n"
             "                          the cards, in this order, instead of every listed PCM\n"
             "  PULSE_SERVER            the PulseAudio server the pulse PCM and mixer reach\n";
    h += "  DISPLAY, WAYLAND_DISPLAY   a desktop: the window opens unless --headless\n"
         "\n"
         "Exit status: 0 stopped in order (or the listing or check found nothing wrong);\n"
         "1 could not run (already running, unusable data folder), the check found\n"
         "problems or a file to protect is no recording; 2 a wrong command line;\n"
         "3 --status found no recorder running.\n";
    return h;
}

}  // namespace kord
