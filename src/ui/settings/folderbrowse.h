#pragma once
// The folder browser of the settings and channel dialogs ("Select Directory",
// with a button that makes a new folder). Tests answer it through a stand-in.
#include <QString>
#include <functional>

class QWidget;

namespace kord {

// The chosen folder, or an empty text when the user cancelled.
QString browseFolder(QWidget* parent, const QString& start);
// Replaces the browser (an empty function restores the real one).
void setFolderBrowser(std::function<QString(QWidget*, const QString&)> browser);

}  // namespace kord
