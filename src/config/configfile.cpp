// Reading and writing the settings files. The XML layout (element and attribute
// names, their order, "0"/"1" versus "true"/"false") is what files written by
// earlier versions hold, so it is kept exactly.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>

#include "config/alarmsettings.h"
#include "config/config.h"
#include "config/namerules.h"
#include "config/password.h"
#include "config/cataloguesettings.h"
#include "config/updatesettings.h"
#include "core/eventlog.h"
#include "core/notice.h"
#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/utf16.h"

namespace kord {

namespace {

struct CorruptSettings : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void corrupt(const std::string& what) { throw CorruptSettings(what); }

pugi::xml_node need(pugi::xml_node parent, const char* name) {
    pugi::xml_node n = parent.child(name);
    if (!n) corrupt(std::string("missing element ") + name);
    return n;
}

int32_t parseInt(const char* text, const char* what) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == text || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        corrupt(std::string("not a number: ") + what);
    return static_cast<int32_t>(v);
}

int32_t reqInt(pugi::xml_node n, const char* attr) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) corrupt(std::string("missing attribute ") + n.name() + "." + attr);
    return parseInt(a.value(), attr);
}

bool parseBool(const char* text, const char* what) {
    if (strcasecmp(text, "true") == 0) return true;
    if (strcasecmp(text, "false") == 0) return false;
    return parseInt(text, what) != 0;
}

bool reqBool(pugi::xml_node n, const char* attr) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) corrupt(std::string("missing attribute ") + n.name() + "." + attr);
    return parseBool(a.value(), attr);
}

// A missing text attribute reads as empty text.
std::string text(pugi::xml_node n, const char* attr) { return n.attribute(attr).value(); }

int32_t childValue(pugi::xml_node ch, const char* name) { return reqInt(need(ch, name), "Value"); }

void createFolderTree(const std::string& appdata) {
    // One level at a time, each only when missing; failures surface later when
    // a file cannot be written, which names the real problem.
    std::string p = appdata;
    for (const char* part : {"/Tarnwick", "/KORD", "/4.0"}) {
        p += part;
        std::error_code ec;
        std::filesystem::create_directory(p, ec);
    }
    for (const char* sub : {"/Logs", "/Data", "/Recordings"}) {
        std::error_code ec;
        std::filesystem::create_directory(p + sub, ec);
    }
}

void readFormat(const std::string& path, fWaveFormat& f) {
    std::ifstream in(path, std::ios::binary);
    if (!in) corrupt("cannot open " + path);
    in.read(reinterpret_cast<char*>(&f), sizeof f);
    if (in.bad()) corrupt("cannot read " + path);
}

