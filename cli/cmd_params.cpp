// kr370-cli params: read all parameters into a parameter file, or write a
// parameter file to the device, for commissioning without the window.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "cli/link_options.h"
#include "device/command_codes.h"
#include "language/language_table.h"
#include "params/catalogue.h"
#include "params/param_file.h"
#include "params/transfer.h"

namespace cli {
namespace {

// English lines for the messages of the transfer; without a language file the
// texts arrive as their keys.
std::string ConsoleText(const std::string& text) {
    static const struct {
        const char* key;
        const char* english;
    } kTexts[] = {
        {"MSG_READDATAFROMADDR_ERR", "read failed at register"},
        {"MSG_WRITEDATATOADDR_ERR", "write failed at register"},
        {"MSG_ACCESSDENIED", "access denied: wrong device password"},
        {"MSG_CON_NOANSWER", "the device does not answer"},
        {"MSG_LOADFROMDEVICE_ERR", "reading the parameters failed"},
        {"MSG_SAVETODEVICE_ERR", "writing the parameters failed"},
        {"MSG_SAVETODEVICE_CHK", "written and stored, but the check found a difference"},
    };
    for (const auto& t : kTexts) {
        const std::string_view key = t.key;
        if (text.compare(0, key.size(), key) == 0) return t.english + text.substr(key.size());
    }
    return text;
}

// Warnings and errors go to stderr; a failed request is not retried (the
// library has retried it already), a repeat is not offered, and the write
// question is answered by the command itself.
class ConsoleMessages : public language::MessageBox {
public:
    explicit ConsoleMessages(const language::LanguageTable& texts) : texts_(texts) {}

    language::BoxAnswer Show(const std::u16string& text, const std::u16string&,
                             language::BoxIcon icon, language::BoxButtons buttons) override {
        const std::string line = language::ToUtf8(text);
        if (line == texts_.TextUtf8(language::key::MSG_SAVETODEVICE))
            return language::BoxAnswer::Yes;
        if (icon != language::BoxIcon::Information) {
            std::fprintf(stderr, "kr370-cli: %s\n", ConsoleText(line).c_str());
        }
        switch (buttons) {
            case language::BoxButtons::Ok:
                return language::BoxAnswer::Ok;
            case language::BoxButtons::RetryCancel:
                return language::BoxAnswer::Cancel;
            default:
                return language::BoxAnswer::No;
        }
    }

private:
    const language::LanguageTable& texts_;
};

class NoProgress : public params::ProgressBar {
public:
    void SetRange(int, int) override {}
    void SetPos(int) override {}
};

params::LocalDateTime LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
            static_cast<unsigned>(tm.tm_mday),        static_cast<unsigned>(tm.tm_hour),
            static_cast<unsigned>(tm.tm_min),         static_cast<unsigned>(tm.tm_sec)};
}

// Grid of the catalogue for one run, released at the end.
struct Grid {
    explicit Grid(const language::LanguageTable& texts) { params::BuildParameterGrid(list, texts); }
    ~Grid() { params::ReleaseParameterGrid(list); }
    params::ParameterList list;
};

// The accepted and current values of an item as text, for the difference report.
std::string NumberText(const params::ParamItem& item, bool accepted) {
    if (auto* l = dynamic_cast<const params::ParamList*>(&item))
        return std::to_string(accepted ? l->AcceptedValue() : l->Value());
    if (auto* i = dynamic_cast<const params::ParamInt*>(&item))
        return std::to_string(accepted ? i->AcceptedValue() : i->Value());
    if (auto* d = dynamic_cast<const params::ParamDecimal*>(&item))
        return std::to_string(accepted ? d->AcceptedValue() : d->Value());
    return "(hidden)";
}

int Outcome(params::TransferOutcome outcome, const std::string& what) {
    switch (outcome) {
        case params::TransferOutcome::Denied:
            return Fail(what + ": access denied");
        case params::TransferOutcome::NoAnswer:
            return Fail(what + ": no answer");
        case params::TransferOutcome::Done:
            return kExitOk;
        default:
            return Fail(what + ": failed");
    }
}

int ReadToFile(const LinkOptions& options, const std::string& path, const std::string& password,
               const language::LanguageTable& texts) {
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    Grid grid(texts);
    ConsoleMessages box(texts);
    NoProgress progress;
    params::ParameterTransfer transfer(
        &grid.list, {&link.Client(), options.unit, PasswordRegistersOf(password)}, box, texts,
        progress);
    const int rc = Outcome(transfer.ReadSequence(true), "params read");
    if (rc != kExitOk) return rc;
    if (params::SaveParameterFileTo(path, grid.list, LocalNow(), progress) != params::kFileDone)
        return Fail("params read: cannot write " + path);
    std::printf("params read: %d parameters saved to %s\n", params::TotalItemCount(grid.list),
                path.c_str());
    return kExitOk;
}

