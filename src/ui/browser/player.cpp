/*
 * Plays a decoded recording through a Qt audio sink and keeps track of the system's output
 * devices. The player owns a PlaybackStream for the open file. Each start creates a QAudioSink on
 * the chosen device and a StreamDevice for it to pull from, and closeOutput destroys both, so
 * seeking and device loss rebuild the output rather than move it. The position is the stream
 * offset where the output began plus the time the sink has processed. Device changes come from
 * QMediaDevices or a polling timer; the chosen device is followed by its id, and losing the one in
 * use stops playback.
 */
#include "ui/browser/player.h"

#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kord {

namespace {

// The output pulls the decoded audio through this.
class StreamDevice : public QIODevice {
public:
    explicit StreamDevice(PlaybackStream& s, QObject* parent) : QIODevice(parent), stream_(s) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        // Reports 65536 bytes while the stream has more, so the sink keeps pulling; at the end it
        // reports 0 and the sink can go idle, which onState takes as the start of draining.
        return (stream_.atEnd() ? 0 : 65536) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        try {
            // Returns the byte count the stream produced; a thrown error becomes -1, a failed read
            // for the sink.
            return stream_.read(data, max);
        } catch (const std::exception&) {
            return -1;  // a file damaged beyond repair ends the playback
        }
    }
    // Read-only, so writes are refused.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PlaybackStream& stream_;
};

}  // namespace

TPlayer::TPlayer(QObject* parent)
    : QObject(parent), media_(new QMediaDevices(this)), devices_(QMediaDevices::audioOutputs()) {
    connect(media_, &QMediaDevices::audioOutputsChanged, this, [this] { onOutputsChanged(); });
    watch_.setInterval(500);
    // The poll calls the same handler, which returns early when the device list is unchanged.
    connect(&watch_, &QTimer::timeout, this, [this] { onOutputsChanged(); });
    drain_.setSingleShot(true);
    // Single-shot: when it fires after the buffered audio has played, the output is closed and the
    // end announced.
    connect(&drain_, &QTimer::timeout, this, [this] {
        closeOutput();
        emit endOfPlayback();
    });
}

TPlayer::~TPlayer() { closeOutput(); }

QStringList TPlayer::deviceNames() const {
    QStringList names;
    for (const QAudioDevice& d : devices_) names << d.description();
    return names;
}

void TPlayer::setDevice(int index) {
    // Only checked against the current list; a running sink keeps the device it opened.
    if (index < 0 || index >= devices_.size()) return;
    device_ = index;
}

void TPlayer::watchOutputs(bool on) {
    if (on) {
        onOutputsChanged();
        watch_.start();
    } else {
        watch_.stop();
    }
}

void TPlayer::onOutputsChanged() {
    const QList<QAudioDevice> now = QMediaDevices::audioOutputs();
    if (now == devices_) return;
    // The chosen device is captured by id before the list is replaced, since indices shift when
    // devices come or go.
    const QByteArray chosen = device_ < devices_.size() ? devices_[device_].id() : QByteArray();
    devices_ = now;
    auto indexOf = [this](const QByteArray& id) {
        for (int i = 0; i < devices_.size(); ++i)
            if (devices_[i].id() == id) return i;
        return -1;
    };
    int index = indexOf(chosen);
    // If the chosen id is gone, this falls back to the default output's index, or to 0 when even
    // that is not in the list.
    if (index < 0) index = std::max(0, indexOf(QMediaDevices::defaultAudioOutput().id()));
    device_ = index;
    // The audio server may move a stream whose device went to another
    // output; what the user chose to hear it on is gone, so playing stops.
    const bool lost = sink_ && indexOf(playing_) < 0;
    if (lost) closeOutput();
    emit outputsChanged();
    // outputsChanged goes out first, so listeners see the new list before the failure.
    if (lost) emit outputFailed("The playback device went away");
}

void TPlayer::setFileName(const QString& path) {
    // The output is closed before the stream it reads is destroyed. If PlaybackStream throws,
    // stream_ stays null and hasFile() is false.
    closeOutput();
    stream_.reset();
    if (path.isEmpty()) return;
    stream_ = std::make_unique<PlaybackStream>(path.toStdString());
}

int64_t TPlayer::durationMs() const { return stream_ ? stream_->durationMs() : 0; }
int TPlayer::rate() const { return stream_ ? stream_->rate() : 0; }
int TPlayer::channels() const { return stream_ ? stream_->channels() : 0; }
int TPlayer::blockAlign() const { return stream_ ? stream_->blockAlign() : 0; }

// Converts hundredths of a decibel to linear gain: -2000 gives 10^-1 = 0.1, the default -3000
// about 0.032, and -10000 or below exactly 0.
double TPlayer::gainOf(int v) { return v <= -10000 ? 0.0 : std::pow(10.0, std::min(v, 0) / 2000.0); }

