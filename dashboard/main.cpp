// kr370-panel: the KR-370 control panel.

#include <QApplication>

#include "dashboard/application.h"

// QApplication is created first, because Qt widgets need it before any window exists.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    dashboard::DesktopPlatform platform;
    dashboard::Application app(platform);
    return app.Run();
}