// The file as it will be loaded, checked before the link opens: a damaged
// password entry or a number that is not whole ("25abc" would give 25, "0x10"
// 0) refuses the file, and values the items clamp are listed as adjusted.
bool CheckFile(const std::string& path, const params::IniText& ini,
               const language::LanguageTable& texts) {
    const params::ParamRegister passwordReg(params::ValueKind::Ascii, 4,
                                            device::kRegDevicePasswordFirst);
    const std::string key = params::SettingsKey(passwordReg);
    // Every saved file holds the password entry; nobody reviews the values
    // here, so a file without it is not taken for one.
    const auto entry = ini.Get("Settings", key);
    if (!entry) {
        Fail("params write: " + path + " has no device password entry (" + key + ")");
        return false;
    }
    if (const std::string fault = params::PasswordEntryFault(*entry); !fault.empty()) {
        Fail("params write: " + path + " is damaged: the device password entry (" + key + ") " +
             fault);
        return false;
    }
    const std::vector<params::FileAdjustment> adjustments = params::FileAdjustments(ini, texts);
    bool whole = true;
    for (const params::FileAdjustment& a : adjustments) {
        if (a.whole) continue;
        whole = false;
        std::fprintf(stderr,
                     "kr370-cli: params write: %s:%d: %s (%s) \"%s\" is not a whole decimal "
                     "number\n",
                     path.c_str(), a.line, a.key.c_str(), language::ToUtf8(a.name).c_str(),
                     a.fileText.c_str());
    }
    if (!whole) return false;
    for (const params::FileAdjustment& a : adjustments) {
        const std::string what = "kr370-cli: params write: adjusted " + language::ToUtf8(a.name) +
                                 " (" + a.key + "): the file has \"" + a.fileText + "\", ";
        std::fprintf(stderr, "%stakes %d\n", what.c_str(), a.taken.value_or(0));
    }
    return true;
}

int WriteFromFile(const LinkOptions& options, const std::string& path, bool all, bool dryRun,
                  const std::string& password, const language::LanguageTable& texts) {
    std::string text, error;
    if (!params::ReadParameterText(path, text, error))
        return Fail("params write: " + path + " " + error);
    const params::IniText ini(text);
    if (!CheckFile(path, ini, texts)) return kExitFailure;
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    Grid grid(texts);
    ConsoleMessages box(texts);
    NoProgress progress;
    params::ParameterTransfer transfer(
        &grid.list, {&link.Client(), options.unit, PasswordRegistersOf(password)}, box, texts,
        progress);
    transfer.SetWriteOnlyChanged(!all);
    int toWrite = 0;
    bool fileLoaded = true;
    // One access: the device's values become the accepted ones, the file's
    // values then mark what differs, and the write sends those (or all).
    const params::TransferOutcome outcome = transfer.Guarded([&] {
        if (!transfer.ReadWork(true)) return false;
        if (params::LoadParameterText(ini, grid.list, progress) != params::kFileDone) {
            fileLoaded = false;
            return false;
        }
        params::ForEachItem(grid.list, [&](params::ParamItem& item) {
            if (!all && !item.IsModified()) return true;
            ++toWrite;
            if (dryRun) {
                std::printf("params write --dry-run: would write %s (%s): %s -> %s\n",
                            language::ToUtf8(item.GetName()).c_str(),
                            params::SettingsKey(*item.GetData()).c_str(),
                            NumberText(item, true).c_str(), NumberText(item, false).c_str());
            }
            return true;
        });
        return dryRun || transfer.WriteWork();
    });
    if (!fileLoaded) return Fail("params write: cannot load " + path);
    if (outcome != params::TransferOutcome::Done) return Outcome(outcome, "params write");
    if (dryRun) {
        std::printf(
            "params write --dry-run: %d parameters would be written; no parameter was written\n",
            toWrite);
        return kExitOk;
    }
    if (transfer.LastCheck() != params::CheckResult::Matched &&
        transfer.LastCheck() != params::CheckResult::Differs)
        return Fail("params write: written and stored, but the checking read failed");

    // After the checking read an item is marked where the device holds
    // something else than was written.
    int differ = 0;
    params::ForEachItem(grid.list, [&](params::ParamItem& item) {
        if (!item.IsModified()) return true;
        ++differ;
        std::fprintf(stderr, "kr370-cli: params write: %s (%s) is %s on the device, not %s\n",
                     language::ToUtf8(item.GetName()).c_str(),
                     params::SettingsKey(*item.GetData()).c_str(), NumberText(item, false).c_str(),
                     NumberText(item, true).c_str());
        return true;
    });
    if (differ > 0) return Fail("params write: " + std::to_string(differ) + " parameters differ");
    std::printf("params write: %d parameters written and stored, device checked\n", toWrite);
    return kExitOk;
}

}  // namespace

int RunParams(const LinkOptions& options, std::vector<std::string> args) {
    std::string password;
    const bool havePassword = TakePassword(args, password);
    if (args.empty()) return UsageError("params wants read or write");
    const std::string verb = args[0];
    args.erase(args.begin());
    std::string path;
    bool all = false;
    bool dryRun = false;
    if (verb == "read") {
        if (args.size() != 2 || args[0] != "-o") return UsageError("params read wants -o FILE");
        path = args[1];
    } else if (verb == "write") {
        for (const std::string& a : args) {
            if (a == "--all") {
                all = true;
            } else if (a == "--dry-run") {
                dryRun = true;
            } else if (path.empty() && a.compare(0, 1, "-") != 0) {
                path = a;
            } else {
                return UsageError("params write wants FILE [--all] [--dry-run]");
            }
        }
        if (path.empty()) return UsageError("params write wants FILE [--all] [--dry-run]");
    } else {
        return UsageError("params wants read or write");
    }
    if (!havePassword)
        return UsageError(
            "params needs the device password: set KR370_PASSWORD or pass --password TEXT");
    if (const std::string error = PasswordError(password); !error.empty())
        return UsageError("params: " + error);
    // The tool loads no language file: its texts are the keys, which
    // ConsoleText turns into English.
    const language::LanguageTable keysOnly{};
    return verb == "read" ? ReadToFile(options, path, password, keysOnly)
                          : WriteFromFile(options, path, all, dryRun, password, keysOnly);
}

}  // namespace cli
