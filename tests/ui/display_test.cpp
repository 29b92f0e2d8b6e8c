// The channel panel: its meter in dBFS against the meter strip (a bar per side
// for stereo), the scale, the threshold marker at its dBFS, redrawing only on
// change, the dBFS conversions, the status line, the record button with the
// password rule, the "Options" link, and the alarms of its channel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "config/config.h"
#include "config/password.h"
#include "recording/capturedevice.h"
#include "recording/channel.h"
#include "testsupport.h"
#include "ui/access/passform.h"
#include "ui/display/alarmband.h"
#include "ui/display/dbfs.h"
#include "ui/display/meterstrip.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"
#include "ui/display/vuimage.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;

namespace {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        drainMainQueue();
        loadconfig(cfg);
        panelWidth = 230;
        strip.rebuild(panelWidth - kMeterMargin);
        device.capformat = pcmformat(cfgRate(), 1, 16);
        device.devicerate = cfgRate();
        channel = std::make_unique<TChannel>("Mic 1", &device, 0, false);
        channel->mypath = sandbox.root() + "/rec";
        channel->connect(&device);
        panel = std::make_unique<TDisplay>(nullptr, "Mic 1", channel.get(), strip);
        panel->show();
        processEvents();
    }
    void TearDown() override {
        panel.reset();
        channel->disconnect();
        channel.reset();
        drainMainQueue();
        cfg.password.clear();
        cfg.protectexit = false;
    }

    // Column x of the meter as drawn: 'R' red, else its colour.
    char column(int x, int y = 5) const {
        return panel->backbuffer.pixelColor(x, y) == QColor(Qt::red) ? 'R' : '.';
    }
    // The meter's picture for levels (left or mono, right).
    QImage meterAt(int level, int right) {
        channel->drawlevel = level;
        channel->drawleft = level;
        channel->drawright = right;
        panel->viz();
        return panel->backbuffer.copy();
    }
    // Pixel (x, y) of `m` against the meter all unlit and all lit: 'L' lit,
    // 'U' unlit, '=' where both look the same (the bezel), '?' other.
    static char state(const QImage& m, const QImage& unlit, const QImage& lit, int x, int y) {
        const QColor c = m.pixelColor(x, y);
        if (unlit.pixelColor(x, y) == lit.pixelColor(x, y)) return '=';
        if (c == lit.pixelColor(x, y)) return 'L';
        if (c == unlit.pixelColor(x, y)) return 'U';
        return '?';
    }

    AppDataSandbox sandbox;
    MeterStrip strip;
    TCaptureDevice device;
    std::unique_ptr<TChannel> channel;
    std::unique_ptr<TDisplay> panel;
};

TEST(MeterStripTest, KeepsBothEndsAndStretchesColumnFive) {
    ensureApp();
    const QImage tpl = VUImage();
    ASSERT_EQ(tpl.size(), QSize(130, 32));
    MeterStrip strip;
    EXPECT_EQ(strip.width(), 130);
    strip.rebuild(200);
    ASSERT_EQ(strip.image().size(), QSize(200, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(strip.image().pixelColor(x, y), tpl.pixelColor(x, y)) << x << "," << y;
            EXPECT_EQ(strip.image().pixelColor(195 + x, y), tpl.pixelColor(125 + x, y)) << x << "," << y;
        }
        for (int x = 5; x < 195; ++x)
            ASSERT_EQ(strip.image().pixelColor(x, y), tpl.pixelColor(5, y)) << x << "," << y;
    }
}

TEST_F(PanelTest, LayoutFollowsThePanelTable) {
    EXPECT_EQ(panel->title(), "Mic 1");
    EXPECT_EQ(panel->size(), QSize(230, 58));
    EXPECT_EQ(panel->btn->geometry(), QRect(14, 17, 49, 33));
    EXPECT_EQ(panel->btn->toolTip(), "Start/Stop Recording");
    EXPECT_EQ(panel->lbl->pos(), QPoint(82, 36));
    EXPECT_EQ(panel->lbl->text(), "Status: Idle");
    EXPECT_EQ(panel->setbtn->pos(), QPoint(175, 36));
    EXPECT_EQ(panel->setbtn->text(), "Options");
    EXPECT_EQ(panel->setbtn->toolTip(), "Channel Options");
    EXPECT_TRUE(panel->setbtn->font().underline());
    EXPECT_EQ(panel->dispWidth, 130);
    // The bars over the scale.
    EXPECT_EQ(panel->backbuffer.size(), QSize(130, kMeterAreaHeight));
}

