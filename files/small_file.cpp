/*
 * Opens a path read-only without blocking and uses fstat to refuse anything but a regular file
 * within maxBytes, storing the refusal and its reason instead of throwing. ReadAll then reads the
 * open descriptor to its end in 16 KiB chunks. It checks the deadline before each read and the
 * size before each append, so a file that grew after the open is still bounded. ReadSmallFile runs
 * both steps on one OpenFile and copies the text, refusal and reason into a FileText.
 */
#include "files/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {

OpenFile::OpenFile(const std::string& path, const Limits& limits) : limits_(limits) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // With O_NOFOLLOW, a symbolic link as the last part of the path makes open fail with ELOOP,
    // which is reported below as Refusal::Link; links in folders along the way are still followed.
    if (limits.links == Links::Refuse) flags |= O_NOFOLLOW;
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ELOOP && limits.links == Links::Refuse) {
            Refuse(Refusal::Link, "is a symbolic link");
        } else {
            const Refusal refusal = error == ENOENT || error == ENOTDIR ? Refusal::Missing
                                    : error == EACCES || error == EPERM ? Refusal::Denied
                                                                        : Refusal::Failed;
            Refuse(refusal, std::string("cannot be opened: ") + std::strerror(error));
        }
        return;
    }
    // When fstat fails, fd_ stays open and the destructor closes it; when open itself failed, fd_
    // is negative and nothing is closed.
    if (::fstat(fd_, &status_) != 0) {
        Refuse(Refusal::Failed, std::string("cannot be read: ") + std::strerror(errno));
    } else if (S_ISDIR(status_.st_mode)) {
        Refuse(Refusal::Folder, "is a folder");
    } else if (!S_ISREG(status_.st_mode)) {
        Refuse(Refusal::NotRegular, "is not a regular file");
    } else if (static_cast<unsigned long long>(status_.st_size) > limits_.maxBytes) {
        Refuse(Refusal::TooLarge, "is larger than " + std::to_string(limits_.maxBytes) + " bytes");
    }
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OpenFile::Refuse(Refusal refusal, std::string reason) {
    refusal_ = refusal;
    reason_ = std::move(reason);
}

bool OpenFile::ReadAll(std::string& text) {
    text.clear();
    // A refusal from the constructor ends here with empty text, so a refused file is never read.
    if (refusal_ != Refusal::None) return false;
    // The size seen at the open is only a hint: the file may grow meanwhile.
    char buffer[16384];
    for (;;) {
        if (std::chrono::steady_clock::now() > limits_.deadline) {
            Refuse(Refusal::TimedOut, "took too long to read");
            return false;
        }
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Refuse(Refusal::Failed, std::string("cannot be read: ") + std::strerror(errno));
            return false;
        }
        if (n == 0) return true;
        // This is checked before appending, so text never passes maxBytes: with maxBytes 4096,
        // 4000 bytes held and 200 more read, the file is refused and text is emptied.
        if (text.size() + static_cast<size_t>(n) > limits_.maxBytes) {
            Refuse(Refusal::TooLarge,
                   "is larger than " + std::to_string(limits_.maxBytes) + " bytes");
            text.clear();
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

FileText ReadSmallFile(const std::string& path, const Limits& limits) {
    FileText result;
    OpenFile file(path, limits);
    // ReadAll's result is not needed, because the refusal it may set is copied just below.
    file.ReadAll(result.text);
    result.refusal = file.GetRefusal();
    result.reason = file.Reason();
    return result;
}

}  // namespace files
