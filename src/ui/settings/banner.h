#pragma once
// The banner across the top of the settings, channel and MP3 dialogs: a
// painted band with one or two lines of white bold text saying what the page
// is for.
#include <QWidget>

class QLabel;

namespace kord {

class Banner : public QWidget {
public:
    explicit Banner(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    QLabel* title;

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace kord