void parseSettings(const std::string& xmlPath, const std::string& formatPath, config& c, int& width) {
    fWaveFormat format = c.format;
    std::ifstream probe(formatPath, std::ios::binary);
    if (!probe) corrupt("cannot open " + formatPath);
    probe.close();

    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_file(xmlPath.c_str());
    if (!r) corrupt(std::string("XML error: ") + r.description());
    pugi::xml_node root;
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_element && std::strcmp(n.name(), "KORD") == 0) {
            root = n;
            break;
        }
    if (!root) corrupt("no KORD element");

    pugi::xml_node pw = need(root, "Password");
    std::string key = text(pw, "Key");
    c.protectsettings = reqBool(pw, "Settings");
    c.protectexit = reqBool(pw, "Exit");
    c.protectbrowser = reqBool(pw, "Browser");
    c.outpath = text(need(root, "Output"), "Path");
    c.mask = text(need(root, "Autonames"), "Mask");
    c.agc = reqBool(need(root, "AGC"), "Enabled");
    pugi::xml_node win = need(root, "Window");
    c.showlog = reqBool(win, "Status");
    c.toolbar = reqBool(win, "Toolbar");
    c.stayontop = reqBool(win, "Stayontop");
    c.columns = reqInt(win, "Columns");
    pugi::xml_node mp3 = need(root, "MP3");
    c.mp3.bitrate = reqInt(mp3, "Bitrate");
    c.mp3.avgbitrate = reqInt(mp3, "AvgBitrate");
    c.mp3.mp3mode = reqInt(mp3, "Mode");
    c.mp3.vbrmax = reqInt(mp3, "VBRMax");
    c.mp3.vbrquality = reqInt(mp3, "VBRQuality");
    c.mp3.mp3crc = reqBool(mp3, "CRC");
    // Optional, as files written before these targets existed lack them.
    if (pugi::xml_node n = root.child("FLAC"); n && n.attribute("Level"))
        c.flacopus.flaclevel = std::clamp(reqInt(n, "Level"), kFlacLevelMin, kFlacLevelMax);
    if (pugi::xml_node n = root.child("Opus"); n && n.attribute("Bitrate"))
        c.flacopus.opuskbps = std::clamp(reqInt(n, "Bitrate"), kOpusKbpsMin, kOpusKbpsMax);
    pugi::xml_node rec = need(root, "Recording");
    c.samplerate = reqInt(rec, "SamplingRate");
    c.codec = codecFromNumber(reqInt(rec, "Codec"));
    c.autostart = reqBool(rec, "Autostart");
    c.splitinterval = reqInt(rec, "SplitInterval");
    if (rec.attribute("TimeAlign")) c.timealign = reqBool(rec, "TimeAlign");
    if (rec.attribute("Overlap")) c.overlap = reqInt(rec, "Overlap");
    // Absent in settings written before Broadcast WAV existed: off.
    if (rec.attribute("Bwf")) c.bwf = reqBool(rec, "Bwf");
    pugi::xml_node play = need(root, "Playback");
    c.playcard = reqInt(play, "Card");
    c.playvolume = reqInt(play, "Volume");
    // Optional: settings written before the editor was configurable lack it.
    if (pugi::xml_attribute a = play.attribute("Editor")) c.editor = a.value();
    pugi::xml_node cleanup = need(root, "Cleanup");
    c.cleanupdays = reqInt(cleanup, "Days");
    // Optional: settings written before retention by space lack them (off).
    if (cleanup.attribute("MinFreeMB")) c.cleanupminfreemb = reqInt(cleanup, "MinFreeMB");
    if (cleanup.attribute("MaxGB")) c.cleanupmaxgb = reqInt(cleanup, "MaxGB");
    if (pugi::xml_node n = root.child("Normalize"); n && n.attribute("Enabled"))
        c.normalize = reqBool(n, "Enabled");
    readUpdateSettings(root, c);
    readAlarmSettings(root, c);
    readCatalogueSettings(root, c);
    if (pugi::xml_node d = root.child("Display")) {
        if (d.attribute("Width")) width = reqInt(d, "Width");
        if (width < 100) width = 101;
    }

    pugi::xml_node chans = need(root, "Channels");
    c.chcount = reqInt(chans, "Number");
    int i = 0;
    for (pugi::xml_node ch = chans.child("Channel"); ch && i < kMaxChannels; ch = ch.next_sibling(), ++i) {
        if (ch.type() != pugi::node_element) {
            --i;
            continue;
        }
        channel& row = c.channels[i];
        row.name = text(ch, "Name");
        // Both optional: files of older versions have neither.
        if (pugi::xml_attribute id = ch.attribute("Id")) row.id = reqInt(ch, "Id");
        row.card = childValue(ch, "Card");
        row.cardname = text(need(ch, "Card"), "Name");
        row.volume = childValue(ch, "Volume");
        row.folder = text(need(ch, "Folder"), "Value");
        row.mode = childValue(ch, "Mode");
        row.voxlevel = childValue(ch, "VOXLevel");
        row.voxtime = childValue(ch, "VOXTime");
        row.deltime = childValue(ch, "DelIfSmaller");
        // Optional: files of older versions have none (no pre-roll).
        if (ch.child("PreRoll")) row.preroll = childValue(ch, "PreRoll");
        if (pugi::xml_node old = ch.child("Ch")) {
            int v = reqInt(old, "Value");
            if (edition() == Edition::Asio) {
                row.chnum = v;
                row.stereo = false;
            } else if (v >= 0 && v <= 2) {
                row.chnum = v;
                row.stereo = false;
            } else if (v == 3) {
                row.chnum = 3;
                row.stereo = true;
            }
        } else {
            if (pugi::xml_node n = ch.child("Chnum")) row.chnum = reqInt(n, "Value");
            if (pugi::xml_node n = ch.child("Stereo")) row.stereo = reqBool(n, "Value");
        }
    }
    // Rows the file does not list would be default channels nobody set up
    // (armed by auto-start): the count stops at the listed rows. A count past
    // a full table is left for the start-up to clamp, as it always was.
    if (c.chcount > i && i < kMaxChannels) {
        logevent("Settings list " + std::to_string(i) + " channels, not " + std::to_string(c.chcount) +
                 ": using " + std::to_string(i));
        c.chcount = i;
    }

    pugi::xml_node cards = need(root, "Cards");
    i = 0;
    for (pugi::xml_node cd = cards.child("Card"); cd && i < kMaxCards; cd = cd.next_sibling()) {
        if (cd.type() != pugi::node_element) continue;
        c.mixerline[i++] = reqInt(cd, "MixerLine");
    }

    readFormat(formatPath, format);
    // A format nothing can be recorded in would fail every later conversion
    // with a message that names something else: refused here, where it is read.
    if (std::string problem = formatProblem(format.fx); !problem.empty()) {
        logevent("format.dat refused (" + problem + "): using the default format");
        showNotice({"Initialization Error", "Configuration file corrupted. KORD will load default settings.",
                    NoticeKind::Error});
        pcmformat(ratetable[5], 1, 16, format);
    }
    c.format = format;

    // Files of older versions kept the password itself; it is hashed here and
    // written hashed by the next save.
    c.password = key.empty() || isPasswordHash(key) ? key : hashPassword(key);
}

