#pragma once
// The one way the programs read the small files they are given: configuration,
// password, CA, language, settings and parameter files. Only a regular file is
// read, opened without blocking (a FIFO or device never stalls the open), up to
// a size fitting its kind, within a time limit; every refusal has its reason.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace files {

enum class Links { Follow, Refuse };

struct Limits {
    size_t maxBytes = 0;
    Links links = Links::Follow;
    // Reading stops here: a file on a stalled mount or one that grows while it
    // is read must not hold its reader for good.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

enum class Refusal {
    None,
    Missing,     // no such file (or a folder on the way is missing)
    Denied,      // no permission
    Link,        // a symbolic link where links are refused
    Folder,      // a folder
    NotRegular,  // a FIFO, socket or device
    TooLarge,    // more than Limits::maxBytes
    TimedOut,    // the deadline passed while reading
    Failed,      // open or read failed otherwise
};

// An open regular file, checked against its limits; closed with the object.
class OpenFile {
public:
    OpenFile(const std::string& path, const Limits& limits);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    explicit operator bool() const { return refusal_ == Refusal::None; }
    Refusal GetRefusal() const { return refusal_; }
    // "is not a regular file", "cannot be opened: No such file or directory", ...
    const std::string& Reason() const { return reason_; }
    int Fd() const { return fd_; }
    const struct stat& Status() const { return status_; }

    // The whole content; false with the refusal set when it is too large,
    // takes too long or cannot be read.
    bool ReadAll(std::string& text);

private:
    void Refuse(Refusal refusal, std::string reason);

    int fd_ = -1;
    Limits limits_;
    Refusal refusal_ = Refusal::None;
    std::string reason_;
    struct stat status_ {};
};

struct FileText {
    std::string text;
    Refusal refusal = Refusal::None;
    std::string reason;

    explicit operator bool() const { return refusal == Refusal::None; }
};

FileText ReadSmallFile(const std::string& path, const Limits& limits);

}  // namespace files