// Levels in dBFS: full scale (32767) is 0 dBFS, silence has no finite value;
// the meter spans -60..0 dBFS over its columns.
TEST(Dbfs, ConversionTextAndMeterPosition) {
    struct Case {
        int level;
        const char* text;
        int position;  // lit columns of a 130-column meter
    } cases[] = {
        {0, "-inf dBFS", 0},      {1, "-90.3 dBFS", 0},     {32, "-60.2 dBFS", 0},
        {328, "-40.0 dBFS", 43},  {3277, "-20.0 dBFS", 86}, {16384, "-6.0 dBFS", 116},
        {32767, "0.0 dBFS", 129}, {32768, "0.0 dBFS", 129}, {-5, "-inf dBFS", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(dbfsText(c.level), c.text);
        EXPECT_EQ(meterPosition(c.level, 130), c.position);
    }
    EXPECT_TRUE(std::isinf(levelToDbfs(0)));
    EXPECT_DOUBLE_EQ(levelToDbfs(32767), 0.0);
    EXPECT_NEAR(levelToDbfs(16384), -6.02, 0.01);
    // The channel's threshold of a detect level, as the dialogs show it.
    EXPECT_EQ(detectLevelThreshold(50), 16384);
    EXPECT_EQ(detectLevelThreshold(100), 32768);
    EXPECT_EQ(detectLevelThreshold(1), 328);
}

// The scale's marks run from the floor at column 0 to 0 dBFS at the last
// column; labels never overlap, and 0 dBFS always has one.
TEST(Dbfs, ScaleMarksFitTheirLabels) {
    for (int width : {30, 130, 200, 900}) {
        SCOPED_TRACE(width);
        const std::vector<ScaleMark> marks = meterScale(width, 14);
        ASSERT_FALSE(marks.empty());
        EXPECT_EQ(marks.front().db, 0.0);
        EXPECT_EQ(marks.front().x, width - 1);
        EXPECT_TRUE(marks.front().labelled);
        EXPECT_EQ(marks.back().db, kMeterFloorDb);
        EXPECT_EQ(marks.back().x, 0);
        int freeRight = width + 100;
        for (size_t i = 0; i < marks.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(marks[i].db, marks[i - 1].db);
                EXPECT_LE(marks[i].x, marks[i - 1].x);
            }
            if (!marks[i].labelled) continue;
            const int left = std::clamp(marks[i].x - 7, 0, std::max(0, width - 14));
            EXPECT_LE(left + 14, freeRight) << marks[i].db;
            freeRight = left;
        }
    }
    // Wide meters label every mark.
    for (const ScaleMark& m : meterScale(900, 14)) EXPECT_TRUE(m.labelled) << m.db;
}

TEST_F(PanelTest, MeterLightsColumnsUpToTheLevelInDbfs) {
    channel->voxmode = 1;
    const QImage unlit = meterAt(0, 0);
    const QImage lit = meterAt(32767, 32767);
    struct Case {
        int peak;
        int litColumns;
    } cases[] = {{0, 0}, {32, 0}, {3277, 86}, {16384, 116}, {32767, 129}};
    for (const Case& c : cases) {
        const QImage m = meterAt(c.peak, 0);
        for (int x = 0; x < panel->dispWidth; ++x) {
            const char k = state(m, unlit, lit, x, 5);
            if (k != '=') {
                ASSERT_EQ(k, x < c.litColumns ? 'L' : 'U') << "peak " << c.peak << " column " << x;
            }
        }
    }
    // The scale under the bars is left alone.
    EXPECT_EQ(meterAt(32767, 0).copy(0, kMeterBarsHeight, 130, kMeterAreaHeight - kMeterBarsHeight),
              unlit.copy(0, kMeterBarsHeight, 130, kMeterAreaHeight - kMeterBarsHeight));
}

