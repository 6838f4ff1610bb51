#pragma once
// One viewer at a time: the first instance listens on a local socket; a later
// start sends it the folder to open and asks it to come forward, then exits.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "viewer/instance_path.h"

namespace viewer {

// Sends the folder to a running instance; true once it confirmed receipt.
bool SendToRunningInstance(const QString& name, const QString& folder, int timeoutMs = 3000);

class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    // Listens under the name; a socket left behind by a crashed instance is
    // removed first. False when another instance answers or listening fails.
    bool Listen(const QString& name);
    QString ServerName() const { return server_.serverName(); }

Q_SIGNALS:
    // Another start asked for this folder (empty when it gave none).
    void activationRequested(const QString& folder);

private:
    void Accept();

    QLocalServer server_;
};

}  // namespace viewer
