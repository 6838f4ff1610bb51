#pragma once
// The Qt form of the window thread: posts become queued invocations on the
// thread that made this object.

#include <QObject>

#include "operation/window_thread.h"

namespace controls {

class QtWindowThread : public operation::WindowThread {
public:
    // Posts still queued when this object goes are dropped.
    void Post(std::function<void()> fn) override;

private:
    QObject context_;
};

}  // namespace controls
