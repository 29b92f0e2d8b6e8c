/*
 * Opens the folder picker through a replaceable function: once one is set, it answers
 * browseFolder; otherwise the Qt directory dialog does.
 */
#include "ui/settings/folderbrowse.h"

#include <QFileDialog>

namespace kord {

namespace {
// A function-local static exists from its first use.
std::function<QString(QWidget*, const QString&)>& browser() {
    static std::function<QString(QWidget*, const QString&)> b;
    return b;
}
}  // namespace

QString browseFolder(QWidget* parent, const QString& start) {
    if (browser()) return browser()(parent, start);
    return QFileDialog::getExistingDirectory(parent, "Select Directory", start, QFileDialog::ShowDirsOnly);
}

void setFolderBrowser(std::function<QString(QWidget*, const QString&)> b) { browser() = std::move(b); }

}  // namespace kord
