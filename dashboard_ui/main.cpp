// kr370-panel: the KR-370 control panel.

#include "dashboard_ui/application.h"

// Hands the run to RunProgram with the executable's paths and a factory that builds a
// DesktopPlatform.
int main(int argc, char** argv) {
    return dashboard::RunProgram(argc, argv, settings::ProgramPaths::OfExecutable(),
                                 [] { return std::make_unique<dashboard::DesktopPlatform>(); });
}
