#pragma once
// The program settings window. Every change goes into the settings record at
// once; the Close button also writes settings.bin.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "language/message_box.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace settings {

struct ProgramSettings;
class ProgramPaths;
struct Validation;

// What the window needs of the desktop; tests answer with fakes.
class SettingsDialogPlatform {
public:
    virtual ~SettingsDialogPlatform() = default;
    virtual std::vector<std::string> SerialPorts() = 0;
    virtual bool PathExists(const std::string& path) = 0;
    // File names (with extension) of the language files, in listing order.
    virtual std::vector<std::string> LanguageFiles() = 0;
    // The "NAME" entry of a language file; empty when it has none.
    virtual std::u16string LanguageName(const std::string& fileName) = 0;
    // Empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& start) = 0;
    // Shows the folder in the desktop's file manager; false when there is none.
    virtual bool OpenFolder(const QString& folder) = 0;
};

// The language files are those of the program folder.
std::unique_ptr<SettingsDialogPlatform> MakeDesktopSettingsPlatform(const ProgramPaths& paths);

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Message boxes default to the desktop's; tests pass a fake.
    SettingsDialog(ProgramSettings& settings, const ProgramPaths& paths,
                   const language::LanguageTable& texts, SettingsDialogPlatform& platform,
                   QWidget* parent = nullptr, language::MessageBox* box = nullptr);
    ~SettingsDialog() override;

    // Control ids of the window layout, for tests.
    QWidget* Control(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Validate();
    void OnConnectionChanged();
    void OnIpChanged();
    void OnEditChanged();
    void OnArchiveClicked();
    void OnChooseFolder();
    void OnOpenFolder();
    void OnClose();
    void ShowFailure(const Validation& v);
    // The window's one way to the operator: an OK box.
    void Tell(const std::u16string& text, language::Key titleKey, language::BoxIcon icon);

    ProgramSettings& settings_;
    const ProgramPaths& paths_;
    const language::LanguageTable& texts_;
    SettingsDialogPlatform& platform_;
    std::unique_ptr<language::MessageBox> ownBox_;
    language::MessageBox* box_;
    bool initialising_ = true;
    bool warning_ = false;

    QComboBox* connection_ = nullptr;
    QComboBox* speed_ = nullptr;
    QComboBox* parity_ = nullptr;
    QComboBox* stop_ = nullptr;
    QComboBox* framing_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* unitId_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* archive_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QComboBox* language_ = nullptr;
    QLabel* settingsFile_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace settings