void TPlayer::setVolume(int v) {
    // Clamped to -10000..0. A running sink gets the new gain at once; otherwise startOutput
    // applies it.
    volume_ = std::clamp(v, -10000, 0);
    if (sink_) sink_->setVolume(gainOf(volume_));
}

void TPlayer::startOutput() {
    QAudioFormat f;
    f.setSampleRate(stream_->rate());
    f.setChannelCount(stream_->channels());
    // Samples are always 16-bit integers, matching bits().
    f.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice dev =
        device_ < devices_.size() ? devices_[device_] : QMediaDevices::defaultAudioOutput();
    // Remembered so onOutputsChanged can tell whether this device disappeared.
    playing_ = dev.id();
    sink_ = new QAudioSink(dev, f, this);
    sink_->setVolume(gainOf(volume_));
    connect(sink_, &QAudioSink::stateChanged, this, [this] { onState(); });
    source_ = new StreamDevice(*stream_, this);
    // Where the decoder now stands, in ms: e.g. frame 96000 at 48000 Hz gives 2000.
    startMs_ = stream_->readFrame() * 1000 / stream_->rate();
    paused_ = false;
    sink_->start(source_);
}

void TPlayer::closeOutput() {
    drain_.stop();
    if (sink_) {
        // Disconnected before stop, so the state change caused by stopping does not reach onState.
        // The sink is deleted before the source it reads from.
        sink_->disconnect(this);
        sink_->stop();
        delete sink_;
        sink_ = nullptr;
    }
    delete source_;
    source_ = nullptr;
    paused_ = false;
}

void TPlayer::onState() {
    if (!sink_) return;
    const QAudio::State st = sink_->state();
    // Idle, with the stream at its end and no drain running: the sink has taken the last bytes but
    // may still be playing them.
    if (st == QAudio::IdleState && stream_ && stream_->atEnd() && !drain_.isActive()) {
        // The output still holds what it buffered: the end comes when that
        // has been heard.
        const int bytesPerSecond = stream_->rate() * stream_->blockAlign();
        // Waits the buffer's length in ms plus 100: e.g. 48000 Hz with 4-byte frames is 192000
        // bytes/s, so a 19200-byte buffer waits 100 + 100 = 200 ms.
        drain_.start(static_cast<int>(sink_->bufferSize() * 1000LL / std::max(bytesPerSecond, 1)) + 100);
    } else if (st == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
        const QAudio::Error e = sink_->error();
        // The error is read before closeOutput deletes the sink.
        closeOutput();
        emit outputFailed(e == QAudio::OpenError    ? "The playback device cannot be opened"
                          : e == QAudio::FatalError ? "The playback device went away"
                                                    : "The playback device stopped");
    }
}

void TPlayer::play() {
    if (!stream_) return;
    if (sink_ && paused_) {
        sink_->resume();
        paused_ = false;
        return;
    }
    // Already playing and not paused: nothing to do.
    if (sink_) return;
    startOutput();
}

void TPlayer::pause() {
    if (!sink_ || paused_) return;
    sink_->suspend();
    paused_ = true;
}

void TPlayer::stop() {
    closeOutput();
    startMs_ = 0;
    // The next play starts from the beginning of the file.
    if (stream_) stream_->seekMs(0);
}

TPlayer::Status TPlayer::status() const {
    if (!sink_) return Stopped;
    return paused_ ? Paused : Playing;
}

int64_t TPlayer::position() const {
    if (!stream_) return 0;
    if (!sink_) return startMs_;
    const int64_t ms = startMs_ + sink_->processedUSecs() / 1000;
    // Capped at the duration, since processed time can run past it while the sink drains; a
    // negative duration counts as 0.
    return std::min<int64_t>(ms, std::max<int64_t>(stream_->durationMs(), 0));
}

void TPlayer::setPosition(int64_t ms) {
    if (!stream_) return;
    const bool running = sink_ != nullptr;
    const bool wasPaused = paused_;
    closeOutput();
    stream_->seekMs(ms);
    // Taken from the frame the decoder reached rather than from ms, since the seek may land
    // elsewhere.
    startMs_ = stream_->readFrame() * 1000 / stream_->rate();
    if (running) {
        startOutput();
        // A paused output is restarted and suspended again, so it waits silently at the new
        // position.
        if (wasPaused) pause();
    }
}

std::vector<uint8_t> TPlayer::lock(int64_t bytes) {
    if (!stream_) return {};
    // Converts the play position to a frame index: e.g. 1500 ms at 44100 Hz is frame 66150.
    return stream_->audioAt(position() * stream_->rate() / 1000, bytes);
}

}  // namespace kord
