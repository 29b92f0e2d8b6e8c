#pragma once
// The help pages shown inside the program, so Help works on every machine,
// with or without a web browser or xdg-open: the shipped HTML pages in a text
// browser that follows their links.
#include <QTextBrowser>
#include <QWidget>

namespace kord {

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* parent = nullptr);
    // Shows `topic` (empty: the contents); false when its page is missing.
    bool showTopic(const std::string& topic = {});
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

}  // namespace kord
