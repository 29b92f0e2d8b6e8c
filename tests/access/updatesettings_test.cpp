// The update settings in the settings file: defaults (no server at all), a
// round trip, files of earlier versions without them or with the server they
// filled in by themselves, and values that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "config/config.h"
#include "platform/postqueue.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;

namespace {

class UpdateSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { loadconfig(c); }
    std::string settingsPath() const { return c.basepath + settingsFileName(); }
    // Saves `c`, replaces the Update element's text, loads it back.
    config reloadWith(const std::string& updateElement) {
        saveconfig(c);
        std::string xml = readText(settingsPath());
        xml = std::regex_replace(xml, std::regex("<Update [^>]*/>"), updateElement);
        writeText(settingsPath(), xml);
        config back;
        loadconfig(back);
        return back;
    }
    AppDataSandbox sandbox;
    config c;
};

// No server is built in: nothing is asked or sent until one is set, and the
// saved file says what the empty addresses mean.
TEST_F(UpdateSettingsTest, DefaultsSetNoUpdateAddressAndReportsOff) {
    EXPECT_EQ(c.updatehost, "");
    EXPECT_EQ(c.versionfile, "");
    EXPECT_EQ(c.sitename, "");
    EXPECT_EQ(c.downloadpage, "");
    EXPECT_EQ(c.productid, 0);
    EXPECT_EQ(c.updatecafile, "");
    EXPECT_FALSE(c.sendreports);
    EXPECT_FALSE(c.checkupdates);
    EXPECT_FALSE(updateAddressSet(c));

    // Saved empty and read back without a word in the log.
    saveconfig(c);
    const std::string xml = readText(settingsPath());
    EXPECT_NE(xml.find("<Update Host=\"\" VersionFile=\"\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("With either empty, as by default, KORD never checks for updates"), std::string::npos);
    drainMainQueue();
    config back;
    loadconfig(back);
    EXPECT_FALSE(updateAddressSet(back));
    for (const Message& m : drainMainQueue())
        EXPECT_EQ(m.text.find("Update setting"), std::string::npos) << m.text;

    config set = c;
    set.updatehost = "updates.example.org";
    EXPECT_FALSE(updateAddressSet(set));  // and no version file
    set.versionfile = "https://updates.example.org/kord.xml";
    EXPECT_TRUE(updateAddressSet(set));
    set.updatehost.clear();
    EXPECT_FALSE(updateAddressSet(set));
}

TEST_F(UpdateSettingsTest, SavedAndLoadedBack) {
    c.updatehost = "localhost:8443";
    c.versionfile = "https://localhost/x/kord.xml";
    c.sitename = "example site";
    c.downloadpage = "https://localhost/download";
    c.productid = 17;
    c.updatecafile = "/etc/kord/ca.pem";
    c.sendreports = true;
    c.checkupdates = true;
    saveconfig(c);
    config back;
    loadconfig(back);
    EXPECT_EQ(back.updatehost, c.updatehost);
    EXPECT_EQ(back.versionfile, c.versionfile);
    EXPECT_EQ(back.sitename, c.sitename);
    EXPECT_EQ(back.downloadpage, c.downloadpage);
    EXPECT_EQ(back.productid, 17);
    EXPECT_EQ(back.updatecafile, c.updatecafile);
    EXPECT_TRUE(back.sendreports);
    EXPECT_TRUE(back.checkupdates);
}

TEST_F(UpdateSettingsTest, FilesWithoutTheElementAndRefusedValuesKeepTheDefaults) {
    c.chcount = 2;
    c.updatehost = "updates.example.org";
    c.versionfile = "https://updates.example.org/kord.xml";
    c.downloadpage = "https://updates.example.org/download";
    c.productid = 17;
    config back = reloadWith("");
    EXPECT_EQ(back.chcount, 2);  // the rest of the file is read as before
    EXPECT_EQ(back.updatehost, "");
    EXPECT_FALSE(back.sendreports);

    back = reloadWith(
        "<Update Host=\"evil.example/path@x\" VersionFile=\"http://plain.example/kord.xml\" "
        "Download=\"file:///usr/bin/xterm\" CAFile=\"relative/ca.pem\" Product=\"12x\" Reports=\"maybe\" "
        "Site=\"fine\" />");
    EXPECT_EQ(back.chcount, 2);
    EXPECT_EQ(back.updatehost, "");
    EXPECT_EQ(back.versionfile, "");
    EXPECT_EQ(back.downloadpage, "");
    EXPECT_EQ(back.updatecafile, "");
    EXPECT_EQ(back.productid, 0);
    EXPECT_FALSE(back.sendreports);
    EXPECT_EQ(back.sitename, "fine");
}

// Earlier versions saved the server they had built in into every settings
// file. Such a file must not make the recorder contact it: the values naming
// that server are dropped when read (in any spelling of its name), one log
// line says so, and the file is saved without them. Values naming another
// server stand.
TEST_F(UpdateSettingsTest, TheServerEarlierVersionsFilledInIsDropped) {
    const std::string former =
        "<Update Host=\"www.tarnwick.com\" VersionFile=\"https://www.tarnwick.com/kord/kord.xml\" "
        "Site=\"www.tarnwick.com\" Download=\"https://www.tarnwick.com/kord/download.html\" Product=\"4611\" "
        "CAFile=\"\" Reports=\"1\" CheckAtStart=\"1\" />";
    const struct {
        const char* what;
        std::string element;
        std::string host, versionfile, site, download;
        int product;
        bool logged;
    } cases[] = {
        {"as earlier versions saved it", former, "", "", "", "", 0, true},
        {"another spelling",
         "<Update Host=\"WWW.Tarnwick.COM.:443\" VersionFile=\"https://www.tarnwick.com:443/kord/kord.xml\" "
         "Product=\"4611\" />",
         "", "", "", "", 0, true},
        {"a server of its own with the former download page",
         "<Update Host=\"updates.example.org\" VersionFile=\"https://updates.example.org/kord.xml\" "
         "Site=\"Example\" Download=\"https://www.tarnwick.com/kord/download.html\" Product=\"4611\" />",
         "updates.example.org", "https://updates.example.org/kord.xml", "Example", "", 4611, true},
        {"a name that only looks alike",
         "<Update Host=\"www.tarnwick.com.example.org\" VersionFile=\"https://tarnwick.com/kord.xml\" "
         "Product=\"9\" />",
         "www.tarnwick.com.example.org", "https://tarnwick.com/kord.xml", "", "", 9, false},
    };
    auto droppedLine = [](const std::vector<Message>& posted) {
        return std::count_if(posted.begin(), posted.end(), [](const Message& m) {
            return m.text.find(
                       "Update settings: the former default update server is not used; the update "
                       "check is off until an update address is set") != std::string::npos;
        });
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        drainMainQueue();
        const config back = reloadWith(k.element);
        EXPECT_EQ(droppedLine(drainMainQueue()), k.logged ? 1 : 0);
        EXPECT_EQ(back.updatehost, k.host);
        EXPECT_EQ(back.versionfile, k.versionfile);
        EXPECT_EQ(back.sitename, k.site);
        EXPECT_EQ(back.downloadpage, k.download);
        EXPECT_EQ(back.productid, k.product);
    }

    // Saved from then on without the former server, so nothing is said again.
    config back = reloadWith(former);
    EXPECT_TRUE(back.sendreports);  // the user's own choices stand
    EXPECT_TRUE(back.checkupdates);
    EXPECT_FALSE(updateAddressSet(back));
    saveconfig(back);
    EXPECT_EQ(readText(settingsPath()).find("tarnwick.com"), std::string::npos);
    drainMainQueue();
    config again;
    loadconfig(again);
    EXPECT_EQ(droppedLine(drainMainQueue()), 0);
}

}  // namespace
