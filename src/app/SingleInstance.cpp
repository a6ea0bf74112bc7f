#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <iostream>

#include <sys/socket.h>
#include <unistd.h>

namespace reelwright {

namespace {

constexpr auto streamVersion = QDataStream::Qt_6_4;

/// Whether the process at the other end of the connected Unix socket `fd` runs as this user.
bool peerIsSameUser(qintptr fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    server_.close();  // removes the socket file while the lock still says it is ours
}

QString SingleInstance::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const {
    return folder_ + QStringLiteral("/reelwright.socket");
}

SingleInstance::Role SingleInstance::start(const QStringList& request) {
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(folder_ + QStringLiteral("/reelwright.lock"));
    // A lock is stale only when its holder is gone, however long a session has run.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        // With the lock held, a socket file here was left by an instance that died.
        QLocalServer::removeServer(socketPath());
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_.listen(socketPath())) {
            std::cerr << "reelwright: cannot listen on " << socketPath().toStdString() << ": "
                      << server_.errorString().toStdString() << "; later launches will start their own\n";
            return Role::alone;
        }
        connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
        return Role::primary;
    }
    // The holder may be between taking the lock and listening: give it a few seconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (handOver(request)) return Role::handedOver;
        QThread::msleep(250);
    }
    std::cerr << "reelwright: the running instance does not answer; starting another\n";
    return Role::alone;
}

bool SingleInstance::handOver(const QStringList& request) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000)) return false;
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << request;
    socket.write(block);
    // The answer tells that the running instance took the request, not only that it was sent.
    if (!socket.waitForBytesWritten(5000)) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(5000)) return false;
    return socket.read(1) == "1";
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.setVersion(streamVersion);
            in.startTransaction();
            QStringList request;
            in >> request;
            if (!in.commitTransaction()) return;  // the rest is still on its way
            socket->write("1");
            socket->flush();
            socket->disconnect(this);  // one request per connection
            emit requested(request);
        });
    }
}

QStringList launchRequest(const QStringList& arguments, const QString& workingFolder) {
    if (arguments.size() != 2 || arguments[1].isEmpty()) return {};
    return {QDir::cleanPath(QFileInfo(QDir(workingFolder), arguments[1]).absoluteFilePath())};
}

}  // namespace reelwright
