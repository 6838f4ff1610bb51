#pragma once
// Asks the running viewer to show a folder: one line with the folder, sent on
// its local socket and answered by "ok". The viewer's own second start and the
// dashboard's viewer button both ask this way.

#include <QString>

#include "viewer_instance/instance_path.h"

namespace viewer {

// Longest request line the viewer takes, newline included: room for any path.
inline constexpr int kMaxRequestBytes = 16 * 1024;

// Sends the folder to the viewer listening under `name` (a path, or a name in
// the temporary folder); true once it confirmed receipt. Each step (connect,
// send, answer) waits at most timeoutMs. A folder too long for one request is
// not sent.
bool SendToRunningInstance(const QString& name, const QString& folder, int timeoutMs = 3000);

}  // namespace viewer
