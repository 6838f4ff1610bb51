#pragma once
// Where the one running viewer listens: the socket "ArcLog" in the user's own
// runtime folder (mode 0700), so only this user's programs reach it. The
// dashboard's archive button connects to the same path.

#include <QStandardPaths>
#include <QString>

namespace viewer {

inline QString InstanceSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/ArcLog");
}

}  // namespace viewer
