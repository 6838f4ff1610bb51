#include "controls/qt_window_thread.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace controls {

void QtWindowThread::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

void QtWindowThread::HandleEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace controls
