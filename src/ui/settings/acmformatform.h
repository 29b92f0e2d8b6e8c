#pragma once
// The recording format list ("Select recording format"): the formats the
// installed codecs suggest for 16-bit PCM at the configured rate, one line
// each with the codec's name, the format and its data rate in columns. It
// only shows and returns a choice; the settings dialog checks and stores it.
//
// Threads: main thread only.
#include <QDialog>
#include <vector>

#include "codecs/formatchoice.h"
#include "platform/waveformat.h"

class QListWidget;
class QPushButton;

namespace kord {

class TACMFormatForm : public QDialog {
    Q_OBJECT
public:
    explicit TACMFormatForm(QWidget* parent = nullptr);

    // Refills the list for a sample rate in Hz; the entry of `current` is
    // selected when the list has it, else the last PCM mono entry, else the
    // first.
    void init(int f, const fWaveFormat* current = nullptr);

    QListWidget* ListBox1;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    int freq = 0;
    // The chosen format: the selected entry's when confirmed with "Ok";
    // confirmed without a selection it keeps what the caller put there.
    fWaveFormat format{};

    void done(int result) override;
    // Whether two formats are the same (header and codec bytes).
    static bool sameFormat(const fWaveFormat& a, const fWaveFormat& b);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::vector<codecs::FormatChoice> choices_;
};

}  // namespace kord
