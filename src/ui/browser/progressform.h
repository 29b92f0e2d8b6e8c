#pragma once
// TProgressForm: the small borderless window over the browser while a scan
// or a delete pass runs, with a running bar and how many descriptors the
// scan has read so far. It follows the browser when that moves.
//
// Threads: user-interface thread only.
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace kord {

class TProgressForm : public QWidget {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* owner);
    // Centred on `over`.
    void showOver(QWidget* over);
    void setCount(long seen);

    QLabel* Label1;
    QProgressBar* ProgressBar1;
};

}  // namespace kord
