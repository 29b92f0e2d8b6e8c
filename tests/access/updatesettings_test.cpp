// The update settings in the settings file: defaults, a round trip, files of
// earlier versions without them, and values that are refused.
#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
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

TEST_F(UpdateSettingsTest, DefaultsAreTheVendorsServerWithReportsOff) {
    EXPECT_EQ(c.updatehost, "www.tarnwick.com");
    EXPECT_EQ(c.versionfile, "https://www.tarnwick.com/kord/kord.xml");
    EXPECT_EQ(c.sitename, "www.tarnwick.com");
    EXPECT_EQ(c.downloadpage, "https://www.tarnwick.com/kord/download.html");
    EXPECT_EQ(c.productid, 4611);
    EXPECT_EQ(c.updatecafile, "");
    EXPECT_FALSE(c.sendreports);
    EXPECT_FALSE(c.checkupdates);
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
    config back = reloadWith("");
    EXPECT_EQ(back.chcount, 2);  // the rest of the file is read as before
    EXPECT_EQ(back.updatehost, "www.tarnwick.com");
    EXPECT_FALSE(back.sendreports);

    back = reloadWith(
        "<Update Host=\"evil.example/path@x\" VersionFile=\"http://plain.example/kord.xml\" "
        "Download=\"file:///usr/bin/xterm\" CAFile=\"relative/ca.pem\" Product=\"12x\" Reports=\"maybe\" "
        "Site=\"fine\" />");
    EXPECT_EQ(back.chcount, 2);
    EXPECT_EQ(back.updatehost, "www.tarnwick.com");
    EXPECT_EQ(back.versionfile, "https://www.tarnwick.com/kord/kord.xml");
    EXPECT_EQ(back.downloadpage, "https://www.tarnwick.com/kord/download.html");
    EXPECT_EQ(back.updatecafile, "");
    EXPECT_EQ(back.productid, 4611);
    EXPECT_FALSE(back.sendreports);
    EXPECT_EQ(back.sitename, "fine");
}

}  // namespace
