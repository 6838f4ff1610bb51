/*
 * Queues each posted function to run on context_'s thread.
 */
#include "controls/qt_window_thread.h"

namespace controls {

void QtWindowThread::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

}  // namespace controls
