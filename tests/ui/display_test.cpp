// The channel panel: its meter against the meter strip, the threshold marker,
// redrawing only on change, the status line, the record button with the
// password rule, and the "Options" link.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <memory>

#include "ui/access/passform.h"
#include "config/config.h"
#include "config/password.h"
#include "ui/display/meterstrip.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"
#include "ui/display/vuimage.h"
#include "recording/capturedevice.h"
#include "recording/channel.h"
#include "testsupport.h"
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

    // Column x of the meter as drawn: 'L' lit, 'U' unlit, 'R' red, '?' other;
    // '=' where the lit and unlit meters look the same (the bezel).
    char column(int x, int y = 8) const {
        const QColor c = panel->backbuffer.pixelColor(x, y);
        if (c == QColor(Qt::red)) return 'R';
        if (strip.image().pixelColor(x, y) == strip.image().pixelColor(x, y + kMeterHeight)) return '=';
        if (c == strip.image().pixelColor(x, y + kMeterHeight)) return 'L';
        if (c == strip.image().pixelColor(x, y)) return 'U';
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
    EXPECT_EQ(panel->backbuffer.size(), QSize(130, 16));
}

TEST_F(PanelTest, MeterLightsColumnsUpToTheLevel) {
    struct Case {
        int peak;
        int litColumns;
    } cases[] = {{0, 0}, {16384, 65}, {32767, 129}};
    channel->voxmode = 1;
    for (const Case& c : cases) {
        channel->drawlevel = c.peak;
        panel->viz();
        for (int x = 0; x < panel->dispWidth; ++x) {
            if (column(x) != '=') {
                ASSERT_EQ(column(x), x < c.litColumns ? 'L' : 'U') << "peak " << c.peak << " column " << x;
            }
        }
    }
}

TEST_F(PanelTest, ThresholdMarkerOnlyInVoiceActivation) {
    channel->setvoxlevel(50);
    channel->drawlevel = 0;
    channel->voxmode = 1;
    panel->oldlevel = -1;
    panel->viz();
    for (int x = 0; x < panel->dispWidth; ++x) ASSERT_NE(column(x), 'R') << x;

    channel->voxmode = 0;
    panel->oldlevel = -1;
    panel->viz();
    // The marker sits at the meter's middle, rows 3..12 only.
    const int middle = panel->dispWidth / 2;
    EXPECT_TRUE(column(middle - 1) == 'R' || column(middle) == 'R');
    for (int x = 0; x < panel->dispWidth; ++x) {
        if (std::abs(x - middle) > 2) {
            ASSERT_NE(column(x), 'R') << x;
        }
    }
    EXPECT_NE(column(middle - 1, 2), 'R');
    EXPECT_NE(column(middle - 1, 13), 'R');
}

TEST_F(PanelTest, RedrawsOnlyWhenLevelOrThresholdChanged) {
    channel->drawlevel = 1000;
    EXPECT_TRUE(panel->viz());
    EXPECT_FALSE(panel->viz());
    channel->drawlevel = 1100;  // the same pixel at this width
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
    EXPECT_EQ(column(150), 'L');
    EXPECT_EQ(column(197), 'L');
    EXPECT_EQ(panel->oldlevel, 199);
}

TEST_F(PanelTest, StatusLineFollowsTheStatusTable) {
    struct Case {
        int code;
        const char* text;
        QColor colour;
    } cases[] = {{1, "Status: Recording", Qt::red},
                 {2, "Status: Listen...", QColor(0, 128, 0)},
                 {3, "card missing: USB Mic", QColor(176, 96, 0)},  // why it waits
                 {0, "Status: Idle", Qt::black}};
    channel->waitingFor = "card missing: USB Mic";
    for (const Case& c : cases) {
        EXPECT_TRUE(panel->setStatus(c.code));
        EXPECT_EQ(panel->lbl->text(), c.text);
        EXPECT_EQ(panel->lbl->palette().color(QPalette::WindowText), c.colour);
    }
    EXPECT_FALSE(panel->setStatus(4));
    EXPECT_EQ(panel->lbl->text(), "Status: Idle");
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
        EXPECT_EQ(script.shown.size(), c.typed ? 1 : 0);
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

}  // namespace
