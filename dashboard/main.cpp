// kr370-panel: the KR-370 control panel.

#include <QApplication>

#include "dashboard/app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    dashboard::DesktopPlatform platform;
    dashboard::CVKR370App app(platform);
    return app.InitInstance();
}
