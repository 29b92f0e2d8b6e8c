#pragma once
// The update check's boxes on the desktop: message boxes over the main
// window, and the download page opened with the desktop's handler.
//
// Threads: main thread only.
#include <QPointer>
#include <QWidget>

#include "access/versioncheck.h"

namespace kord {

class QtVersionCheckView : public VersionCheckView {
public:
    explicit QtVersionCheckView(QWidget* parent) : parent_(parent) {}
    void errorBox(const std::string& text) override;
    bool questionBox(const std::string& text) override;
    void infoBox(const std::string& text) override;
    void openPage(const std::string& url) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace kord
