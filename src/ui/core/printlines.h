#pragma once
// Printing a list of text lines, as the log browser prints a daily log: half-
// inch left and top margins, a line step of one and a half font heights, as
// many lines per page as fit below the top margin, and a new page only while
// lines remain.
//
// Threads: main thread only (it lets the user interface repaint between lines).
#include <QFont>
#include <QString>
#include <QStringList>
#include <vector>

class QPrinter;

namespace kord {

// Lines per page for a page `pageHeight` device pixels high at `dpi`, with a
// font `fontHeight` device pixels high.
struct PrintGeometry {
    int margin = 0;    // left and top margin: half an inch
    int lineStep = 0;  // font height + half of it
    int linesPerPage = 0;
};
PrintGeometry printGeometry(int dpi, int fontHeight, int pageHeight);

// Prints `lines` on `printer` with `font`, the job titled `title`. Returns the
// number of lines put on each page (empty when nothing was printed: no lines,
// the printer could not start, or the job was aborted before the first page).
std::vector<int> printlines(const QStringList& lines, const QFont& font, const QString& title,
                            QPrinter& printer);

}  // namespace kord
