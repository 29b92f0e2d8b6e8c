#pragma once
// The "Catalogue" page of the settings dialog: the fleet's catalogue, a
// PostgreSQL database every recorder of the fleet reports its recordings to
// (its libpq connection string; empty: none), this recorder's name in the
// fleet (empty: the host name), and "Test connection", which connects on a
// thread of its own and says what it found. The page only shows and reads
// values; the dialog takes them on "&Ok" with its other changes. The
// connection string shows as dots while it holds a password, and no message
// of the page ever holds the password.
//
// Threads: main thread; a test runs on a thread left to end by itself, its
// result coming back as a queued call while the page lives.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "fleet/search.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kord {

class CataloguePage : public QWidget {
    Q_OBJECT
public:
    explicit CataloguePage(QWidget* parent = nullptr);
    ~CataloguePage() override;

    void fill(const config& c);
    // The values as edited into `c` (its other fields stay); false, with
    // `problem` saying why and nothing changed, when they cannot be taken.
    bool read(config& c, QString& problem) const;

    // "Test connection": testConnection with the string as typed.
    void testClick();
    bool testing() const { return testing_; }
    // The check a test runs on its thread: the catalogue's, unless a test
    // stands in.
    std::function<FleetCheck(const std::string& conninfo)> check = [](const std::string& conninfo) {
        return testConnection(conninfo);
    };

    QLineEdit* connection;
    QToolButton* reveal;  // "Show": the string as typed, dots off
    QLineEdit* recorder;
    QPushButton* testButton;
    QLabel* testResult;

signals:
    // A test has ended and testResult says how.
    void tested();

private:
    // Dots while the string holds a password, unless "Show" is on.
    void maskConnection();

    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
    unsigned test_ = 0;
    bool testing_ = false;
};

}  // namespace kord