// Text from the file reaches file names and, as UTF-16, descriptors: bytes
// that are not UTF-8 are repaired the way the descriptor would read them.
void repairText(std::string& s, const std::string& what) {
    std::string repaired = utf16ToUtf8(utf8ToUtf16(s));
    if (repaired == s) return;
    logevent("Invalid UTF-8 in " + what + " repaired: " + repaired);
    s = std::move(repaired);
}

// Folders are absolute; a relative one would follow the working directory of
// whoever started the program, so it is taken below the base folder instead.
void anchorFolder(std::string& folder, const std::string& base, const std::string& what) {
    const std::string native = toNativePath(folder);
    if (!native.empty() && native.front() == '/') return;
    std::string anchored = base + native;
    logevent("Relative folder \"" + folder + "\" of " + what + " taken as " + anchored);
    folder = std::move(anchored);
}

// Row `row`'s default name, or the first "Channel<n>" no other row uses.
std::string freeDefaultName(const config& c, int row, const config& defaults) {
    const int inUse = std::clamp(c.chcount, 0, kMaxChannels);
    auto taken = [&](const std::string& name) {
        for (int i = 0; i < inUse; ++i)
            if (i != row && sameChannelName(name, c.channels[i].name)) return true;
        return false;
    };
    std::string name = defaults.channels[row].name;
    for (int n = 0; taken(name); ++n) name = "Channel" + std::to_string(n);
    return name;
}

