#include "ui/display/tdisplay.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "core/eventlog.h"
#include "recording/channel.h"
#include "ui/access/protection.h"
#include "ui/display/alarmband.h"
#include "ui/display/dbfs.h"
#include "ui/display/meterstrip.h"
#include "ui/display/recordbutton.h"
#include "ui/display/vuimage.h"

namespace kord {

namespace {
constexpr int kMeterLeft = 82;
constexpr int kMeterTop = 15;
constexpr int kTickHeight = 2;
}  // namespace

bool statusLook(int code, QString& text, QColor& colour) {
    switch (code) {
        case 0:
            text = "Status: Idle";
            colour = Qt::black;
            return true;
        case 1:
            text = "Status: Recording";
            colour = Qt::red;
            return true;
        case 2:
            text = "Status: Listen...";
            colour = QColor(0, 128, 0);
            return true;
        default:
            return false;
    }
}

TDisplay::TDisplay(QWidget* owner, const std::string& name, TChannel* channel, const MeterStrip& strip)
    : QGroupBox(QString::fromStdString(name), owner), chn(channel), strip_(strip) {
    setVisible(false);
    QFont f("Arial");
    f.setPointSize(8);
    setFont(f);

    btn = new RecordButton(this);
    btn->setGeometry(14, 17, 49, 33);
    btn->setToolTip("Start/Stop Recording");
    connect(btn, &QToolButton::clicked, this, &TDisplay::buttonClicked);

    lbl = new QLabel(this);
    lbl->move(82, 36);
    setStatus(0);

    setbtn = new QLabel("Options", this);
    QPalette link = setbtn->palette();
    link.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 128, 0));
    link.setColor(QPalette::Inactive, QPalette::WindowText, QColor(0, 128, 0));
    setbtn->setPalette(link);
    QFont underlined = setbtn->font();
    underlined.setUnderline(true);
    setbtn->setFont(underlined);
    setbtn->setCursor(Qt::PointingHandCursor);
    setbtn->setToolTip("Channel Options");
    setbtn->adjustSize();
    setbtn->move(175, 36);
    setbtn->installEventFilter(this);
    setbtn->setEnabled(false);

    alarmBand = new AlarmBand(this);

    dispWidth = panelWidth - kMeterMargin;
    resetMeter();
    resize(panelWidth, kPanelHeight);
    created = true;
    placeAlarmBand();
}

TDisplay::~TDisplay() = default;

void TDisplay::setOptionsHandler(std::function<void(int)> open) {
    openOptions_ = std::move(open);
    setbtn->setEnabled(static_cast<bool>(openOptions_));
}

bool TDisplay::setStatus(int code) {
    QString text;
    QColor colour;
    const QColor waitColour(176, 96, 0);
    const QColor failColour(176, 0, 0);
    const bool says = code == kStatusWaiting || code == kStatusNotRecording;
    if (code == kStatusWaiting) {
        text = "Status: Waiting";
        colour = waitColour;
    } else if (code == kStatusNotRecording) {
        text = "Status: Not recording";
        colour = failColour;
    } else if (!statusLook(code, text, colour)) {
        return false;
    }
    // Why the channel does not record (its card or input is not here, its
    // file cannot be written), where its meter would be: what it says
    // matters more than the level.
    if (says && !reason) {
        reason = new QLabel(this);
        reason->setAutoFillBackground(true);  // over the empty meter, not through it
        QPalette rp = reason->palette();
        rp.setColor(QPalette::WindowText, waitColour);
        reason->setPalette(rp);
    }
    if (reason) {
        std::string said = "waiting for its card";
        if (code == kStatusNotRecording)
            said = "not recording: " + (chn ? chn->notRecording() : std::string());
        else if (chn && !chn->waitingFor.empty())
            said = chn->waitingFor;
        const QString why = QString::fromStdString(said);
        QPalette rp = reason->palette();
        rp.setColor(QPalette::WindowText, code == kStatusNotRecording ? failColour : waitColour);
        reason->setPalette(rp);
        const QRect area = meterRect();
        reason->setGeometry(area);
        reason->setText(reason->fontMetrics().elidedText(why, Qt::ElideRight, area.width()));
        reason->setToolTip(why);
        reason->setVisible(says);
    }
    QPalette p = lbl->palette();
    p.setColor(QPalette::WindowText, colour);
    lbl->setPalette(p);
    lbl->setText(text);
    lbl->adjustSize();
    return true;
}

