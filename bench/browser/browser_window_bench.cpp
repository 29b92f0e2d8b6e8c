// The recordings browser's window with a large data folder (default 100,000
// descriptors, see datafolder.h), on the offscreen platform: how long the
// list takes to appear, a filter click (a new scan) and a header click (a
// sort of the loaded list), and the longest the window's thread was kept
// from its events meanwhile: a timer ticks every 5 ms and its longest gap is
// what a user would feel as the window freezing.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "config/config.h"
#include "datafolder.h"
#include "ui/browser/browserform.h"
#include "ui/browser/progressform.h"
#include "ui/browser/recordmodel.h"

using namespace kord;

namespace {

// The longest gap between two ticks of a 5 ms timer since the last reset.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, since_.restart()); });
        timer_.start();
        since_.start();
    }
    void reset() {
        QCoreApplication::processEvents();
        since_.restart();
        longest_ = 0;
    }
    qint64 longest() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// Runs the window's events until its pass has ended; returns the milliseconds.
qint64 untilPassEnds(Tbrowserform& form, const std::function<void()>& start) {
    bool ended = false;
    const auto c = QObject::connect(&form, &Tbrowserform::passFinished, [&] { ended = true; });
    QElapsedTimer t;
    t.start();
    start();
    while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(c);
    return t.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    QApplication app(argc, argv);

    QElapsedTimer t;
    t.start();
    const bench::DataFolder folder = bench::writeDataFolder(count);
    std::printf("set-up: %ld descriptors written in %.1f s\n", count, t.elapsed() / 1000.0);
    cfg.datapath = folder.data;
    cfg.outpath = folder.recordings;

    Tbrowserform form;
    form.resize(820, 560);
    form.show();
    StallMeter stall;

    long reports = 0;
    QTimer watch;  // counts the progress window's updates
    QString last;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form.progress->Label1->text() != last) {
            last = form.progress->Label1->text();
            ++reports;
        }
    });
    watch.start();

    stall.reset();
    qint64 ms = untilPassEnds(form, [&] { form.prescan(); });
    std::printf("list all:            %6lld ms  (%d rows; progress shown %ld times; longest stall %lld ms)\n",
                static_cast<long long>(ms), form.model->rowCount(), reports,
                static_cast<long long>(stall.longest()));

    form.filterstring->setText("mic");
    stall.reset();
    ms = untilPassEnds(form, [&] { form.enablefilterstring->click(); });
    std::printf("text filter \"mic\":   %6lld ms  (%d rows; longest stall %lld ms)\n",
                static_cast<long long>(ms), form.model->rowCount(), static_cast<long long>(stall.longest()));
    stall.reset();
    ms = untilPassEnds(form, [&] { form.enablefilterstring->click(); });
    std::printf("filter off again:    %6lld ms  (%d rows; longest stall %lld ms)\n",
                static_cast<long long>(ms), form.model->rowCount(), static_cast<long long>(stall.longest()));

    const char* names[] = {"Channel", "Date", "Time", "Duration", "Format", "Status"};
    qint64 worst = 0;
    for (int c = 0; c < 6; ++c) {
        for (int click = 0; click < 2; ++click) {
            stall.reset();
            QElapsedTimer s;
            s.start();
            emit form.files->horizontalHeader()->sectionClicked(c);
            form.files->viewport()->repaint();
            const qint64 took = s.elapsed();
            QCoreApplication::processEvents();
            worst = std::max(worst, took);
            std::printf("header %-8s click %d: %4lld ms\n", names[c], click + 1,
                        static_cast<long long>(took));
        }
    }
    std::printf("slowest header click (sort and repaint of %d rows): %lld ms\n", form.model->rowCount(),
                static_cast<long long>(worst));
    form.close();
    bench::removeDataFolder(folder);
    return 0;
}
