#pragma once
// One viewer at a time: the first instance listens on a local socket; a later
// start sends it the folder to open and asks it to come forward, then exits
// (viewer/instance_client.h).

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "viewer_instance/instance_client.h"

class QLocalSocket;

namespace viewer {

class InstanceServer : public QObject {
    Q_OBJECT
public:
    // A connection that has not sent its whole request by then is dropped, so
    // a client that stalls holds nothing for long.
    static constexpr int kIdleLimitMs = 3000;

    explicit InstanceServer(QObject* parent = nullptr);
    // Listens under the name; a socket left behind by a crashed instance is
    // removed first. False when another instance answers or listening fails.
    bool Listen(const QString& name);
    QString ServerName() const { return server_.serverName(); }
    // The socket's path, as clients reach it.
    QString FullServerName() const { return server_.fullServerName(); }

Q_SIGNALS:
    // Another start asked for this folder (empty when it gave none).
    void activationRequested(const QString& folder);

private:
    void Accept();
    void Serve(QLocalSocket* socket);

    QLocalServer server_;
};

}  // namespace viewer
