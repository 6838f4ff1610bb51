#include "settings/program_settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/small_file.h"
#include "language/language_table.h"
#include "settings/text_field.h"

namespace settings {
namespace {

constexpr char kHeader[] = "KR-370 settings";
constexpr char kFileName[] = "settings.bin";
constexpr char kUserSubfolder[] = "kr370/";
constexpr size_t kHeaderBytes = 15;
constexpr char kArchiveSubfolder[] = "DB_Files/";
// Used when the program folder is too deep for the archive folder field:
// relative to the working folder rather than a cut path that names some
// other folder.
constexpr char16_t kShortArchiveFolder[] = u"./DB_Files/";

static_assert(sizeof(kHeader) - 1 == kHeaderBytes);
static_assert(kHeaderBytes +
                  2 * (kLanguageFileUnits + kPortNameUnits + kPasswordUnits + kArchiveFolderUnits) +
                  8 * 4 ==
              kSettingsFileSize);

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder; empty without either.
std::string XdgFolder(const char* variable, const char* homeDefault) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return WithSlash(value);
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return WithSlash(home) + homeDefault;
}

std::string ProgramSettingsPath(const ProgramPaths& paths) {
    return paths.Folder() + kFileName;
}

// Whether this user can create or write settings.bin in the program folder.
// Anything there that is no regular file keeps the program folder in use, so
// start-up reports it rather than quietly moving elsewhere.
bool ProgramFileWritable(const ProgramPaths& paths) {
    const std::string path = ProgramSettingsPath(paths);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return true;
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    }
    if (errno != ENOENT) return false;
    return ::faccessat(AT_FDCWD, paths.Folder().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Creates the folder and its missing parents; the last one with the mode given.
bool MakeFolders(const std::string& folder, mode_t mode) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    const std::filesystem::path parent =
        path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
    std::filesystem::create_directories(parent, ec);
    if (::mkdir(path.c_str(), mode) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableFolder() {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const size_t slash = exe.rfind('/');
    if (ec || slash == std::string::npos) return "./";
    return exe.substr(0, slash + 1);
}

bool WriteFull(int fd, const uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, buf + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Takes the fields from the file's bytes in order; a field the file is too
// short for is left as it was.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

    void Text(char16_t* field, size_t units) {
        if (bytes_.size() < 2 * units) {
            bytes_ = {};
            return;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data());
        for (size_t i = 0; i < units; ++i) {
            field[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
        }
        // A field without a terminator in the file is cut at its last unit,
        // so no reader runs past the field.
        field[units - 1] = 0;
        bytes_.remove_prefix(2 * units);
    }

    template <typename T>
    void Number(T& value) {
        if (bytes_.size() < 4) {
            bytes_ = {};
            return;
        }
        value = static_cast<T>(GetU32(reinterpret_cast<const uint8_t*>(bytes_.data())));
        bytes_.remove_prefix(4);
    }

private:
    std::string_view bytes_;
};

enum class ReadResult { Read, Absent, Unreadable, Damaged };

// settings.bin is read only as a regular file: a symlink is not followed, a
// FIFO or device does not block the open; anything far larger than the record
// is not one.
constexpr files::Limits kSettingsLimits{.maxBytes = 64 * 1024, .links = files::Links::Refuse};

ReadResult Refused(files::Refusal refusal) {
    switch (refusal) {
        case files::Refusal::None:
            return ReadResult::Read;
        case files::Refusal::Missing:
            return ReadResult::Absent;
        case files::Refusal::Denied:
            return ReadResult::Unreadable;
        default:
            return ReadResult::Damaged;
    }
}

class FieldWriter {
public:
    explicit FieldWriter(uint8_t* out) : p_(out) {}

    void Bytes(const char* text, size_t n) {
        std::memcpy(p_, text, n);
        p_ += n;
    }
    void Text(const char16_t* field, size_t units) {
        for (size_t i = 0; i < units; ++i) {
            *p_++ = static_cast<uint8_t>(field[i]);
            *p_++ = static_cast<uint8_t>(field[i] >> 8);
        }
    }
    void Number(uint32_t value) {
        PutU32(p_, value);
        p_ += 4;
    }
    void Number(int32_t value) { Number(static_cast<uint32_t>(value)); }

private:
    uint8_t* p_;
};

}  // namespace

ProgramPaths::ProgramPaths(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    folder_ = WithSlash(ec ? folder : absolute.lexically_normal().string());
}

ProgramPaths ProgramPaths::OfExecutable() {
    ProgramPaths paths;
    paths.folder_ = ExecutableFolder();
    return paths;
}

ProgramSettings DefaultSettings(const ProgramPaths& paths) {
    ProgramSettings s{};
    s.SetDefaults(paths);
    return s;
}

std::string PerUserSettingsPath() {
    const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config/");
    return config.empty() ? std::string() : config + kUserSubfolder + kFileName;
}

std::string PerUserDataFolder() {
    const std::string data = XdgFolder("XDG_DATA_HOME", ".local/share/");
    return data.empty() ? std::string() : data + kUserSubfolder;
}

bool UsesPerUserSettings(const ProgramPaths& paths) {
    return !ProgramFileWritable(paths) && !PerUserSettingsPath().empty();
}

std::string SettingsFilePath(const ProgramPaths& paths) {
    return UsesPerUserSettings(paths) ? PerUserSettingsPath() : ProgramSettingsPath(paths);
}

std::u16string DefaultArchiveFolder(const ProgramPaths& paths) {
    const std::string base = UsesPerUserSettings(paths) ? PerUserDataFolder() : paths.Folder();
    std::u16string folder = language::ToUtf16(base + kArchiveSubfolder);
    if (folder.size() >= static_cast<size_t>(kArchiveFolderUnits)) return kShortArchiveFolder;
    return folder;
}

std::u16string AbsoluteArchiveFolder(const ProgramPaths& paths, std::u16string_view folder) {
    if (folder.empty() || folder.front() == u'/') return std::u16string(folder);
    const std::string joined = paths.Folder() + language::ToUtf8(folder);
    const std::u16string absolute =
        language::ToUtf16(std::filesystem::path(joined).lexically_normal().string());
    if (absolute.size() >= static_cast<size_t>(kArchiveFolderUnits)) return std::u16string(folder);
    return absolute;
}

std::string HelpFilePath(const ProgramPaths& paths, const language::LanguageTable& texts) {
    return paths.Folder() + "Help/" + texts.TextUtf8(language::key::HLP);
}

void ProgramSettings::SetDefaults(const ProgramPaths& paths) {
    backColor = 0x00373333;
    textColor = 0x00DADADA;
    valueColor = 0x00D68739;
    SetFieldText(languageFile, u"russian.lng");
    SetFieldText(portName, u"COM1");
    baudIndex = 3;
    parity = 0;
    stopBits = 1;
    protocol = 0;
    ipAddress = 0x7F000001;
    tcpPort = 502;
    unitId = 1;
    SetFieldText(password, u"pakto");
    archiveEnabled = 1;
    SetFieldText(archiveFolder, DefaultArchiveFolder(paths));
}

namespace {

// Reads the fields in file order into the record; fields the file lacks keep
// what the record held.
ReadResult ReadInto(const ProgramPaths& paths, const std::string& path, ProgramSettings& s,
                    bool restrictMode) {
    files::OpenFile file(path, kSettingsLimits);
    if (!file) return Refused(file.GetRefusal());
    // The file holds the password: no one else is to read it.
    if (restrictMode && (file.Status().st_mode & 077) != 0) ::fchmod(file.Fd(), 0600);
    std::string bytes;
    if (!file.ReadAll(bytes)) return Refused(file.GetRefusal());
    if (bytes.compare(0, kHeaderBytes, kHeader) != 0) return ReadResult::Damaged;

    FieldReader in(std::string_view(bytes).substr(kHeaderBytes));
    in.Text(s.languageFile, kLanguageFileUnits);
    in.Text(s.portName, kPortNameUnits);
    in.Number(s.baudIndex);
    in.Number(s.parity);
    in.Number(s.stopBits);
    in.Number(s.protocol);
    in.Number(s.ipAddress);
    in.Number(s.tcpPort);
    in.Number(s.unitId);
    in.Text(s.password, kPasswordUnits);
    in.Number(s.archiveEnabled);
    in.Text(s.archiveFolder, kArchiveFolderUnits);
    SetFieldText(s.archiveFolder, AbsoluteArchiveFolder(paths, FieldText(s.archiveFolder)));
    return ReadResult::Read;
}

// The program folder's file as the start of the user's own settings. Its
// archive folder, when it is the program folder's default, moves with the
// settings to the user's data folder: this user cannot write beside the program.
ReadResult AdoptProgramFile(const ProgramPaths& paths, ProgramSettings& s) {
    const ReadResult result = ReadInto(paths, ProgramSettingsPath(paths), s, false);
    if (result != ReadResult::Read) {
        s.SetDefaults(paths);
        return result;
    }
    const std::u16string programDefault = language::ToUtf16(paths.Folder() + kArchiveSubfolder);
    if (FieldText(s.archiveFolder) == programDefault)
        SetFieldText(s.archiveFolder, DefaultArchiveFolder(paths));
    return result;
}

}  // namespace

bool ProgramSettings::Load(const ProgramPaths& paths) {
    const std::string path = SettingsFilePath(paths);
    if (UsesPerUserSettings(paths) && !Exists(path)) {
        SetDefaults(paths);
        const ReadResult adopted = AdoptProgramFile(paths, *this);
        Save(paths);
        // The default archive folder is the user's own: there to be written.
        const std::u16string userDefault = DefaultArchiveFolder(paths);
        if (FieldText(archiveFolder) == userDefault && userDefault.front() == u'/')
            MakeFolders(language::ToUtf8(userDefault), 0777);
        return adopted != ReadResult::Damaged;
    }
    switch (ReadInto(paths, path, *this, true)) {
        case ReadResult::Read:
            return true;
        case ReadResult::Absent:
            SetDefaults(paths);
            Save(paths);
            return true;
        case ReadResult::Unreadable:
        case ReadResult::Damaged:
            break;
    }
    SetDefaults(paths);
    Save(paths);
    return false;
}

bool ProgramSettings::LoadWithoutWriting(const ProgramPaths& paths) {
    if (UsesPerUserSettings(paths) && !Exists(SettingsFilePath(paths)))
        return AdoptProgramFile(paths, *this) != ReadResult::Damaged;
    switch (ReadInto(paths, SettingsFilePath(paths), *this, false)) {
        case ReadResult::Read:
            return true;
        case ReadResult::Absent:
            SetDefaults(paths);
            return true;
        case ReadResult::Unreadable:
        case ReadResult::Damaged:
            break;
    }
    SetDefaults(paths);
    return false;
}

bool ProgramSettings::Save(const ProgramPaths& paths) const {
    const std::string path = SettingsFilePath(paths);
    if (UsesPerUserSettings(paths))
        MakeFolders(std::filesystem::path(path).parent_path().string(), 0700);
    // Only a regular file: no symlink is followed, no FIFO blocks the open,
    // and nothing is cut before it is known to be a regular file. The file
    // holds the device password in the clear: owner access only.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);

    uint8_t buf[kSettingsFileSize];
    FieldWriter out(buf);
    out.Bytes(kHeader, kHeaderBytes);
    out.Text(languageFile, kLanguageFileUnits);
    out.Text(portName, kPortNameUnits);
    out.Number(baudIndex);
    out.Number(parity);
    out.Number(stopBits);
    out.Number(protocol);
    out.Number(ipAddress);
    out.Number(tcpPort);
    out.Number(unitId);
    out.Text(password, kPasswordUnits);
    out.Number(archiveEnabled);
    out.Text(archiveFolder, kArchiveFolderUnits);

    const bool written = WriteFull(fd, buf, sizeof buf);
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

}  // namespace settings
