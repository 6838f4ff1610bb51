#include "viewer_instance/instance_client.h"

#include <QLocalSocket>

namespace viewer {

bool SendToRunningInstance(const QString& name, const QString& folder, int timeoutMs) {
    const QByteArray request = folder.toUtf8() + '\n';
    if (request.size() > kMaxRequestBytes) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The reply tells that the request arrived before this process goes away.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readLine().trimmed() == "ok";
}

}  // namespace viewer