// A stereo channel has a bar per side, each lit by its own side's peak.
TEST_F(PanelTest, StereoChannelHasABarPerSide) {
    channel->voxmode = 1;
    channel->stereo = true;
    const QImage unlit = meterAt(0, 0);
    const QImage lit = meterAt(32767, 32767);
    const QRect left = TDisplay::barRows(0, 2, 130), right = TDisplay::barRows(1, 2, 130);
    ASSERT_FALSE(left.intersects(right));
    const QImage m = meterAt(3277, 16384);  // -20 dBFS left, -6 dBFS right
    const int l = left.center().y(), r = right.center().y();
    for (int x = 6; x < 124; ++x) {
        ASSERT_EQ(state(m, unlit, lit, x, l), x < 86 ? 'L' : 'U') << x;
        ASSERT_EQ(state(m, unlit, lit, x, r), x < 116 ? 'L' : 'U') << x;
    }
    // The side peaks come from the interleaved samples of the last block.
    std::vector<int16_t> block = {100, -200, -32768, 5, 7, 32000};
    const int peak = 32767;
    channel->processRun(block.data(), static_cast<int>(block.size() * 2), 1, &peak);
    EXPECT_EQ(channel->drawleft.load(), 32767);
    EXPECT_EQ(channel->drawright.load(), 32000);
}

TEST_F(PanelTest, ThresholdMarkerOnlyInVoiceActivationAtItsDbfs) {
    channel->setvoxlevel(50);  // 16384: -6.0 dBFS, column 116
    channel->drawlevel = 0;
    channel->voxmode = 1;
    panel->oldlevel = -1;
    panel->viz();
    for (int x = 0; x < panel->dispWidth; ++x) ASSERT_NE(column(x), 'R') << x;
    EXPECT_FALSE(panel->toolTip().contains("threshold"));

    channel->voxmode = 0;
    panel->viz();
    const int at = 116;
    EXPECT_TRUE(column(at - 1) == 'R' && column(at) == 'R');
    for (int x = 0; x < panel->dispWidth; ++x) {
        if (std::abs(x - at) > 1) {
            ASSERT_NE(column(x), 'R') << x;
        }
    }
    // Across the bars only, not over the scale.
    for (int y = 0; y < kMeterBarsHeight; ++y) EXPECT_EQ(column(at, y), 'R') << y;
    EXPECT_NE(column(at, kMeterBarsHeight + 1), 'R');
    EXPECT_TRUE(panel->toolTip().contains("Voice activation threshold: -6.0 dBFS"))
        << panel->toolTip().toStdString();
}

TEST_F(PanelTest, RedrawsOnlyWhenLevelOrThresholdChanged) {
    channel->drawlevel = 1000;
    EXPECT_TRUE(panel->viz());
    EXPECT_FALSE(panel->viz());
    channel->drawlevel = 1010;  // the same pixel at this width
    EXPECT_FALSE(panel->viz());
    channel->drawlevel = 20000;
    EXPECT_TRUE(panel->viz());
    channel->setvoxlevel(30);
    EXPECT_TRUE(panel->viz());
    EXPECT_FALSE(panel->viz());
}

TEST_F(PanelTest, WiderPanelWidensTheMeterAndRedrawsIt) {
    channel->drawlevel = 32767;
    panel->viz();
    strip.rebuild(200);
    panel->resize(300, kPanelHeight);
    processEvents();
    EXPECT_EQ(panel->dispWidth, 200);
    EXPECT_EQ(panel->backbuffer.width(), 200);
    // Same level as before, but the new meter must be drawn.
    EXPECT_TRUE(panel->viz());
    EXPECT_EQ(panel->oldlevel, 199);
}

