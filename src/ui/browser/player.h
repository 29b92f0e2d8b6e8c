#pragma once
// TPlayer: plays one recording through a chosen output device of the
// system's (Qt Multimedia's audio output), decoded by the playback library.
// Volume in hundredths of a decibel (-10000 silent .. 0 full), pause keeping
// the position, seeking, the position in milliseconds, and a look at the
// audio at the play point for the spectrum view.
//
// Threads: user-interface thread only; the output pulls the audio through
// the stream, which has its own lock.
#include <QAudioDevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

#include "playback/playbackstream.h"

class QAudioSink;
class QMediaDevices;
class QIODevice;

namespace kord {

class TPlayer : public QObject {
    Q_OBJECT
public:
    enum Status { Stopped = 0, Playing = 1, Paused = 2 };

    explicit TPlayer(QObject* parent = nullptr);
    ~TPlayer() override;

    // The system's outputs, in a fixed order (that of the audio server; it
    // changes when a device comes or goes, see outputsChanged()).
    QStringList deviceNames() const;
    // The output for the next playback (an index of deviceNames()); out of
    // range is ignored. A playback running goes on where it is.
    void setDevice(int index);
    int device() const { return device_; }
    // Looks for devices that came or went twice a second while on (the
    // audio server's change notices do not always reach the application).
    void watchOutputs(bool on);

    // Opens a file (none: closes it). Throws std::runtime_error with the
    // decoder's message; the player is then closed.
    void setFileName(const QString& path);
    bool hasFile() const { return stream_ != nullptr; }
    int64_t durationMs() const;
    int rate() const;
    int channels() const;
    int bits() const { return 16; }
    int blockAlign() const;

    // -10000 .. 0; below -9999 is silence.
    void setVolume(int v);
    int volume() const { return volume_; }
    static double gainOf(int v);

    void play();
    void pause();
    void stop();
    Status status() const;
    int64_t position() const;
    void setPosition(int64_t ms);
    // Up to `bytes` of the audio from the play point on.
    std::vector<uint8_t> lock(int64_t bytes);

signals:
    // The file has played to its end.
    void endOfPlayback();
    // The output failed while playing (the device went away); the player has
    // stopped.
    void outputFailed(const QString& message);
    // A device came or went: deviceNames() and device() are those of now.
    // When the chosen device went, the system's default output is chosen.
    void outputsChanged();

private:
    void startOutput();
    void closeOutput();
    void onState();
    void onOutputsChanged();

    std::unique_ptr<PlaybackStream> stream_;
    QAudioSink* sink_ = nullptr;
    QIODevice* source_ = nullptr;
    QMediaDevices* media_;
    QList<QAudioDevice> devices_;
    int device_ = 0;
    QByteArray playing_;  // the id of the device the output plays on
    QTimer watch_;
    int volume_ = -3000;
    int64_t startMs_ = 0;  // where the current output started in the file
    bool paused_ = false;
    QTimer drain_;  // lets the output play what it holds before the end is told
};

}  // namespace kord