void TDisplay::setCaption(const QString& name) {
    setTitle(name);
    placeAlarmBand();
}

void TDisplay::alarm(const AlarmEvent& e) {
    alarmBand->take(e, e.raised ? alarmPanelText(e, cfg.alarms.silenceSeconds) : QString());
    placeAlarmBand();
    update();
}

QString TDisplay::alarmText() const { return alarmBand->newest(); }

void TDisplay::placeAlarmBand() {
    QStyleOptionGroupBox opt;
    initStyleOption(&opt);
    const QRect caption = style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, this);
    // The caption's row: the band is as high as the caption and starts a
    // little after it, so a long channel name stays readable.
    const int height = std::max(caption.bottom() + 1, fontMetrics().height());
    alarmBand->place(caption.right() + 8, width() - 2, height);
}

QRect TDisplay::meterRect() const { return QRect(kMeterLeft, kMeterTop, dispWidth, kMeterAreaHeight); }

QRect TDisplay::barRows(int bar, int bars, int width) {
    if (bars < 2) return QRect(0, 0, width, kMeterBarsHeight);
    // Two bars of equal height with a one-pixel gap between them.
    const int h = (kMeterBarsHeight - 1) / 2;
    return QRect(0, bar == 0 ? 0 : kMeterBarsHeight - h, width, h);
}

void TDisplay::resetMeter() {
    backbuffer = QImage(std::max(1, dispWidth), kMeterAreaHeight, QImage::Format_RGB888);
    backbuffer.fill(palette().color(QPalette::Window));
    QPainter p(&backbuffer);
    const QImage& s = strip_.image();
    stereoShown_ = chn && chn->stereo;
    const int bars = stereoShown_ ? 2 : 1;
    for (int b = 0; b < bars; ++b)
        p.drawImage(barRows(b, bars, dispWidth), s, QRect(0, 0, dispWidth, kMeterHeight));
    // The scale: a tick at every mark, its value under it where there is room.
    QFont small("Arial");
    small.setPixelSize(8);
    p.setFont(small);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(small);
    const int labelWidth = fm.horizontalAdvance("-00");
    for (const ScaleMark& m : meterScale(dispWidth, labelWidth)) {
        const int x = std::min(m.x, dispWidth - 1);
        p.drawLine(x, kMeterBarsHeight, x, kMeterBarsHeight + kTickHeight - 1);
        if (!m.labelled) continue;
        const QString text = QString::number(static_cast<int>(m.db));
        const int w = fm.horizontalAdvance(text);
        const int left = std::clamp(x - w / 2, 0, std::max(0, dispWidth - w));
        p.drawText(QRect(left, kMeterBarsHeight + kTickHeight, w + 1,
                         kMeterAreaHeight - kMeterBarsHeight - kTickHeight),
                   Qt::AlignLeft | Qt::AlignTop, text);
    }
    p.end();
    // Nothing is lit now: the next tick draws the levels even when they are
    // what they were.
    oldlevel = -1;
    oldright = -1;
}

