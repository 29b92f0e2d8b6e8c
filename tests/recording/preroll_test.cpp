// A voice-activated channel's pre-roll: the file its rising level opens
// begins with what the channel heard just before, exactly, and says it
// started that much earlier; nothing from before a gap (a card's restart, a
// disarming) is ever put in front of what came after it.
#include "recording/preroll.h"

#include <filesystem>

#include "recorder_fixture.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

TEST_F(RecorderTest, VoxPreRollStartsTheFileEarlyByWhatItHeard) {
    enum class Gap { None, Restart, Disarm };
    const struct Case {
        const char* what;
        bool stereo;
        int prerollS;
        int64_t waitMs;  // listening before the level rises
        Gap gap;         // what happens this long into the wait
        int64_t gapAtMs;
        int minSeconds;  // delete shorter recordings (hold and pre-roll not counted)
        int64_t leadMs;  // the pre-roll the file starts with; -1: deleted as too short
    } cases[] = {
        {"no pre-roll", false, 0, 3000, Gap::None, 0, 0, 0},
        {"waited less than the pre-roll", false, 2, 1500, Gap::None, 0, 0, 1500},
        {"waited longer than the pre-roll", false, 2, 5000, Gap::None, 0, 0, 2000},
        {"stereo, waited longer", true, 1, 2500, Gap::None, 0, 0, 1000},
        {"card restarted while waiting", false, 3, 4000, Gap::Restart, 2500, 0, 1500},
        {"stereo, card restarted while waiting", true, 3, 4000, Gap::Restart, 3500, 0, 500},
        {"disarmed and armed again while waiting", false, 3, 3000, Gap::Disarm, 2000, 0, 1000},
        // 2 s of pre-roll, 1.4 s written from the rise to the hold's end
        // (1 s of it the hold): 0.4 s counts, and 2 s is the minimum.
        {"short without its pre-roll", false, 2, 3000, Gap::None, 0, 2, -1},
    };
    const TDateTime base = now();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(cfg.datapath);
        fs::remove_all(folder);
        TChannel& c = makeChannel(0, k.stereo);
        c.setvoxlevel(5);  // threshold 1638: the ramp's blocks say 100 while it waits
        c.setvoxtimer(1);
        c.deltime = k.minSeconds;
        c.setpreroll(k.prerollS);
        const int chans = k.stereo ? 2 : 1;
        EXPECT_EQ(c.prerollBytes(), 0u);  // taken, not filled, until audio comes
        c.startrecording();
        if (k.gap == Gap::None) {
            feed(k.waitMs, -1);
        } else {
            feed(k.gapAtMs, -1);
            if (k.gap == Gap::Restart) {
                device.finishRecordings();
                ramp = static_cast<int16_t>(ramp + 4000);  // audio lost while the card was away
                time->advanceMs(500);
            } else {
                c.stoprecording();
                feed(500, -1);  // heard while disarmed: no recording's business
                c.startrecording();
            }
            feed(k.waitMs - k.gapAtMs, -1);
        }
        EXPECT_FALSE(c.fileOpen());
        const int16_t firstLoud = ramp;
        const int64_t riseMs = millisecondsBetween(base, now());
        feed(500, -1, 100, -1, 20000);  // the level rises
        EXPECT_TRUE(c.fileOpen());
        feed(1500, -1);  // the hold runs out
        EXPECT_FALSE(c.fileOpen());
        // A failed check ends this case only: the next one starts afresh.
        [&] {
            const auto ds = descriptors();
            if (k.leadMs < 0) {
                EXPECT_TRUE(ds.empty());
            } else {
                ASSERT_EQ(ds.size(), 1u);
                const int64_t expectStart = riseMs - k.leadMs;
                EXPECT_EQ(millisecondsBetween(base, ds[0].started), expectStart);
                // The name, made from the start time by the mask, says it too.
                const CalendarTime at = decodeDateTime(addMilliseconds(base, expectStart));
                char name[64];
                std::snprintf(name, sizeof name, "/2024-05-01-%02d-%02d-%02d-Channel1.wav", at.hour,
                              at.minute, at.second);
                EXPECT_EQ(filePath(ds[0]), folder + name);
                const auto wav = readWav(filePath(ds[0]));
                ASSERT_TRUE(wav.ok);
                // The pre-roll, the loud half second and the hold (the block that
                // ends it is not written): one unbroken stretch of the ramp.
                const int64_t frames = (k.leadMs + 1400) * kRate / 1000;
                ASSERT_EQ(static_cast<int64_t>(wav.samples.size()), frames * chans);
                const auto first = static_cast<int16_t>(firstLoud - k.leadMs * kRate / 1000 * chans);
                size_t breaks = 0;
                for (size_t i = 0; i < wav.samples.size(); ++i)
                    breaks += wav.samples[i] != static_cast<int16_t>(first + static_cast<int64_t>(i));
                EXPECT_EQ(breaks, 0u) << "first sample " << wav.samples.front() << ", expected " << first;
                EXPECT_EQ(millisecondsBetween(ds[0].started, ds[0].stopped), k.leadMs + 1400);
            }
        }();
        c.stoprecording();
        ch->disconnect();
        ch.reset();
        pump();
    }
}