// What the loaded record will be used for: names and the mask become file
// names, folders become the places recordings go. Each refusal or repair is
// logged with what it changed.
void checkLoaded(config& c, const config& defaults) {
    assignChannelIds(c);
    repairText(c.outpath, "the output folder");
    anchorFolder(c.outpath, c.basepath, "the output folder");
    repairText(c.mask, "the naming mask");
    if (MaskProblem p = validateMask(c.mask); p != MaskProblem::None) {
        logevent(std::string(maskProblemText(p)) + " Mask refused: \"" + c.mask + "\"");
        c.mask = defaults.mask;
    }
    // Rows beyond the count are not used; the channel dialog sets a row up
    // when it takes it into use.
    for (int i = 0; i < std::clamp(c.chcount, 0, kMaxChannels); ++i) {
        channel& row = c.channels[i];
        repairText(row.name, "the name of channel " + std::to_string(i));
        // The dialog's checks, against the rows before this one: a name that
        // cannot name a file, would split a log line or a queue entry, or is
        // taken already gets a free default name, and the line says which row.
        if (const ChannelNameProblem p = validateChannelName(c, row.name, i, i);
            p != ChannelNameProblem::None) {
            const std::string refused = row.name;
            row.name = freeDefaultName(c, i, defaults);
            logevent(std::string(channelNameProblemText(p)) + " Channel name of row " + std::to_string(i) +
                     " refused: \"" + refused + "\"; named " + row.name);
        }
        // The memory a channel's pre-roll takes is bounded by its range.
        if (const int32_t p = std::clamp(row.preroll, 0, kMaxPreRollSeconds); p != row.preroll) {
            logevent("Pre-roll of " + row.name + " out of range (0.." + std::to_string(kMaxPreRollSeconds) +
                     " s): " + std::to_string(row.preroll) + "; using " + std::to_string(p));
            row.preroll = p;
        }
        repairText(row.cardname, "the card of " + row.name);
        repairText(row.folder, "the folder of " + row.name);
        anchorFolder(row.folder, c.basepath, row.name);
    }
}

}  // namespace

void loadconfig(config& c) {
    std::string appdata = dataHome();
    createFolderTree(appdata);
    std::string base = appdata + "/Tarnwick/KORD/4.0/";
    c.logpath = base + "Logs";
    c.datapath = base + "Data";
    c.basepath = base;
    defaultconfig(c);

    std::string xmlPath = base + settingsFileName();
    std::string formatPath = base + "format.dat";
    std::error_code ec;
    if (!std::filesystem::exists(xmlPath, ec) || !std::filesystem::exists(formatPath, ec)) return;

    logevent("Loading settings...");
    int width = panelWidth;
    try {
        parseSettings(xmlPath, formatPath, c, width);
        panelWidth = width;
        config defaults;
        defaults.basepath = c.basepath;
        defaultconfig(defaults);
        checkLoaded(c, defaults);
    } catch (const std::exception& e) {
        defaultconfig(c);
        logevent(std::string("Settings refused (") + e.what() + "): using the defaults");
        showNotice({"Initialization Error", "Configuration file corrupted. KORD will load default settings.",
                    NoticeKind::Error});
    }
}

namespace {
const char* b01(bool v) { return v ? "1" : "0"; }
const char* word(bool v) { return v ? "true" : "false"; }
}  // namespace

