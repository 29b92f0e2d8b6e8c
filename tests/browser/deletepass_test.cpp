// The browser's Delete: recordings go to the desktop's trash where there is
// one (and can be put back), are deleted for good where there is none, and
// the log says which went where.
#include "browser/deletepass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "browser/scan.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "platform/paths.h"
#include "recordings.h"
#include "testsupport.h"

namespace kord {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// F_OK asks only whether the path resolves, not whether it can be read.
bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Sets or clears an environment variable for the object's lifetime.
class EnvVar {
public:
    // Remembers any old value before changing it. A null value unsets the variable, which is how a
    // case says there is no desktop session.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back exactly what was there, the old value or its absence, so one case's setting does
    // not reach the next.
    ~EnvVar() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class BrowserDelete : public ::testing::Test {
protected:
    // Drains the main queue first, so messages left by earlier tests reach the log before from_
    // marks where this test's lines begin.
    void SetUp() override {
        test::drainMainQueue();
        from_ = statusLog().lines().size();
    }
    // Adds a finished recording; its row as a scan lists it.
    TKORD add(const std::string& channel, int minute) {
        // Each recording starts at 10:minute on 1 March 2026 and lasts 0.2 s.
        const std::string desc = folder.add({channel, {2026, 3, 1, 10, minute, 0}, 0.2});
        std::atomic<bool> abort{false};
        // The row is taken from a real scan and matched by descriptor path, so it carries the
        // paths the browser would hand to Delete.
        for (const TKORD& r : scanDescriptors(folder.datapath(), {}, abort).records)
            if (r.descpath == desc) return r;
        ADD_FAILURE() << desc << " not listed";
        return {};
    }
    // The texts logged since the last call.
    Lines logged() {
        // Runs pending dispatcher messages so lines posted to the main thread are in the status
        // log before it is read.
        dispatcher().processMessages();
        Lines out;
        const auto& lines = statusLog().lines();
        // Cuts everything up to and including the first "; ", leaving only the message text the
        // cases compare.
        for (size_t i = from_; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find("; ") + 2));
        // Moving the mark to the end makes the next call return only newer lines.
        from_ = lines.size();
        return out;
    }
    std::string trash() const { return dataHome() + "/Trash"; }

    // A fixed clock makes each .trashinfo's DeletionDate predictable: 2026-03-02T09:30:15.
    test::SimulatedTime time{{2026, 3, 2, 9, 30, 15, 0}};
    test::RecordingsFolder folder;
    std::vector<std::string> folders{folder.recpath()};
    size_t from_ = 0;
};

TEST_F(BrowserDelete, RecordingsGoToTheTrashWhereTheDesktopKeepsOne) {
    struct Case {
        const char* name;
        bool trashFolder;     // the desktop made its trash already
        const char* desktop;  // XDG_CURRENT_DESKTOP
        bool trashed;
    };
    const Case cases[] = {
        {"trash folder there", true, nullptr, true},
        {"desktop session, trash not yet made", false, "KDE", true},
        {"neither: deleted for good", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears the previous case's trash; the error_code keeps a missing folder from throwing.
        fs::remove_all(trash(), ec);
        if (c.trashFolder) fs::create_directories(trash(), ec);
        EnvVar desktop("XDG_CURRENT_DESKTOP", c.desktop);
        const TKORD a = add("MIC 1", 0), b = add("Room mic", 5);
        DeletePass pass(folder.datapath(), folders, 2);
        for (const TKORD& r : {a, b}) {
            std::string reason;
            EXPECT_EQ(pass.remove(r, reason), DeleteOutcome::Deleted) << reason;
            EXPECT_FALSE(exists(r.audiopath) || exists(r.descpath));
        }
        // Lines are read only after finish().
        pass.finish();
        const Lines lines = logged();
        if (!c.trashed) {
            // Deleting for good must not create a trash folder on the side.
            EXPECT_FALSE(exists(trash()));
            EXPECT_EQ(lines, (Lines{"Deleted recordings cannot go to the trash (no trash folder " + trash() +
                                        " and no desktop session): they are deleted for good",
                                    "Recording deleted: " + a.audiopath + ", " + a.descpath,
                                    "Recording deleted: " + b.audiopath + ", " + b.descpath}));
            continue;
        }
        EXPECT_EQ(lines, (Lines{"Recording moved to the trash: " + a.audiopath + ", " + a.descpath,
                                "Recording moved to the trash: " + b.audiopath + ", " + b.descpath}));
        for (const TKORD& r : {a, b})
            for (const std::string& path : {r.audiopath, r.descpath}) {
                // Each file keeps its name under files/ and gets info/<name>.trashinfo holding its
                // escaped original path and the clock's date.
                const std::string name = fileNameOf(path);
                EXPECT_TRUE(exists(trash() + "/files/" + name)) << name;
                EXPECT_EQ(
                    test::readText(trash() + "/info/" + name + ".trashinfo"),
                    "[Trash Info]\nPath=" + Trash::escapePath(path) + "\nDeletionDate=2026-03-02T09:30:15\n");
            }
        // Put back as a file manager does: the browser lists it again.
        fs::rename(trash() + "/files/" + fileNameOf(a.audiopath), a.audiopath, ec);
        fs::rename(trash() + "/files/" + fileNameOf(a.descpath), a.descpath, ec);
        std::atomic<bool> abort{false};
        const ScanResult back = scanDescriptors(folder.datapath(), {}, abort);
        // Only a was put back, so exactly one row is listed. Deleting it again leaves the folder
        // empty for the next case.
        ASSERT_EQ(back.records.size(), 1u);
        EXPECT_EQ(back.records[0].descpath, a.descpath);
        std::string reason;
        EXPECT_EQ(deleteRecording(back.records[0], folder.datapath(), folders, reason),
                  DeleteOutcome::Deleted);
    }
}

TEST_F(BrowserDelete, ALargeSelectionIsOneLine) {
    std::error_code ec;
    fs::create_directories(trash(), ec);
    EnvVar desktop("XDG_CURRENT_DESKTOP", nullptr);
    std::vector<TKORD> rows;
    // Alternating channels at minutes 30 down to 6 (i = 24 gives 6), hence the summary's 10:06:00
    // to 10:30:00.
    for (int i = 0; i < 25; ++i) rows.push_back(add(i % 2 ? "Room mic" : "MIC 1", 30 - i));
    DeletePass pass(folder.datapath(), folders, rows.size());
    for (const TKORD& r : rows) {
        std::string reason;
        EXPECT_EQ(pass.remove(r, reason), DeleteOutcome::Deleted) << reason;
    }
    // While the pass runs, no row is logged on its own.
    EXPECT_TRUE(logged().empty());
    pass.finish();
    // The single line gives the count, the trash path, each channel once and the span of start
    // times.
    EXPECT_EQ(logged(),
              Lines{"25 recordings deleted (moved to the trash " + trash() +
                    ") of channel(s) MIC 1, Room mic, started 01.03.2026 10:06:00 to 01.03.2026 10:30:00"});
}

}  // namespace
}  // namespace kord
