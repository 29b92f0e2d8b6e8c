#include "ui/core/printlines.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <cstdlib>

namespace kord {

PrintGeometry printGeometry(int dpi, int fontHeight, int pageHeight) {
    PrintGeometry g;
    g.margin = dpi / 2;
    const int h = std::abs(fontHeight);
    g.lineStep = h + h / 2;
    g.linesPerPage = g.lineStep > 0 ? (pageHeight - g.margin) / g.lineStep : 0;
    return g;
}

std::vector<int> printlines(const QStringList& lines, const QFont& font, const QString& title,
                            QPrinter& printer) {
    std::vector<int> pages;
    printer.setDocName(title);
    QPainter p;
    if (!p.begin(&printer)) return pages;
    p.setFont(font);
    // The font's height in printer pixels (its point size at the printer's
    // resolution), so the page holds the same lines whatever the screen.
    const int dpi = printer.logicalDpiY();
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
    const int fontHeight = static_cast<int>(std::lround(points * dpi / 72.0));
    QFont printed(font);
    printed.setPixelSize(std::max(1, fontHeight));
    p.setFont(printed);
    const PrintGeometry g = printGeometry(dpi, fontHeight, printer.height());
    const int ascent = p.fontMetrics().ascent();

    auto aborted = [&] { return printer.printerState() == QPrinter::Aborted; };
    qsizetype i = 0;
    while (i < lines.size() && !aborted() && g.linesPerPage > 0) {
        int y = g.margin;
        int onPage = 0;
        while (onPage < g.linesPerPage && i < lines.size() && !aborted()) {
            // The line's top at y, as the text output of the printer canvas.
            p.drawText(g.margin, y + ascent, lines[i]);
            y += g.lineStep;
            ++i;
            ++onPage;
            // Repaint and keep the main thread's messages flowing, but take no
            // user input: a second click on Print must wait for this job.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        pages.push_back(onPage);
        if (i < lines.size() && !aborted()) printer.newPage();
    }
    p.end();
    return pages;
}

}  // namespace kord
