#include "ui/core/helpwindow.h"

#include <QFileInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "config/desktop.h"

namespace kord {

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
    setWindowTitle("KORD Help");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    // Links to other pages open here; links out of the help go to the desktop.
    browser_->setOpenExternalLinks(true);
    resize(760, 620);
}

bool THelpWindow::showTopic(const std::string& topic) {
    const QString path = QString::fromStdString(helpPagePath(topic));
    if (!QFileInfo::exists(path)) return false;
    browser_->setSource(QUrl::fromLocalFile(path));
    return true;
}

}  // namespace kord