void saveconfig(const config& src) {
    const config c = src;  // a copy, so a dialog changing cfg cannot tear the file
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("KORD");
    root.append_attribute("Version") = "4";

    pugi::xml_node pw = root.append_child("Password");
    pw.append_attribute("Key") = c.password.c_str();
    pw.append_attribute("Settings") = b01(c.protectsettings);
    pw.append_attribute("Exit") = b01(c.protectexit);
    pw.append_attribute("Browser") = b01(c.protectbrowser);
    root.append_child("Output").append_attribute("Path") = c.outpath.c_str();
    root.append_child("Autonames").append_attribute("Mask") = c.mask.c_str();
    root.append_child("AGC").append_attribute("Enabled") = b01(c.agc);
    pugi::xml_node win = root.append_child("Window");
    win.append_attribute("Status") = b01(c.showlog);
    win.append_attribute("Toolbar") = b01(c.toolbar);
    win.append_attribute("Stayontop") = b01(c.stayontop);
    win.append_attribute("Columns") = c.columns;
    pugi::xml_node mp3 = root.append_child("MP3");
    mp3.append_attribute("Bitrate") = c.mp3.bitrate;
    mp3.append_attribute("AvgBitrate") = c.mp3.avgbitrate;
    mp3.append_attribute("Mode") = c.mp3.mp3mode;
    mp3.append_attribute("VBRMax") = c.mp3.vbrmax;
    mp3.append_attribute("VBRQuality") = c.mp3.vbrquality;
    mp3.append_attribute("CRC") = b01(c.mp3.mp3crc);
    root.append_child("FLAC").append_attribute("Level") = c.flacopus.flaclevel;
    root.append_child("Opus").append_attribute("Bitrate") = c.flacopus.opuskbps;
    pugi::xml_node rec = root.append_child("Recording");
    rec.append_attribute("SamplingRate") = c.samplerate;
    rec.append_attribute("Codec") = codecNumber(c.codec);
    rec.append_attribute("Autostart") = b01(c.autostart);
    rec.append_attribute("SplitInterval") = c.splitinterval;
    rec.append_attribute("TimeAlign") = b01(c.timealign);
    rec.append_attribute("Overlap") = c.overlap;
    rec.append_attribute("Bwf") = b01(c.bwf);
    pugi::xml_node play = root.append_child("Playback");
    play.append_attribute("Card") = c.playcard;
    play.append_attribute("Volume") = c.playvolume;
    play.append_attribute("Editor") = c.editor.c_str();
    pugi::xml_node cleanup = root.append_child("Cleanup");
    cleanup.append_attribute("Days") = c.cleanupdays;
    cleanup.append_attribute("MinFreeMB") = c.cleanupminfreemb;
    cleanup.append_attribute("MaxGB") = c.cleanupmaxgb;
    root.append_child("Normalize").append_attribute("Enabled") = word(c.normalize);
    pugi::xml_node disp = root.append_child("Display");
    disp.append_attribute("Width") = panelWidth;
    disp.append_attribute("Height") = statusLogHeight;
    writeUpdateSettings(root, c);
    writeAlarmSettings(root, c);
    writeCatalogueSettings(root, c);

    pugi::xml_node chans = root.append_child("Channels");
    chans.append_attribute("Number") = c.chcount;
    for (const channel& row : c.channels) {
        pugi::xml_node ch = chans.append_child("Channel");
        ch.append_attribute("Name") = row.name.c_str();
        ch.append_attribute("Id") = row.id;
        auto value = [&](const char* name) { return ch.append_child(name).append_attribute("Value"); };
        value("Card") = row.card;
        if (!row.cardname.empty()) ch.child("Card").append_attribute("Name") = row.cardname.c_str();
        value("Volume") = row.volume;
        value("Folder") = row.folder.c_str();
        value("Mode") = row.mode;
        value("VOXLevel") = row.voxlevel;
        value("VOXTime") = row.voxtime;
        value("DelIfSmaller") = row.deltime;
        value("PreRoll") = row.preroll;
        value("Chnum") = row.chnum;
        value("Stereo") = word(row.stereo);
    }
    pugi::xml_node cards = root.append_child("Cards");
    for (int32_t line : c.mixerline) cards.append_child("Card").append_attribute("MixerLine") = line;

    std::ostringstream xml;
    doc.save(xml, "  ", pugi::format_indent, pugi::encoding_utf8);
    try {
        // The settings hold the password's hash: for the user's eyes only.
        writeFileAtomically(c.basepath + settingsFileName(), std::string_view(xml.str()), 0600);
        writeFileAtomically(
            c.basepath + "format.dat",
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&c.format), sizeof c.format));
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace kord
