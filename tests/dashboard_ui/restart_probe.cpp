// restart_probe FOLDER: the panel's program (RunProgram) on the program folder
// FOLDER, driven as an operator would: in its first run it opens the program
// settings, picks the other language, closes the window and answers "restart
// now"; in the run after the restart it closes the dashboard. Each run prints
// "run N pid P exe E language NAME files F" on one line; only the answer
// boxes are fake.

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "dashboard/control_id.h"
#include "dashboard/restart.h"
#include "dashboard_ui/application.h"
#include "dashboard_ui/dashboard_window.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "settings_ui/settings_dialog.h"

namespace {

constexpr char kRunVariable[] = "KR_RESTART_PROBE_RUN";
constexpr int kLanguageList = 1010;
constexpr int kCloseButton = 1012;

int g_run = 1;

// Runs `act` on the window of type T once it is the modal one; gives up
// (exit code 3) after 20 s.
template <typename T>
void WhenModal(std::function<void(T*)> act, int triesLeft = 400) {
    QTimer::singleShot(50, [act = std::move(act), triesLeft] {
        if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            act(window);
        } else if (triesLeft > 0) {
            WhenModal<T>(std::move(act), triesLeft - 1);
        } else {
            std::exit(3);
        }
    });
}

// The real windows; yes/no boxes are answered Yes.
class ProbePlatform : public dashboard::DesktopPlatform {
public:
    dashboard::BoxAnswer ShowMessage(QWidget*, const std::u16string& text, const std::u16string&,
                                     dashboard::BoxIcon, dashboard::BoxButtons buttons) override {
        std::string line = language::ToUtf8(text);
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::printf("box %s\n", line.c_str());
        return buttons == dashboard::BoxButtons::Ok ? dashboard::BoxAnswer::Ok
                                                    : dashboard::BoxAnswer::Yes;
    }
    void RunSettingsDialog(QWidget* parent, settings::ProgramSettings& settings,
                           const settings::ProgramPaths& paths,
                           const language::LanguageTable& texts) override {
        WhenModal<settings::SettingsDialog>([](settings::SettingsDialog* dialog) {
            auto* list = static_cast<QComboBox*>(dialog->Control(kLanguageList));
            list->setCurrentIndex((list->currentIndex() + 1) % list->count());
            static_cast<QPushButton*>(dialog->Control(kCloseButton))->click();
        });
        DesktopPlatform::RunSettingsDialog(parent, settings, paths, texts);
    }
};

int OpenFiles() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

void Act(dashboard::DashboardWindow* dash) {
    std::printf("run %d pid %d exe %s language %s files %d\n", g_run, static_cast<int>(::getpid()),
                dashboard::OwnExecutable().c_str(),
                dash->Texts().TextUtf8(language::key::NAME).c_str(), OpenFiles());
    std::fflush(stdout);
    if (g_run == 1)
        static_cast<QPushButton*>(dash->Control(dashboard::ControlId::ProgramSettings))->click();
    else
        dash->close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (const char* run = std::getenv(kRunVariable)) g_run = std::atoi(run) + 1;
    // The variable survives the restart: the next run knows it is the second.
    ::setenv(kRunVariable, std::to_string(g_run).c_str(), 1);
    if (g_run > 2) return 4;

    return dashboard::RunProgram(argc, argv, settings::ProgramPaths(argv[1]), [] {
        // Qt is up: the first look at the dashboard once it shows.
        WhenModal<dashboard::DashboardWindow>(Act);
        return std::make_unique<ProbePlatform>();
    });
}
