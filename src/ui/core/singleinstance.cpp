/*
 * Keeps one running instance per user and base folder. acquire takes the instance lock and only
 * then listens on the local socket, and a later start that cannot get the lock calls
 * activateRunning to send a one-line request over that socket. The listening side handles each
 * connection in onConnection: a first line equal to kActivate emits activationRequested and is
 * answered with kShown, and the connection is then closed either way.
 */
#include "ui/core/singleinstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalSocket>

#include "platform/paths.h"

namespace kord {

namespace {
// Each message is one newline-ended line, so the server can wait for canReadLine before it reads a
// whole request.
const QByteArray kActivate("activate\n");
const QByteArray kShown("shown\n");
}  // namespace

QString SingleInstance::defaultServerName() {
    // Socket names are short; the base folder goes in as a hash, so two users
    // (or two data folders of one user) never meet.
    const QByteArray base = QByteArray::fromStdString(baseFolder());
    const QByteArray hash = QCryptographicHash::hash(base, QCryptographicHash::Sha256).toHex().left(16);
    return QString("kord-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

SingleInstance::SingleInstance(QString lockPath, QString serverName, QObject* parent)
    : QObject(parent),
      lockPath_(lockPath.isEmpty() ? QString::fromStdString(InstanceLock::defaultPath())
                                   : std::move(lockPath)),
      serverName_(serverName.isEmpty() ? defaultServerName() : std::move(serverName)) {
    // UserAccessOption limits connections to the same user as this process.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

bool SingleInstance::acquire() {
    // Without the lock nothing listens, so this process never answers activation requests.
    if (!lock_.acquire(lockPath_.toStdString())) return false;
    // Holding the lock, any socket left under this name is a dead instance's.
    QLocalServer::removeServer(serverName_);
    server_.listen(serverName_);
    return true;
}

bool SingleInstance::activateRunning(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    // Each step waits up to timeoutMs on its own, so the whole exchange can take several times
    // that long.
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // A reply may arrive in parts, so reads are awaited until at least kShown's length has come; a
    // silent or closed server makes the wait fail.
    while (socket.bytesAvailable() < kShown.size())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll().startsWith(kShown);
}

void SingleInstance::onConnection() {
    // Drains every queued connection, since one newConnection signal can stand for several.
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            // A partial line waits; the next readyRead tries again.
            if (!s->canReadLine()) return;
            // readLine keeps the newline, which kActivate also ends with; any other first line
            // gets no reply, so the caller's wait for kShown fails.
            if (s->readLine() == kActivate) {
                emit activationRequested();
                s->write(kShown);
                s->flush();
            }
            s->disconnectFromServer();
        });
    }
}

}  // namespace kord
