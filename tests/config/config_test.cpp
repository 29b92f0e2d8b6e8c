/*
 * Exercises loadconfig and saveconfig against a sandboxed application-data root. loadFrom writes
 * the settings XML and format.dat into the base folder, sets the edition, and collects the notices
 * loadconfig shows through setNoticeSink. The tests then read the results from the config struct,
 * the notices, and the log lines posted to the main queue (postedLogTexts) or kept in statusLog. A
 * corrupt file must give all defaults plus one notice. A refused single value must be logged while
 * the rest of the file stands. Saving writes all 256 channel rows and must survive a reload
 * unchanged. Desktop autorun, launcher escaping and the bitrate tables are checked alongside.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "config/desktop.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "config/namerules.h"
#include "config/password.h"
#include "core/notice.h"
#include "platform/paths.h"
#include "testsupport.h"

using namespace kord;

namespace {

// Fixtures are read from the directory given by KORD_CONFIG_FIXTURES at build time.
std::string fixture(const char* name) {
    return test::readText(std::string(KORD_CONFIG_FIXTURES) + "/" + name);
}

// Loads `xml` (and a format.dat unless `withFormat` is false) from a sandboxed
// base folder; returns the notices shown.
struct Loaded {
    config c;
    std::vector<Notice> notices;
};

// The default format.dat is 8000 Hz stereo 16-bit PCM, unlike the 44100 Hz mono default, so a test
// can tell whether the file's format was taken. A non-empty formatBytes replaces those bytes,
// including short or impossible ones.
Loaded loadFrom(const std::string& xml, bool withFormat = true, Edition ed = Edition::Asio,
                const std::string& formatBytes = std::string()) {
    setEdition(ed);
    std::string base = baseFolder();
    std::filesystem::create_directories(base);
    test::writeText(base + settingsFileName(), xml);
    if (withFormat) {
        fWaveFormat f;
        pcmformat(8000, 2, 16, f);
        std::string bytes =
            formatBytes.empty() ? std::string(reinterpret_cast<char*>(&f), sizeof f) : formatBytes;
        test::writeText(base + "format.dat", bytes);
    }
    Loaded out;
    // The sink captures a local by reference, so it is removed before returning. The edition is
    // then set back to Asio so the next load starts from the same edition.
    setNoticeSink([&](const Notice& n) { out.notices.push_back(n); });
    loadconfig(out.c);
    setNoticeSink(nullptr);
    setEdition(Edition::Asio);
    return out;
}

// Only the first occurrence is removed, and a missing fragment fails the expectation.
std::string without(std::string xml, const std::string& what) {
    auto pos = xml.find(what);
    EXPECT_NE(pos, std::string::npos) << what;
    return xml.erase(pos, what.size());
}

// Replaces only the first occurrence of `from`.
std::string replaced(std::string xml, const std::string& from, const std::string& to) {
    auto pos = xml.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return xml.replace(pos, from.size(), to);
}

}  // namespace

TEST(Config, DefaultsWithNoSettingsFile) {
    test::AppDataSandbox sb;
    config c;
    loadconfig(c);
    // With no settings file, the base folder lies under the sandbox root. The Logs, Data and
    // Recordings subfolders are created during the load.
    std::string base = sb.root() + "/Tarnwick/KORD/4.0/";
    EXPECT_EQ(c.basepath, base);
    EXPECT_EQ(c.logpath, base + "Logs");
    EXPECT_EQ(c.datapath, base + "Data");
    for (const char* sub : {"Logs", "Data", "Recordings"})
        EXPECT_TRUE(std::filesystem::is_directory(base + sub));
    EXPECT_EQ(c.chcount, 1);
    EXPECT_EQ(c.channels[0].name, "Channel0");
    // All 256 rows get default names, not just the one counted by chcount.
    EXPECT_EQ(c.channels[255].name, "Channel255");
    EXPECT_EQ(c.channels[0].card, 0);
    EXPECT_EQ(c.channels[0].chnum, 0);
    EXPECT_FALSE(c.channels[0].stereo);
    EXPECT_EQ(c.channels[0].mode, 1);
    EXPECT_EQ(c.channels[0].folder, base + "Recordings");
    EXPECT_EQ(c.outpath, base + "Recordings");
    EXPECT_EQ(cfgRate(c), 44100);
    EXPECT_EQ(c.format.fx.wFormatTag, 1);
    EXPECT_EQ(c.format.fx.nChannels, 1);
    EXPECT_EQ(c.format.fx.wBitsPerSample, 16);
    EXPECT_EQ(c.format.fx.nSamplesPerSec, 44100u);
    // 44100 frames × 2 bytes per 16-bit mono frame = 88200.
    EXPECT_EQ(c.format.fx.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(c.format.fx.nBlockAlign, 2);
    EXPECT_EQ(c.splitinterval, 4);
    EXPECT_EQ(c.mask, "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%");
    EXPECT_EQ(c.playvolume, -3000);
    EXPECT_EQ(c.editor, "xdg-open");
    EXPECT_TRUE(c.mp3.mp3crc);
}

TEST(Config, LoadsAnOlderFile) {
    test::AppDataSandbox sb;
    // panelWidth is set before the load. The older file has no Display element, so the value must
    // survive unchanged.
    panelWidth = 230;
    Loaded l = loadFrom(fixture("older.xml"));
    const config& c = l.c;
    EXPECT_TRUE(l.notices.empty());
    // Only a hash is kept, so the check goes through checkPassword and not through string
    // equality.
    EXPECT_TRUE(checkPassword(c.password, "Secret1"));  // kept hashed, never as typed
    EXPECT_NE(c.password, "Secret1");
    EXPECT_TRUE(c.protectsettings);
    EXPECT_TRUE(c.protectbrowser);
    EXPECT_EQ(c.outpath, "/srv/rec");
    EXPECT_EQ(c.mask, "%yy%\\%mn%\\%name%-%hh%%nn%");
    EXPECT_FALSE(c.showlog);
    EXPECT_EQ(c.columns, 2);
    EXPECT_EQ(c.mp3.vbrquality, 7);
    EXPECT_FALSE(c.mp3.mp3crc);
    EXPECT_EQ(c.samplerate, 6);
    EXPECT_TRUE(c.autostart);
    // Optional parts missing: their defaults stand.
    EXPECT_FALSE(c.timealign);
    EXPECT_EQ(c.overlap, 0);
    EXPECT_EQ(c.cleanupminfreemb, 0);
    EXPECT_EQ(c.cleanupmaxgb, 0);
    EXPECT_FALSE(c.normalize);
    EXPECT_EQ(c.editor, "xdg-open");
    EXPECT_EQ(panelWidth, 230);
    EXPECT_EQ(c.chcount, 3);
    EXPECT_EQ(c.channels[0].name, "Studio A");
    EXPECT_EQ(c.channels[0].chnum, 5);
    EXPECT_TRUE(c.channels[0].stereo);
    EXPECT_EQ(c.channels[0].deltime, 4);
    EXPECT_EQ(c.channels[0].preroll, 0);  // no PreRoll element: none
    // "Ch" wins over "Chnum"/"Stereo" and means a mono input here.
    EXPECT_EQ(c.channels[1].chnum, 3);
    EXPECT_FALSE(c.channels[1].stereo);
    EXPECT_EQ(c.channels[2].chnum, 7);
    // Entries beyond the file keep their defaults.
    EXPECT_EQ(c.channels[3].name, "Channel3");
    EXPECT_EQ(c.mixerline[1], 3);
    EXPECT_EQ(c.mixerline[2], 0);
    // These come from format.dat (8000 Hz stereo), not from the defaults.
    EXPECT_EQ(c.format.fx.nSamplesPerSec, 8000u);
    EXPECT_EQ(c.format.fx.nChannels, 2);
}

TEST(Config, OldChValuesInTheSystemAudioEdition) {
    test::AppDataSandbox sb;
    // The same file under the Wdm edition reads "Ch" differently: 3 becomes a stereo input, and 7
    // is not accepted, so that row keeps its defaults.
    Loaded l = loadFrom(fixture("older.xml"), true, Edition::Wdm);
    EXPECT_EQ(l.c.channels[1].chnum, 3);
    EXPECT_TRUE(l.c.channels[1].stereo);
    EXPECT_EQ(l.c.channels[2].chnum, 0);  // 7: left at the defaults
    EXPECT_FALSE(l.c.channels[2].stereo);
}

TEST(Config, DisplayWidthRule) {
    test::AppDataSandbox sb;
    // A width below 100 or a missing Width is raised to 101. Width 100 is taken as given, and
    // Height does not affect the result.
    const std::pair<const char*, int> cases[] = {{"<Display Width=\"99\"/>", 101},
                                                 {"<Display Width=\"100\"/>", 100},
                                                 {"<Display Width=\"400\" Height=\"7\"/>", 400},
                                                 {"<Display/>", 101}};
    for (const auto& [element, width] : cases) {
        // Reset before each load so the value seen comes from this case alone.
        panelWidth = 50;
        Loaded l = loadFrom(replaced(fixture("older.xml"), "<Channels", std::string(element) + "<Channels"));
        EXPECT_EQ(panelWidth, width) << element;
    }
    // Restores the width the other tests expect.
    panelWidth = 230;
}

TEST(Config, CorruptFilesGiveDefaultsAndOneNotice) {
    test::AppDataSandbox sb;
    const std::string xml = fixture("older.xml");
    // Each case breaks the file in a different way, from a missing required element to no content
    // at all. Every one must fall back to the whole default config.
    const std::pair<const char*, std::string> cases[] = {
        {"missing Cleanup", without(xml, "<Cleanup Days=\"31\"/>")},
        {"malformed XML", xml.substr(0, xml.size() / 2)},
        {"non-numeric integer", replaced(xml, "Columns=\"2\"", "Columns=\"two\"")},
        {"missing Boolean", replaced(xml, " Exit=\"0\"", "")},
        {"bad Boolean", replaced(xml, "Exit=\"0\"", "Exit=\"maybe\"")},
        {"channel without Card", replaced(xml, "<Card Value=\"1\"/>", "")},
        {"non-numeric pre-roll",
         replaced(xml, "<DelIfSmaller Value=\"4\"/>", "<DelIfSmaller Value=\"4\"/><PreRoll Value=\"2s\"/>")},
        {"wrong root", replaced(replaced(xml, "<KORD Version", "<KORDX Version"), "</KORD>", "</KORDX>")},
        {"empty file", ""},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        Loaded l = loadFrom(text);
        // Exactly one notice per failed load, not one per bad value.
        ASSERT_EQ(l.notices.size(), 1u);
        EXPECT_EQ(l.notices[0].caption, "Initialization Error");
        EXPECT_EQ(l.notices[0].text, "Configuration file corrupted. KORD will load default settings.");
        EXPECT_EQ(l.c.chcount, 1);
        EXPECT_EQ(l.c.channels[0].name, "Channel0");
        EXPECT_TRUE(l.c.password.empty());
        // The base folder still points at the sandbox even after a failed parse.
        EXPECT_EQ(l.c.basepath, baseFolder());
    }
}

TEST(Config, XmlWithoutFormatFileIsIgnored) {
    test::AppDataSandbox sb;
    // An XML file without a format.dat beside it is ignored with no notice, so the channel and
    // path defaults stand.
    Loaded l = loadFrom(fixture("older.xml"), false);
    EXPECT_TRUE(l.notices.empty());
    EXPECT_EQ(l.c.chcount, 1);
    EXPECT_EQ(l.c.outpath, baseFolder() + "Recordings");
}

TEST(Config, ShortFormatFileFillsOnlyItsBytes) {
    test::AppDataSandbox sb;
    fWaveFormat f;
    pcmformat(8000, 2, 16, f);
    Loaded l =
        loadFrom(fixture("older.xml"), true, Edition::Asio, std::string(reinterpret_cast<char*>(&f), 4));
    EXPECT_EQ(l.c.format.fx.nChannels, 2);            // from the file
    EXPECT_EQ(l.c.format.fx.nSamplesPerSec, 44100u);  // default
}

TEST(Config, SaveWritesEveryRowAndRoundTripsText) {
    test::AppDataSandbox sb;
    config c;
    loadconfig(c);
    c.chcount = 2;
    // Non-ASCII text in the name, and quotes, < & > in the folder, must come back unchanged after
    // the XML escaping.
    c.channels[0].name = "Studio Ä — 録音";
    c.channels[0].folder = sb.root() + "/Aufnahmen/Größe \"1\" <&>";
    c.channels[1].stereo = true;
    c.channels[1].preroll = 7;
    c.normalize = true;
    c.timealign = true;
    c.overlap = 5;
    c.cleanupminfreemb = 500;
    c.cleanupmaxgb = 2;
    c.mask = "%yy%\\%name%";
    c.password = hashPassword("pw");
    // The recordings browser's player and editor, as the user left them.
    c.playcard = 2;
    c.playvolume = -10000;
    c.editor = "wave-editor --open \"%f\" & <x>";
    pcmformat(22050, 2, 8, c.format);
    saveconfig(c);

    std::string xml = test::readText(c.basepath + "config.xml");
    // More than 500 lines, because every one of the 256 rows is written out.
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n') > 500, true);
    auto count = [&](const std::string& s) {
        size_t n = 0;
        // The search restarts one past each match, so every occurrence is counted.
        for (size_t p = 0; (p = xml.find(s, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    // 256 rows are written even though chcount is 2.
    EXPECT_EQ(count("<Channel "), 256u);
    EXPECT_EQ(count("<Card MixerLine="), 256u);
    EXPECT_NE(xml.find("<Normalize Enabled=\"true\""), std::string::npos);
    EXPECT_NE(xml.find("<Stereo Value=\"true\""), std::string::npos);
    EXPECT_NE(xml.find("<Stereo Value=\"false\""), std::string::npos);
    EXPECT_NE(xml.find("TimeAlign=\"1\""), std::string::npos);
    EXPECT_NE(xml.find("CRC=\"1\""), std::string::npos);
    // The typed password must not appear anywhere in the file.
    EXPECT_EQ(xml.find("\"pw\""), std::string::npos);
    EXPECT_EQ(test::readFile(c.basepath + "format.dat").size(), 531u);

    config back;
    std::vector<Notice> notices;
    setNoticeSink([&](const Notice& n) { notices.push_back(n); });
    loadconfig(back);
    setNoticeSink(nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(back.channels[0].name, c.channels[0].name);
    EXPECT_EQ(back.channels[0].folder, c.channels[0].folder);
    EXPECT_TRUE(back.channels[1].stereo);
    EXPECT_EQ(back.channels[1].preroll, 7);
    // Row 0's pre-roll was never set, so it must come back as 0.
    EXPECT_EQ(back.channels[0].preroll, 0);
    EXPECT_TRUE(back.normalize);
    EXPECT_EQ(back.overlap, 5);
    // Days keeps its default of 100 while the two new cleanup limits are written beside it.
    EXPECT_NE(xml.find("<Cleanup Days=\"100\" MinFreeMB=\"500\" MaxGB=\"2\""), std::string::npos);
    EXPECT_EQ(back.cleanupminfreemb, 500);
    EXPECT_EQ(back.cleanupmaxgb, 2);
    EXPECT_EQ(back.mask, c.mask);
    EXPECT_EQ(back.playcard, 2);
    EXPECT_EQ(back.playvolume, -10000);
    EXPECT_EQ(back.editor, c.editor);
    EXPECT_EQ(back.password, c.password);
    EXPECT_TRUE(checkPassword(back.password, "pw"));
    // The whole format record must come back byte for byte, padding included.
    EXPECT_EQ(std::memcmp(&back.format, &c.format, sizeof c.format), 0);
}

// The FLAC and Opus options: absent in older files (their defaults stand),
// brought into range when hand-edited, and written back as set.
TEST(Config, FlacAndOpusOptions) {
    test::AppDataSandbox sb;
    struct Case {
        const char* name;
        std::string extra;  // elements added to an older file
        int level, kbps;
    } cases[] = {
        {"absent", "", kFlacLevelDefault, kOpusKbpsDefault},
        {"set", "<FLAC Level=\"8\"/><Opus Bitrate=\"32\"/>", 8, 32},
        {"out of range", "<FLAC Level=\"12\"/><Opus Bitrate=\"2\"/>", kFlacLevelMax, kOpusKbpsMin},
        {"below and above", "<FLAC Level=\"-1\"/><Opus Bitrate=\"9000\"/>", kFlacLevelMin, kOpusKbpsMax},
        {"element without attribute", "<FLAC/><Opus/>", kFlacLevelDefault, kOpusKbpsDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Extra elements go just before the closing root tag, so the rest of the older file is
        // read as usual.
        Loaded l = loadFrom(replaced(fixture("older.xml"), "</KORD>", c.extra + "</KORD>"));
        // Out-of-range values are clamped silently: no notice for any case.
        EXPECT_TRUE(l.notices.empty());
        EXPECT_EQ(l.c.flacopus.flaclevel, c.level);
        EXPECT_EQ(l.c.flacopus.opuskbps, c.kbps);
    }
    // The new codec numbers come back as stored, and so do the options.
    config c;
    loadconfig(c);
    c.codec = Codec::Opus;
    // Aggregate order is flaclevel, then opuskbps.
    c.flacopus = {2, 160};
    saveconfig(c);
    const std::string xml = test::readText(c.basepath + "config.xml");
    EXPECT_NE(xml.find("<FLAC Level=\"2\""), std::string::npos);
    EXPECT_NE(xml.find("<Opus Bitrate=\"160\""), std::string::npos);
    config back;
    loadconfig(back);
    EXPECT_EQ(back.codec, Codec::Opus);
    EXPECT_EQ(back.flacopus.flaclevel, 2);
    EXPECT_EQ(back.flacopus.opuskbps, 160);
}

// The catalogue's connection string may carry a password: a value refused
// is logged without it.
TEST(Config, CatalogueSettings) {
    test::AppDataSandbox sb;
    struct Case {
        const char* name;
        std::string extra;
        std::string connection, recorder;
    } cases[] = {
        {"absent: no catalogue", "", "", ""},
        {"set", "<Catalogue Connection=\"host=db dbname=kord\" Recorder=\"studio-a\"/>", "host=db dbname=kord",
         "studio-a"},
        {"a control character", "<Catalogue Connection=\"password=s3cret&#10;x\" Recorder=\"b\"/>", "", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log lines are counted from here, so only lines added by this case are searched.
        const size_t from = statusLog().lines().size();
        Loaded l = loadFrom(replaced(fixture("older.xml"), "</KORD>", c.extra + "</KORD>"));
        // A connection string with a line break (&#10;) is refused and left empty, while the
        // Recorder in the same element is still read.
        EXPECT_EQ(l.c.catalogueConnection, c.connection);
        EXPECT_EQ(l.c.catalogueRecorder, c.recorder);
        // Posted log messages reach statusLog only once the dispatcher processes them.
        dispatcher().processMessages();
        for (size_t i = from; i < statusLog().lines().size(); ++i)
            EXPECT_EQ(statusLog().lines()[i].find("s3cret"), std::string::npos) << statusLog().lines()[i];
    }
    config c;
    loadconfig(c);
    c.catalogueConnection = "postgresql://kord@db/kord";
    c.catalogueRecorder = "studio-b";
    saveconfig(c);
    config back;
    loadconfig(back);
    EXPECT_EQ(back.catalogueConnection, "postgresql://kord@db/kord");
    EXPECT_EQ(back.catalogueRecorder, "studio-b");
}

// The outbox's bound: a number of MiB in range, else the default stays.
TEST(Config, CatalogueOutboxBound) {
    test::AppDataSandbox sb;
    const struct {
        const char* attribute;
        int32_t mb;
    } cases[] = {{"", 64}, {" OutboxMB=\"128\"", 128}, {" OutboxMB=\"1\"", 1}, {" OutboxMB=\"0\"", 64},
                 {" OutboxMB=\"65537\"", 64}, {" OutboxMB=\"12MB\"", 64}, {" OutboxMB=\"\"", 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        Loaded l = loadFrom(replaced(fixture("older.xml"), "</KORD>",
                                     std::string("<Catalogue Connection=\"host=db\"") + c.attribute + "/></KORD>"));
        EXPECT_EQ(l.c.catalogueOutboxMB, c.mb);
    }
    config c;
    loadconfig(c);
    c.catalogueOutboxMB = 256;
    saveconfig(c);
    config back;
    loadconfig(back);
    EXPECT_EQ(back.catalogueOutboxMB, 256);
}

TEST(Config, FailedSaveRaisesAndKeepsTheOldFile) {
    test::AppDataSandbox sb;
    config c;
    loadconfig(c);
    saveconfig(c);
    std::string before = test::readText(c.basepath + "config.xml");
    // A directory where the temporary file would go makes the save fail. That save must throw and
    // leave config.xml as it was.
    std::filesystem::create_directory(c.basepath + "config.xml.tmp");  // blocks the temporary file
    c.chcount = 7;
    EXPECT_THROW(saveconfig(c), std::runtime_error);
    EXPECT_EQ(test::readText(c.basepath + "config.xml"), before);
}

TEST(Config, BitrateTables) {
    struct Case {
        int index, rate, kbps;
    };
    // The rate picks the table and the index the row. 12345 is a rate outside the usual set.
    const Case cases[] = {{0, 44100, 320}, {5, 48000, 128}, {13, 32000, 32}, {0, 22050, 160},
                          {13, 16000, 8},  {0, 8000, 128},  {11, 11025, 8},  {3, 12345, 128}};
    for (const auto& k : cases)
        EXPECT_EQ(BitrateFromIndex(k.index, k.rate), k.kbps) << k.index << "@" << k.rate;
}

TEST(Desktop, AutorunEntryRoundTripAndHelpNotice) {
    // The test assumes no autorun entry exists when it starts.
    EXPECT_FALSE(isautorun());
    setautorun(true);
    EXPECT_TRUE(isautorun());
    // The Exec line of the written entry starts with a quoted argument.
    EXPECT_NE(test::readText(autorunEntryPath()).find("Exec=\""), std::string::npos);
    setautorun(false);
    EXPECT_FALSE(isautorun());

    std::vector<Notice> shown;
    setNoticeSink([&](const Notice& n) { shown.push_back(n); });
    // An unknown topic gives a single notice that names the help page path it tried.
    showhelp("no-such-topic");
    setNoticeSink(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Unable to open help file :" + helpPagePath("no-such-topic"));
}

namespace {
// The texts of the log lines posted since the last call (a posted line is its
// text; the main thread adds the date and time).
std::vector<std::string> postedLogTexts() {
    std::vector<std::string> out;
    for (const Message& m : test::drainMainQueue())
        if (m.id == MessageId::Logging) out.push_back(m.text);
    return out;
}
bool hasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    // rfind(start, 0) can only match at position 0, so this is a prefix test.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}
}  // namespace

// Names, masks and folders become paths: what would leave its folder is
// refused, what is not UTF-8 is repaired, a relative folder is anchored at the
// base folder, and each is said in the log. The rest of the file stands.
TEST(Config, StoredNamesMasksAndFoldersAreCheckedAtLoad) {
    test::AppDataSandbox sb;
    const std::string xml = fixture("older.xml");
    const std::string illegal = maskProblemText(MaskProblem::IllegalCharacter);
    const std::string unusable = channelNameProblemText(ChannelNameProblem::Unusable);
    // Appended to the problem text to form the expected start of the logged line.
    const std::string row0 = " Channel name of row 0 refused";
    const struct {
        const char* what;
        std::string xml;
        std::function<void(const config&)> check;
        std::string logged;
    } cases[] = {
        {"mask with a step up", replaced(xml, "%yy%\\%mn%\\%name%-%hh%%nn%", "..\\victim\\%name%"),
         [](const config& c) { EXPECT_EQ(c.mask, "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%"); }, illegal},
        {"mask from the root", replaced(xml, "%yy%\\%mn%\\%name%-%hh%%nn%", "\\victim\\%name%"),
         [](const config& c) { EXPECT_EQ(c.mask, "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%"); }, illegal},
        {"mask with a control character", replaced(xml, "%yy%\\%mn%\\%name%-%hh%%nn%", "%name%&#13;x"),
         [](const config& c) { EXPECT_EQ(c.mask, "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%"); }, illegal},
        {"empty mask", replaced(xml, "%yy%\\%mn%\\%name%-%hh%%nn%", ""),
         [](const config& c) { EXPECT_EQ(c.mask, "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%"); },
         maskProblemText(MaskProblem::NoChannelName)},
        {"name with steps up", replaced(xml, "Studio A", "x\\..\\..\\victim\\v"),
         [](const config& c) { EXPECT_EQ(c.channels[0].name, "Channel0"); }, unusable + row0},
        {"name with a line break", replaced(xml, "Studio A", "Studio&#10;01/01/24 @ 10:00:00; forged"),
         [](const config& c) { EXPECT_EQ(c.channels[0].name, "Channel0"); }, unusable + row0},
        {"blank name", replaced(xml, "Studio A", " \t "),
         [](const config& c) { EXPECT_EQ(c.channels[0].name, "Channel0"); },
         channelNameProblemText(ChannelNameProblem::Blank) + row0},
        {"name an earlier row has", replaced(xml, "Ch seven", "STUDIO a"),
         [](const config& c) {
             EXPECT_EQ(c.channels[0].name, "Studio A");
             EXPECT_EQ(c.channels[2].name, "Channel2");
         },
         channelNameProblemText(ChannelNameProblem::Duplicate) + std::string(" Channel name of row 2 refused")},
        {"name not UTF-8", replaced(xml, "Studio A", "Studio\xff"),
         [](const config& c) { EXPECT_EQ(c.channels[0].name, "Studio\xef\xbf\xbd"); }, "Invalid UTF-8 in"},
        {"relative channel folder", replaced(xml, "/srv/rec/a", "rec/a"),
         [](const config& c) { EXPECT_EQ(c.channels[0].folder, c.basepath + "rec/a"); },
         "Relative folder \"rec/a\""},
        {"relative output folder", replaced(xml, "Path=\"/srv/rec\"", "Path=\"out\""),
         [](const config& c) { EXPECT_EQ(c.outpath, c.basepath + "out"); }, "Relative folder \"out\""},
        {"count above the listed rows", replaced(xml, "Number=\"3\"", "Number=\"10\""),
         [](const config& c) { EXPECT_EQ(c.chcount, 3); }, "Settings list 3 channels, not 10"},
        {"pre-roll above its range",
         replaced(xml, "<DelIfSmaller Value=\"4\"/>", "<DelIfSmaller Value=\"4\"/><PreRoll Value=\"11\"/>"),
         [](const config& c) { EXPECT_EQ(c.channels[0].preroll, 10); },
         "Pre-roll of Studio A out of range (0..10 s): 11; using 10"},
        {"negative pre-roll",
         replaced(xml, "<DelIfSmaller Value=\"4\"/>", "<DelIfSmaller Value=\"4\"/><PreRoll Value=\"-1\"/>"),
         [](const config& c) { EXPECT_EQ(c.channels[0].preroll, 0); },
         "Pre-roll of Studio A out of range (0..10 s): -1; using 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        postedLogTexts();
        Loaded l = loadFrom(c.xml);
        // Refusing a single value is logged only: no notice and no reset to defaults.
        EXPECT_TRUE(l.notices.empty());
        c.check(l.c);
        // Row 1 keeps its name from the file, so the rest of the settings were still read.
        EXPECT_EQ(l.c.channels[1].name, "Old layout");  // the rest stands
        EXPECT_TRUE(hasLineStarting(postedLogTexts(), c.logged)) << c.logged;
    }
}

// A format.dat nothing can be recorded in gives the corruption message and
// the default format; the XML settings stand.
TEST(Config, ImpossibleFormatFileGivesTheDefaultFormat) {
    test::AppDataSandbox sb;
    // Starts from 8000 Hz stereo 16-bit PCM and changes one field per case.
    auto bytes = [](auto change) {
        fWaveFormat f;
        pcmformat(8000, 2, 16, f);
        change(f.fx);
        return std::string(reinterpret_cast<char*>(&f), sizeof f);
    };
    const std::pair<const char*, std::string> cases[] = {
        {"no channels", bytes([](WAVEFORMATEX& fx) { fx.nChannels = 0; })},
        {"no rate", bytes([](WAVEFORMATEX& fx) { fx.nSamplesPerSec = 0; })},
        {"64-bit", bytes([](WAVEFORMATEX& fx) { fx.wBitsPerSample = 64; })},
        {"unknown tag", bytes([](WAVEFORMATEX& fx) { fx.wFormatTag = 0x7777; })},
        {"A-law with 16 bits", bytes([](WAVEFORMATEX& fx) { fx.wFormatTag = WAVE_FORMAT_ALAW; })},
    };
    for (const auto& [what, format] : cases) {
        SCOPED_TRACE(what);
        Loaded l = loadFrom(fixture("older.xml"), true, Edition::Asio, format);
        ASSERT_EQ(l.notices.size(), 1u);
        EXPECT_EQ(l.notices[0].text, "Configuration file corrupted. KORD will load default settings.");
        EXPECT_EQ(l.c.format.fx.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(l.c.format.fx.nChannels, 1);
        EXPECT_EQ(l.c.format.fx.nSamplesPerSec, 44100u);
        EXPECT_EQ(l.c.format.fx.wBitsPerSample, 16);
        // The XML part still loads: the output path comes from the file.
        EXPECT_EQ(l.c.outpath, "/srv/rec");
    }
}

TEST(Desktop, ExecArgumentIsEscapedForTheLauncher) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/kord/kordasio", "\"/opt/kord/kordasio\""},
        {"/opt/100%/kord", "\"/opt/100%%/kord\""},
        {"/opt/a\"b/$x/`y`", "\"/opt/a\\\\\"b/\\\\$x/\\\\`y\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/two\nlines\tand tab", "\"/opt/two\\nlines\\tand tab\""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(desktopExecArgument(path), expected) << path;
}

// The alarm and metrics settings: what is written is read back; a value that
// cannot be is logged and its default kept while the others are read.
TEST(Config, AlarmSettingsRoundTripAndRefuseWhatCannotBe) {
    test::AppDataSandbox sb;
    const std::string xml = fixture("older.xml");
    auto with = [&](const std::string& elements) { return replaced(xml, "</KORD>", elements + "</KORD>"); };
    const alarmsettings defaults;
    const struct {
        const char* what;
        std::string xml;
        std::function<void(const config&)> check;
        std::string logged;  // "" when nothing is refused
    } cases[] = {
        {"no element: defaults", xml,
         [&](const config& c) {
             EXPECT_EQ(c.alarms.silenceSeconds, defaults.silenceSeconds);
             // The defaults are a silence threshold of -60 dBFS and 2048 MB of free disk.
             EXPECT_EQ(c.alarms.silenceDbfs, -60);
             EXPECT_EQ(c.alarms.diskFreeMB, 2048);
             EXPECT_EQ(c.metricslisten, "");
         },
         ""},
        {"every value",
         with("<Alarms SilenceSeconds=\"0\" SilenceDbfs=\"-50\" ClipSeconds=\"5\" DiskFreeMB=\"100\" "
              "Command=\"/usr/bin/logger -t &quot;kord alarm&quot;\" Webhook=\"https://hooks.example/x?t=1\"/>"
              "<Metrics Listen=\"127.0.0.1:9464\"/>"),
         [](const config& c) {
             EXPECT_EQ(c.alarms.silenceSeconds, 0);
             EXPECT_EQ(c.alarms.silenceDbfs, -50);
             EXPECT_EQ(c.alarms.clipSeconds, 5);
             EXPECT_EQ(c.alarms.diskFreeMB, 100);
             // &quot; in the attribute becomes a plain double quote.
             EXPECT_EQ(c.alarms.command, "/usr/bin/logger -t \"kord alarm\"");
             EXPECT_EQ(c.alarms.webhook, "https://hooks.example/x?t=1");
             EXPECT_EQ(c.metricslisten, "127.0.0.1:9464");
         },
         ""},
        {"a number that is none", with("<Alarms SilenceSeconds=\"5 min\" ClipSeconds=\"3\"/>"),
         [&](const config& c) {
             // A value that does not parse keeps its default, while ClipSeconds in the same
             // element is still read.
             EXPECT_EQ(c.alarms.silenceSeconds, defaults.silenceSeconds);
             EXPECT_EQ(c.alarms.clipSeconds, 3);
         },
         "Alarm setting SilenceSeconds refused: \"5 min\""},
        {"a level above full scale", with("<Alarms SilenceDbfs=\"6\"/>"),
         [](const config& c) { EXPECT_EQ(c.alarms.silenceDbfs, -60); }, "Alarm setting SilenceDbfs refused"},
        {"a webhook that is no web address", with("<Alarms Webhook=\"file:///etc/passwd\"/>"),
         [](const config& c) { EXPECT_EQ(c.alarms.webhook, ""); }, "Alarm setting Webhook refused"},
        {"a listen address without a port", with("<Metrics Listen=\"127.0.0.1\"/>"),
         [](const config& c) { EXPECT_EQ(c.metricslisten, ""); }, "Metrics setting Listen refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        postedLogTexts();
        Loaded l = loadFrom(c.xml);
        EXPECT_TRUE(l.notices.empty());
        c.check(l.c);
        EXPECT_EQ(l.c.channels[1].name, "Old layout");  // the rest stands
        const auto logged = postedLogTexts();
        if (c.logged.empty()) {
            // With nothing refused, no line may start with "Alarm setting".
            EXPECT_FALSE(hasLineStarting(logged, "Alarm setting"));
        } else {
            EXPECT_TRUE(hasLineStarting(logged, c.logged)) << c.logged;
        }
        // What was read is written back the same.
        cfg = l.c;
        // Saving what was loaded and loading it again must give the same values, including
        // defaults kept after a refusal.
        saveconfig(cfg);
        config again;
        loadconfig(again);
        EXPECT_EQ(again.alarms.command, l.c.alarms.command);
        EXPECT_EQ(again.alarms.silenceSeconds, l.c.alarms.silenceSeconds);
        EXPECT_EQ(again.metricslisten, l.c.metricslisten);
    }
}
