#include "viewer_instance/single_instance.h"

#include <QLocalSocket>
#include <QTimer>

namespace viewer {
namespace {

constexpr int kProbeTimeoutMs = 1000;

void Drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

}  // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::Accept);
}

bool InstanceServer::Listen(const QString& name) {
    // No socket options: with them the socket is created elsewhere and moved
    // into place, which would silently take the name from a running instance.
    if (server_.listen(name)) return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(kProbeTimeoutMs)) return false;
    QLocalServer::removeServer(name);
    return server_.listen(name);
}

void InstanceServer::Accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) Serve(socket);
}

void InstanceServer::Serve(QLocalSocket* socket) {
    // Qt buffers no more than one request; the rest waits in the kernel.
    socket->setReadBufferSize(kMaxRequestBytes + 1);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { Drop(socket); });
    deadline->start(kIdleLimitMs);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, deadline] {
        if (!deadline->isActive()) return;  // answered already
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestBytes) Drop(socket);
            return;
        }
        const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
        if (line.size() > kMaxRequestBytes || !line.endsWith('\n')) {
            Drop(socket);
            return;
        }
        deadline->stop();
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        Q_EMIT activationRequested(QString::fromUtf8(line.chopped(1)));
    });
}

}  // namespace viewer
