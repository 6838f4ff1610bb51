#include "settings/program_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "language/language_table.h"
#include "settings/text_field.h"

namespace settings {
namespace {

constexpr char kHeader[] = "KR-370 settings";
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

std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const size_t slash = exe.rfind('/');
    if (ec || slash == std::string::npos) return "./";
    return exe.substr(0, slash + 1);
}

// Reads up to n bytes; fewer only at the end of the file or on an error.
size_t ReadFull(int fd, uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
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

// Reads one field with one read of its exact size; a short read leaves the
// field as it was.
class FieldReader {
public:
    explicit FieldReader(int fd) : fd_(fd) {}

    void Text(char16_t* field, size_t units) {
        uint8_t buf[2 * kArchiveFolderUnits];
        if (ReadFull(fd_, buf, 2 * units) != 2 * units) return;
        for (size_t i = 0; i < units; ++i) {
            field[i] = static_cast<char16_t>(buf[2 * i] | buf[2 * i + 1] << 8);
        }
        // A field without a terminator in the file is cut at its last unit,
        // so no reader runs past the field.
        field[units - 1] = 0;
    }

    template <typename T>
    void Number(T& value) {
        uint8_t buf[4];
        if (ReadFull(fd_, buf, 4) == 4) value = static_cast<T>(GetU32(buf));
    }

private:
    int fd_;
};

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

ProgramSettings g_settings = [] {
    ProgramSettings s{};
    s.SetDefaults();
    return s;
}();

std::string ProgramFolder() {
    const std::string& folder = FolderOverride();
    return folder.empty() ? ExecutableFolder() : folder;
}

void SetProgramFolder(const std::string& folder) {
    FolderOverride() = folder.empty() ? std::string() : WithSlash(folder);
}

std::string SettingsFilePath() {
    return ProgramFolder() + "settings.bin";
}

std::u16string DefaultArchiveFolder() {
    std::u16string folder = language::ToUtf16(ProgramFolder() + kArchiveSubfolder);
    if (folder.size() >= static_cast<size_t>(kArchiveFolderUnits)) return kShortArchiveFolder;
    return folder;
}

void ProgramSettings::SetDefaults() {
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
    SetFieldText(archiveFolder, DefaultArchiveFolder());
}

bool ProgramSettings::Load() {
    const std::string path = SettingsFilePath();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);  // a folder or device of that name is no settings file
        fd = -1;
    }
    if (fd < 0) {
        SetDefaults();
        Save();
        return true;
    }

    uint8_t header[kHeaderBytes];
    if (ReadFull(fd, header, kHeaderBytes) != kHeaderBytes ||
        std::memcmp(header, kHeader, kHeaderBytes) != 0) {
        ::close(fd);
        SetDefaults();
        Save();
        return false;
    }

    FieldReader in(fd);
    in.Text(languageFile, kLanguageFileUnits);
    in.Text(portName, kPortNameUnits);
    in.Number(baudIndex);
    in.Number(parity);
    in.Number(stopBits);
    in.Number(protocol);
    in.Number(ipAddress);
    in.Number(tcpPort);
    in.Number(unitId);
    in.Text(password, kPasswordUnits);
    in.Number(archiveEnabled);
    in.Text(archiveFolder, kArchiveFolderUnits);
    ::close(fd);
    return true;
}

bool ProgramSettings::Save() const {
    const std::string path = SettingsFilePath();
    // The file holds the device password in the clear: owner access only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
        ::fchmod(fd, 0600);
    }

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
