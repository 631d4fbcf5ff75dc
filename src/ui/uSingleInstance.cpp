/*
 * Lets a later start of the program reach the one already running, over a local socket with
 * one-line text commands. Both sides derive the same name from the settings folder; Listen claims
 * it and Send connects to it. Accept serves each connection for a single command, replies, hangs
 * up and only then raises the matching signal. The closing "ok" line is what tells Send that its
 * command was taken.
 */
#include "ui/uSingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace selvaro {

namespace {
constexpr qint64 kMaxCommand = 16;
}

TSingleInstance::TSingleInstance(QObject* Parent) : QObject(Parent), FServer(new QLocalServer(this)) {
    // Only the same user may talk to the running program.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

TSingleInstance::~TSingleInstance() { FServer->close(); }

// The path is made absolute and cleaned before hashing, so "x/../y" and "y" give the same name.
// Sixteen hex digits after the eight characters of "selvaro-" keep it at 24 characters whatever
// the folder's length, which matters because Unix socket paths have a short limit.
QString TSingleInstance::ServerName(const QString& SettingsFolder) {
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(QDir(SettingsFolder).absolutePath()).toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    const QString name = "selvaro-" + QString::fromLatin1(key);
#if defined(Q_OS_UNIX)
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return QDir(runtime).filePath(name);
#endif
    return name;
}

bool TSingleInstance::Listen(const QString& Name) {
    // Somebody answers: a program is running (listening would silently take its name
    // away). Nobody: whatever lies under the name is a leftover.
    {
        QLocalSocket probe;
        probe.connectToServer(Name);
        // The probe waits up to one second and is closed at the end of its block, before the name
        // is cleared and taken.
        if (probe.waitForConnected(1000)) return false;
    }
    QLocalServer::removeServer(Name);
    return FServer->listen(Name);
}

// TimeoutMs applies to each wait separately, so the whole call can take longer than that. Reply is
// left untouched on failure.
bool TSingleInstance::Send(const QString& Name, const QByteArray& Command, int TimeoutMs, QByteArray* Reply) {
    QLocalSocket socket;
    socket.connectToServer(Name);
    if (!socket.waitForConnected(TimeoutMs)) return false;
    socket.write(Command + "\n");
    if (!socket.waitForBytesWritten(TimeoutMs)) return false;
    // The running program answers (for "status" the lines first), ends with "ok" once it
    // has taken the command, and hangs up.
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(TimeoutMs)) {
        answer += socket.readAll();
        // An answer above 65536 bytes is given up rather than collected without end.
        if (answer.size() > (1 << 16)) return false;
    }
    // Picks up bytes that arrived together with the hang-up, after which the loop no longer runs.
    answer += socket.readAll();
    if (!answer.endsWith("ok\n")) return false;
    // Cuts the three bytes of "ok\n": "a\nok\n" leaves "a\n", and a bare "ok\n" leaves an empty
    // reply.
    if (Reply) *Reply = answer.left(answer.size() - 3);
    return true;
}

void TSingleInstance::Accept() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A command may arrive in pieces, so an incomplete line waits for the next readyRead;
            // more than 16 bytes without a line end drop the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxCommand) socket->abort();
                return;
            }
            const QByteArray command = socket->readLine(kMaxCommand + 1).trimmed();
            if (command == "status" && Status) socket->write(Status());
            if (command == "show" || command == "quit" || command == "status") {
                socket->write("ok\n");
                socket->flush();
            }
            // Pending output is still sent before the socket closes. An unknown command gets here
            // without an "ok", so Send returns false for it.
            socket->disconnectFromServer();
            // Signals come after the reply, so that a quit cannot end the program before the
            // sender has its answer.
            if (command == "show") emit ShowRequested();
            else if (command == "quit") emit QuitRequested();
        });
    }
}

} // namespace selvaro