TEST_F(PanelTest, StatusLineFollowsTheStatusTable) {
    struct Case {
        int code;
        const char* text;
        QColor colour;
    } cases[] = {{1, "Status: Recording", Qt::red},
                 {2, "Status: Listen...", QColor(0, 128, 0)},
                 {3, "Status: Waiting", QColor(176, 96, 0)},
                 {4, "Status: Not recording", QColor(176, 0, 0)},
                 {0, "Status: Idle", Qt::black}};
    channel->waitingFor = "card missing: USB Mic";
    for (const Case& c : cases) {
        EXPECT_TRUE(panel->setStatus(c.code));
        EXPECT_EQ(panel->lbl->text(), c.text);
        EXPECT_EQ(panel->lbl->palette().color(QPalette::WindowText), c.colour);
    }
    EXPECT_FALSE(panel->setStatus(5));
    EXPECT_EQ(panel->lbl->text(), "Status: Idle");
    // Why it waits is said over the meter while it waits, and only then.
    ASSERT_NE(panel->reason, nullptr);
    EXPECT_FALSE(panel->reason->isVisibleTo(panel.get()));
    panel->setStatus(3);
    EXPECT_TRUE(panel->reason->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->reason->toolTip(), "card missing: USB Mic");
    EXPECT_EQ(panel->reason->geometry(), panel->meterRect());
    // So is why an armed channel cannot write.
    panel->setStatus(kStatusNotRecording);
    EXPECT_TRUE(panel->reason->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->reason->toolTip().toStdString().rfind("not recording: ", 0), 0u);
    panel->setStatus(kStatusRecordingFile);
    EXPECT_FALSE(panel->reason->isVisibleTo(panel.get()));
}

TEST_F(PanelTest, OptionsLinkWaitsForTheChannelDialog) {
    EXPECT_FALSE(panel->setbtn->isEnabled());
    int opened = -1;
    panel->int_id = 4;
    panel->setOptionsHandler([&](int id) { opened = id; });
    EXPECT_TRUE(panel->setbtn->isEnabled());
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(panel->setbtn, &press);
    EXPECT_EQ(opened, 4);
}

// Releasing the button of a recording channel: with exit protection the
// password decides; a refusal leaves the button down and the channel recording.
TEST_F(PanelTest, ReleasingTheButtonFollowsThePasswordRule) {
    struct Case {
        const char* name;
        bool password;
        bool protect;
        const char* typed;  // nullptr: no prompt expected
        bool ok;
        bool stops;
    } cases[] = {
        {"no password", false, true, nullptr, true, true},
        {"protection off", true, false, nullptr, true, true},
        {"right password", true, true, "Secret", true, true},
        {"wrong letter case", true, true, "secret", true, false},
        {"right password, cancelled", true, true, "Secret", false, false},
    };
    const std::string hash = hashPassword("Secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.password = c.password ? hash : std::string();
        cfg.protectexit = c.protect;
        panel->btn->click();  // down: records
        ASSERT_TRUE(channel->recording);
        DialogScript script;
        if (c.typed) script.typePassword(c.typed, c.ok);
        panel->btn->click();  // up
        processEvents();
        // A wrong password confirmed is answered with a message.
        const bool told = c.typed && c.ok && !c.stops;
        EXPECT_EQ(script.shown.size(), c.typed ? (told ? 2 : 1) : 0);
        EXPECT_EQ(script.unexpected, 0);
        EXPECT_EQ(channel->recording, !c.stops);
        EXPECT_EQ(panel->btn->isChecked(), !c.stops);
        if (!c.stops) {
            cfg.password.clear();
            panel->btn->click();
        }
        ASSERT_FALSE(channel->recording);
    }
}

