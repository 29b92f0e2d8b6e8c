// The list of protected recordings: what a line read back may be, how a
// descriptor's path becomes its line, and changes that survive a restart
// without losing one made meanwhile.
#include "recording/protectedlist.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recording/kordfile.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

// A kept line is a relative path ending in lowercase `.kord` with a non-empty stem. It may use
// non-ASCII UTF-8. It has no `.`, `..` or empty component, no backslash, no control or NUL byte,
// and no excessive length.
TEST(ProtectedList, KeepsOnlyLinesThatNameADescriptorBelowTheDataFolder) {
    struct Line {
        std::string text;
        bool kept;
    };
    const Line lines[] = {
        {"2024/05/01/12-00-00-Mic.kord", true},
        {"a.kord", true},
        {"Studio Ä/録音.kord", true},
        {"/etc/passwd.kord", false},
        {"../outside.kord", false},
        {"2024/../../x.kord", false},
        {"2024/./x.kord", false},
        {"2024//x.kord", false},
        {"2024/x.wav", false},
        {".kord", false},
        {"x.KORD", false},
        {"a\\..\\b.kord", false},
        {std::string("a\x01.kord"), false},
        {std::string("a\0b.kord", 8), false},
        {std::string(5000, 'a') + ".kord", false},
    };
    // A comment line and a blank line lead the text; neither becomes a key nor counts as dropped.
    std::string text = "# a comment line\n\n";
    size_t bad = 0;
    for (const Line& l : lines) {
        EXPECT_EQ(validProtectionKey(l.text), l.kept) << l.text;
        // Kept lines end in CRLF, so the parser must strip the carriage return before keeping the
        // key.
        text += l.text + (l.kept ? "\r\n" : "\n");
        bad += l.kept ? 0 : 1;
    }
    size_t dropped = 0;
    // The second argument receives how many non-blank, non-comment lines were rejected.
    const std::set<std::string> keys = parseProtectedList(text, &dropped);
    EXPECT_EQ(dropped, bad);
    EXPECT_EQ(keys, (std::set<std::string>{"2024/05/01/12-00-00-Mic.kord", "a.kord", "Studio Ä/録音.kord"}));
    // Formatting the kept set and parsing it again must give the same set.
    EXPECT_EQ(parseProtectedList(formatProtectedList(keys)), keys);
}

TEST(ProtectedList, TheKeyIsThePathBelowTheDataFolder) {
    struct Case {
        const char* desc;
        const char* data;
        const char* key;
    };
    const Case cases[] = {
        {"/d/Data/2024/05/x.kord", "/d/Data", "2024/05/x.kord"},
        {"/d/Data/2024/05/x.kord", "/d/Data/", "2024/05/x.kord"},
        {"/d/Data//2024/./05/x.kord", "/d/Data", "2024/05/x.kord"},
        {"/d/Data/../Other/x.kord", "/d/Data", ""},
        {"/d/Other/x.kord", "/d/Data", ""},
        {"/d/Data/x.wav", "/d/Data", ""},
        {"/d/Data", "/d/Data", ""},
    };
    // `protectionKey` normalises doubled slashes and `.` components and accepts a data folder with
    // or without a trailing slash. It returns an empty key for anything outside the folder,
    // escaping it by `..`, not a `.kord`, or the folder itself.
    for (const Case& c : cases) EXPECT_EQ(protectionKey(c.desc, c.data), c.key) << c.desc << " in " << c.data;
}

TEST(ProtectedList, MarksSurviveAReadBackAndAnUnreadableListProtectsEverything) {
    test::AppDataSandbox sandbox;
    const std::string data = sandbox.root() + "/Data";
    fs::create_directories(data + "/2024");
    KORDdata d{};
    d.KORDdataversion = 2;
    d.status = kStatusFinal;
    const std::string a = data + "/2024/a.kord", b = data + "/2024/b.kord";
    ASSERT_TRUE(writekordfile(a, d));
    ASSERT_TRUE(writekordfile(b, d));
    std::string error;
    ProtectedList list(data);
    // A missing list file loads successfully as an empty list.
    ASSERT_TRUE(list.load(error)) << error;  // no file yet: nothing protected
    EXPECT_FALSE(list.contains(a));

    // A repeated mark reports `Unchanged`. A descriptor that does not exist, or one outside the
    // data folder, reports `Failed`.
    EXPECT_EQ(setProtected(data, a, true, error), ProtectResult::Changed) << error;
    EXPECT_EQ(setProtected(data, a, true, error), ProtectResult::Unchanged);
    EXPECT_EQ(setProtected(data, b, true, error), ProtectResult::Changed);
    EXPECT_EQ(setProtected(data, data + "/2024/none.kord", true, error), ProtectResult::Failed);
    EXPECT_EQ(setProtected(data, sandbox.root() + "/x.kord", true, error), ProtectResult::Failed);
    // A fresh object loaded from disk sees both marks, so each `Changed` result was written to the
    // list file.
    ProtectedList again(data);
    ASSERT_TRUE(again.load(error));
    EXPECT_TRUE(again.contains(a));
    EXPECT_TRUE(again.contains(b));

    // A mark of a recording deleted by hand goes with the next change.
    fs::remove(b);
    // Rewriting the list for `a` drops the mark of `b`, whose descriptor is gone.
    EXPECT_EQ(setProtected(data, a, false, error), ProtectResult::Changed);
    EXPECT_EQ(setProtected(data, a, false, error), ProtectResult::Unchanged);
    EXPECT_EQ(test::readText(protectedListPath(data)).find("b.kord"), std::string::npos);
    // `refresh` re-reads the file for an object that was already loaded.
    ASSERT_TRUE(again.refresh(error));
    EXPECT_FALSE(again.contains(a));

    // A list that is not a file, or too long to be one: nobody can tell
    // what is protected.
    fs::remove(protectedListPath(data));
    // A directory at the list's path makes the refresh fail with an error naming the file. A
    // change is then refused rather than written.
    fs::create_directory(protectedListPath(data));
    EXPECT_FALSE(again.refresh(error));
    EXPECT_NE(error.find("protected.list"), std::string::npos) << error;
    EXPECT_EQ(setProtected(data, a, true, error), ProtectResult::Failed);
    fs::remove(protectedListPath(data));
    // One byte over the size limit fails the load, even though the content would be only blank
    // lines.
    test::writeText(protectedListPath(data), std::string(kProtectedListMaxBytes + 1, '\n'));
    EXPECT_FALSE(again.load(error));
}
