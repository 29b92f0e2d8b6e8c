#pragma once
// The channel panel: a group box captioned with the channel's name, holding the
// record toggle, a horizontal peak meter in dBFS (one bar, or a bar per side
// for a stereo channel, over a scale from -60 to 0 dBFS) with the VOX
// threshold marker, the status line and the "Options" link. The main window places the panels and
// redraws their meters from its 100 ms draw timer; the panel reads its channel
// (level, threshold, mode) and arms or disarms it, nothing else. While an
// alarm of its channel is active the panel's frame turns red and a band
// beside the caption says what is wrong.
//
// Threads: main thread only. The channel's `drawlevel` and `threshold` are
// written by capture threads and read here without a lock: a stale value only
// affects one frame of the meter.
#include <QGroupBox>
#include <QImage>
#include <exception>
#include <functional>
#include <string>

#include "alarms/alarmevent.h"

class QLabel;

namespace kord {

class AlarmBand;
class MeterStrip;
class RecordButton;
class TChannel;

// Height of every panel; the width is the program-wide `panelWidth`.
constexpr int kPanelHeight = 58;
// The meter is this much narrower than its panel.
constexpr int kMeterMargin = 100;
// The meter's picture: the bars (rows 0..kMeterBarsHeight-1) over the scale.
constexpr int kMeterBarsHeight = 10;
constexpr int kMeterAreaHeight = 21;

// The status line's texts and colours, by the channel's status code (0 idle,
// 1 recording, 2 waiting for voice). False for a code outside the table.
bool statusLook(int code, QString& text, QColor& colour);

class TDisplay : public QGroupBox {
    Q_OBJECT
public:
    // `owner` parents the panel; `strip` is the owner's meter strip, which
    // must outlive the panel. The panel starts hidden, `panelWidth` wide.
    TDisplay(QWidget* owner, const std::string& name, TChannel* channel, const MeterStrip& strip);
    ~TDisplay() override;

    // Redraws the meter when a level position or the threshold changed since
    // the last time; returns whether it did.
    bool viz();
    // The rows of each bar in the meter's picture: one bar, or the left and
    // the right side of a stereo channel.
    static QRect barRows(int bar, int bars, int width);
    // Reacts to the record button's new position: down arms the channel; up
    // disarms it, after the password when exit protection is on (a refused
    // password puts the button down again and the channel keeps recording).
    // Errors of the channel's writer propagate to the caller.
    void clickbutton();
    // Opens the channel's properties (the "Options" link).
    void setbutton();
    // Sets the status line from a status code; false (and no change) when
    // the code is unknown.
    bool setStatus(int code);
    // The caption: the channel's name (the alarm band moves with its end).
    void setCaption(const QString& name);
    // An alarm of this panel's channel was raised or cleared: the band
    // shows the newest one still active, the frame is red while any is.
    void alarm(const AlarmEvent& e);
    // The newest active alarm's short text; "" when none is active.
    QString alarmText() const;

    // Opens the channel dialog for a channel index; while unset the
    // "Options" link is disabled.
    void setOptionsHandler(std::function<void(int)> open);
    // Where errors of the button go when the user clicks it (the application's
    // exception handler); unset, they are logged.
    std::function<void(const std::exception&)> onError;

    RecordButton* btn;
    QLabel* setbtn;
    QLabel* lbl;
    // Over the meter while the channel has no card: why (its status line
    // says "Status: Waiting"). Null until first needed.
    QLabel* reason = nullptr;
    // The channel's active alarms, beside the caption.
    AlarmBand* alarmBand;
    int32_t int_id = 0;
    TChannel* chn;
    QImage backbuffer;
    bool created = false;
    int32_t dispWidth;
    int32_t oldvox = 0;
    int32_t oldlevel = 0;  // the (left) bar's lit columns
    int32_t oldright = 0;  // a stereo channel's right bar

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

public:
    // Where the meter is drawn.
    QRect meterRect() const;

private:
    void buttonClicked();
    // A new picture for the meter's width: every bar unlit, and the scale.
    void resetMeter();
    // The tool tip of the meter: its scale and the threshold in dBFS.
    void updateMeterTip();
    // Fits the alarm band between the caption and the right edge.
    void placeAlarmBand();

    const MeterStrip& strip_;
    bool stereoShown_ = false;  // the picture has a bar per side
    int32_t modeShown_ = -1;    // the channel's voxmode at the last redraw
    std::function<void(int)> openOptions_;
};

}  // namespace kord