TEST(AlarmPanelText, ShortensEachKind) {
    const struct {
        AlarmKind kind;
        const char* text;
        int silenceSeconds;
        const char* shown;
    } cases[] = {
        {AlarmKind::Silence, "peak below -60 dBFS for 300 s", 300, "Silence for 300 s"},
        {AlarmKind::Silence, "", 0, "Silence"},
        {AlarmKind::Clipping, "full-scale samples for 2 s", 300, "Clipping"},
        {AlarmKind::NotWriting, "nothing written for 10 s: /rec/a.wav: Permission denied", 300,
         "Not writing: Permission denied"},
        {AlarmKind::NotWriting, "No space left on device", 300, "Not writing: No space left on device"},
        {AlarmKind::NotWriting, "", 300, "Not writing"},
        {AlarmKind::NotWriting, "cause unknown: ", 300, "Not writing: cause unknown"},
        {AlarmKind::CardUnavailable, "KORD JACK is gone", 300, "Card unavailable"},
        {AlarmKind::DiskSpace, "1 GB free, 3 hours left", 300, "Low disk space"},
        {AlarmKind::ConversionFailed, "a.wav: bad header", 300, "Conversion failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AlarmEvent e;
        e.kind = c.kind;
        e.text = c.text;
        EXPECT_EQ(alarmPanelText(e, c.silenceSeconds).toStdString(), c.shown);
    }
}

// The newest active alarm is shown in the band beside the caption and the
// frame turns red; clearing it brings back the one raised before, and the
// panel is as it was once every alarm has cleared.
TEST_F(PanelTest, ShowsTheNewestAlarmUntilEachClears) {
    cfg.alarms.silenceSeconds = 300;
    const QImage quiet = panel->grab().toImage();
    auto event = [](AlarmKind k, bool raised, const char* text = "") {
        AlarmEvent e;
        e.kind = k;
        e.raised = raised;
        e.subject = "Mic 1";
        e.text = text;
        return e;
    };
    auto frameIsRed = [&] {
        // The frame's left edge, half-way down the meter's rows.
        const QImage shot = panel->grab().toImage();
        return shot.pixelColor(1, panel->meterRect().center().y()) == kAlarmColour;
    };
    EXPECT_FALSE(frameIsRed());
    EXPECT_TRUE(panel->alarmBand->isHidden());

    panel->alarm(event(AlarmKind::Silence, true, "peak below -60 dBFS for 300 s"));
    EXPECT_EQ(panel->alarmText(), "Silence for 300 s");
    EXPECT_FALSE(panel->alarmBand->isHidden());
    EXPECT_EQ(panel->alarmBand->text(), "Silence for 300 s");
    EXPECT_TRUE(frameIsRed());
    // Beside the caption, inside the panel, on the caption's row.
    const QRect band = panel->alarmBand->geometry();
    EXPECT_GT(band.left(), panel->fontMetrics().horizontalAdvance("Mic 1"));
    EXPECT_LE(band.right(), panel->width() - 1);
    EXPECT_LT(band.bottom(), panel->meterRect().top());

    const char* denied = "nothing written for 10 s: Permission denied on the recording folder";
    panel->alarm(event(AlarmKind::NotWriting, true, denied));
    EXPECT_EQ(panel->alarmText(), "Not writing: Permission denied on the recording folder");
    // Too long for the band: elided there, whole in the tip with the other.
    EXPECT_TRUE(panel->alarmBand->text().endsWith(QChar(0x2026))) << panel->alarmBand->text().toStdString();
    EXPECT_EQ(
        panel->alarmBand->toolTip().toStdString(),
        std::string("Alarm: not-writing: ") + denied + "\nAlarm: silence: peak below -60 dBFS for 300 s");

    panel->alarm(event(AlarmKind::NotWriting, false));
    EXPECT_EQ(panel->alarmText(), "Silence for 300 s");
    EXPECT_TRUE(frameIsRed());
    // A clear of an alarm that is not shown changes nothing.
    panel->alarm(event(AlarmKind::Clipping, false));
    EXPECT_EQ(panel->alarmText(), "Silence for 300 s");

    panel->alarm(event(AlarmKind::Silence, false));
    EXPECT_EQ(panel->alarmText(), "");
    EXPECT_TRUE(panel->alarmBand->isHidden());
    EXPECT_EQ(panel->grab().toImage(), quiet);

    // A wider panel gives the band the room for the whole text.
    panel->alarm(event(AlarmKind::NotWriting, true, "Permission denied"));
    panel->resize(400, kPanelHeight);
    EXPECT_EQ(panel->alarmBand->text(), "Not writing: Permission denied");
    EXPECT_LE(panel->alarmBand->geometry().right(), 399);
}

}  // namespace
