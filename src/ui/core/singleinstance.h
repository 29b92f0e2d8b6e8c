#pragma once
// One running recorder per user and base folder. The first start holds the
// instance lock file and listens on a local socket; a later start finds the
// lock taken, asks the running instance through the socket to bring its main
// window to the front, and ends.
//
// Threads: main thread only, after the application object exists.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include "platform/instancelock.h"

namespace kord {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `lockPath` and `serverName` default to the user's: the lock file in the
    // base folder and a socket name made from the user id and that folder.
    explicit SingleInstance(QString lockPath = {}, QString serverName = {}, QObject* parent = nullptr);

    // True when this process is the first: it now holds the lock and listens.
    bool acquire();
    // Why acquire failed other than by another instance running ("" then).
    const std::string& lockError() const { return lock_.error(); }
    // Asks the running instance to show its window; true when it confirmed.
    bool activateRunning(int timeoutMs = 3000) const;

    static QString defaultServerName();

signals:
    // Another start asked this instance to show its window.
    void activationRequested();

private:
    void onConnection();

    QString lockPath_;
    QString serverName_;
    InstanceLock lock_;
    QLocalServer server_;
};

}  // namespace kord
