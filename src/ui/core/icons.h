#pragma once
// The pictures of the main window, drawn in code: the program's icon (window
// and notification area), the toolbar images and the log-file icon of the log
// browser. Each icon carries 16, 24 and 32 pixel renderings.
//
// Threads: main thread only (QPixmap).
#include <QIcon>

namespace kord::icons {

QIcon program();
// The program's icon marked with a warning sign: an alarm is active.
QIcon programAlarm();
QIcon recordingsBrowser();
QIcon viewLogs();
QIcon controlPanel();
QIcon scheduler();
QIcon addChannel();
QIcon startAll();
QIcon stopAll();
QIcon helpContents();
QIcon logFile();

}  // namespace kord::icons
