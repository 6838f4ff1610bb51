#pragma once
// Where the one running viewer listens: the socket "ArcLog-<display>" in the
// user's own runtime folder (mode 0700), so only this user's programs reach
// it, and a session on another display starts a viewer of its own. The
// dashboard's archive button connects to the same path.

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

namespace viewer {

// The display a program of this session shows its windows on, as a file name
// part: the Wayland socket, else the X display without its screen number
// (":0.1" is display ":0"). Bytes other than letters, digits, '.' and '-' are
// written as "_xx", so different displays never share a name. Empty without a
// display.
inline QString DisplayTag(const QByteArray& wayland, const QByteArray& x11) {
    QByteArray display = wayland;
    if (display.isEmpty()) {
        display = x11;
        const qsizetype colon = display.lastIndexOf(':');
        const qsizetype dot = display.lastIndexOf('.');
        if (colon >= 0 && dot > colon) display.truncate(dot);
    }
    QString tag;
    for (const char c : display) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '.' || u == '-';
        if (plain) {
            tag += QLatin1Char(c);
        } else {
            tag += QStringLiteral("_%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return tag;
}

inline QString InstanceSocketName(const QByteArray& wayland, const QByteArray& x11) {
    const QString tag = DisplayTag(wayland, x11);
    return tag.isEmpty() ? QStringLiteral("ArcLog") : QStringLiteral("ArcLog-") + tag;
}

inline QString InstanceSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           InstanceSocketName(qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
}

}  // namespace viewer
