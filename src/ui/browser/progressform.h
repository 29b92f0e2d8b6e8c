#pragma once
// TProgressForm: the small borderless window over the browser while a scan
// or a delete pass runs, with a running bar, how many descriptors the scan
// has read so far, and "Cancel", which ends the pass early. It follows the
// browser when that moves.
//
// Threads: user-interface thread only.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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
    QPushButton* cancelButton;

signals:
    // The user asked to end the pass now.
    void cancelled();
};

}  // namespace kord
