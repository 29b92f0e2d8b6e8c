#include "ui/display/tdisplay.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

#include "ui/access/protection.h"
#include "config/config.h"
#include "core/eventlog.h"
#include "ui/display/meterstrip.h"
#include "ui/display/recordbutton.h"
#include "ui/display/vuimage.h"
#include "recording/channel.h"

namespace kord {

namespace {
constexpr int kMeterLeft = 82;
constexpr int kMeterTop = 17;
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

    dispWidth = panelWidth - kMeterMargin;
    backbuffer = strip_.image().copy(0, 0, dispWidth, kMeterHeight);
    resize(panelWidth, kPanelHeight);
    created = true;
}

TDisplay::~TDisplay() = default;

void TDisplay::setOptionsHandler(std::function<void(int)> open) {
    openOptions_ = std::move(open);
    setbtn->setEnabled(static_cast<bool>(openOptions_));
}

bool TDisplay::setStatus(int code) {
    QString text;
    QColor colour;
    if (code == kStatusWaiting) {
        // Why the channel does not record: its card or input is not here.
        text = QString::fromStdString(chn && !chn->waitingFor.empty() ? chn->waitingFor : "waiting for its card");
        colour = QColor(176, 96, 0);
    } else if (!statusLook(code, text, colour)) {
        return false;
    }
    QPalette p = lbl->palette();
    p.setColor(QPalette::WindowText, colour);
    lbl->setPalette(p);
    lbl->setText(text);
    lbl->adjustSize();
    return true;
}

QRect TDisplay::meterRect() const { return QRect(kMeterLeft, kMeterTop, dispWidth, kMeterHeight); }

bool TDisplay::viz() {
    const double scale = (dispWidth - 1) / 32768.0;
    const int level = static_cast<int>(std::lround(chn->drawlevel.load(std::memory_order_relaxed) * scale));
    const int vox = chn->threshold.load(std::memory_order_relaxed);
    if (vox == oldvox && level == oldlevel) return false;

    const QImage& s = strip_.image();
    QPainter p(&backbuffer);
    // (An empty source means the whole picture to QPainter: skip those.)
    if (level < dispWidth) p.drawImage(QPoint(level, 0), s, QRect(level, 0, dispWidth - level, kMeterHeight));
    if (level > 0) p.drawImage(QPoint(0, 0), s, QRect(0, kMeterHeight, level, kMeterHeight));
    if (chn->voxmode != 1) {
        // The threshold marker: 2 pixels wide, rows 3..12.
        const int x = static_cast<int>(std::lround(vox * scale));
        p.fillRect(QRect(x - 1, 3, 2, 10).intersected(backbuffer.rect()), Qt::red);
    }
    p.end();
    oldvox = vox;
    oldlevel = level;
    update(meterRect());
    return true;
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
    backbuffer = strip_.image().copy(0, 0, dispWidth, kMeterHeight);
    // The meter now shows nothing lit: the next tick must draw it even when
    // the level and threshold are what they were.
    oldlevel = -1;
    update();
}

void TDisplay::paintEvent(QPaintEvent* e) {
    QGroupBox::paintEvent(e);
    QPainter p(this);
    p.drawImage(meterRect().topLeft(), backbuffer);
}

}  // namespace kord