bool TDisplay::viz() {
    const bool stereo = chn->stereo;
    // The channel became stereo or mono (its properties changed).
    if (stereo != stereoShown_) resetMeter();
    const int width = dispWidth;
    const int level =
        meterPosition((stereo ? chn->drawleft : chn->drawlevel).load(std::memory_order_relaxed), width);
    const int right = stereo ? meterPosition(chn->drawright.load(std::memory_order_relaxed), width) : 0;
    const int vox = chn->threshold.load(std::memory_order_relaxed);
    const int32_t voxmode = chn->voxmode;
    if (vox == oldvox && level == oldlevel && right == oldright && voxmode == modeShown_) return false;

    const QImage& s = strip_.image();
    QPainter p(&backbuffer);
    const int bars = stereo ? 2 : 1;
    const int lit[2] = {level, right};
    for (int b = 0; b < bars; ++b) {
        const QRect rows = barRows(b, bars, width);
        const int n = lit[b];
        // Unlit columns from the strip's upper half, lit ones from its lower
        // half, both fitted to the bar's rows. (An empty source means the
        // whole picture to QPainter: skip those.)
        if (n < width)
            p.drawImage(QRect(n, rows.top(), width - n, rows.height()), s,
                        QRect(n, 0, width - n, kMeterHeight));
        if (n > 0)
            p.drawImage(QRect(0, rows.top(), n, rows.height()), s, QRect(0, kMeterHeight, n, kMeterHeight));
    }
    if (voxmode != 1) {
        // The threshold marker: 2 pixels wide across the bars, at its dBFS.
        const int x = meterPosition(vox, width);
        p.fillRect(QRect(x - 1, 0, 2, kMeterBarsHeight).intersected(QRect(0, 0, width, kMeterBarsHeight)),
                   Qt::red);
    }
    p.end();
    const bool tip = vox != oldvox || voxmode != modeShown_;
    oldvox = vox;
    modeShown_ = voxmode;
    if (tip) updateMeterTip();
    oldlevel = level;
    oldright = right;
    update(meterRect());
    return true;
}

void TDisplay::updateMeterTip() {
    // The levels change ten times a second; the tip names what stays: the
    // scale and, with voice activation, the threshold.
    QString tip = "Peak level, dBFS";
    if (chn->stereo) tip += " (upper bar left, lower bar right)";
    if (modeShown_ != 1) tip += "\nVoice activation threshold: " + QString::fromStdString(dbfsText(oldvox));
    setToolTip(tip);
}

void TDisplay::clickbutton() {
    if (btn->isChecked()) {
        chn->startrecording();
        return;
    }
    if (passwordSet() && cfg.protectexit) {
        QPointer<TDisplay> self(this);
        const bool granted = askPassword();
        if (!self) return;
        if (!granted) {
            // Refused: the button goes down again and the recording goes on.
            btn->setChecked(true);
            return;
        }
    }
    chn->stoprecording();
}

void TDisplay::buttonClicked() {
    try {
        clickbutton();
    } catch (const std::exception& e) {
        if (onError)
            onError(e);
        else
            logevent(std::string("Exception detected: ") + e.what());
    }
}

void TDisplay::setbutton() {
    if (openOptions_) openOptions_(int_id);
}

bool TDisplay::eventFilter(QObject* watched, QEvent* e) {
    if (watched == setbtn && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && setbtn->isEnabled()) {
        setbutton();
        return true;
    }
    return QGroupBox::eventFilter(watched, e);
}

void TDisplay::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    if (!created) return;
    dispWidth = width() - kMeterMargin;
    resetMeter();
    placeAlarmBand();
    update();
}

void TDisplay::paintEvent(QPaintEvent* e) {
    QGroupBox::paintEvent(e);
    QPainter p(this);
    p.drawImage(meterRect().topLeft(), backbuffer);
    if (alarmBand->active()) {
        // The frame in the alarm's colour: seen across the room, even where
        // the band's text is too small to read.
        // The style draws its frame as far around the contents above them
        // as beside them, under the caption's row.
        const QRect inside = contentsRect();
        const int margin = inside.left();
        const QRect frame(0, std::max(0, inside.top() - margin), width(),
                          height() - std::max(0, inside.top() - margin));
        p.setPen(QPen(kAlarmColour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(frame).adjusted(1, 1, -1, -1));
    }
}

}  // namespace kord
