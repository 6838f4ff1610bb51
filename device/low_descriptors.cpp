#include "device/low_descriptors.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace device {
namespace {

struct Slot {
    int fd;
    bool inUse;
};

std::mutex& PoolMutex() {
    static std::mutex m;
    return m;
}

std::vector<Slot>& Pool() {
    static std::vector<Slot> slots;
    return slots;
}

// A placeholder on /dev/null over `slot`; false when none could be opened.
bool PutPlaceholder(int slot) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    const bool ok = ::dup3(null, slot, O_CLOEXEC) == slot;
    ::close(null);
    return ok;
}

}  // namespace

int SelectLimit() {
    return FD_SETSIZE;
}

int ReserveLowDescriptors(int count) {
    std::lock_guard lock(PoolMutex());
    int kept = 0;
    while (kept < count) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) break;
        if (fd >= SelectLimit()) {
            ::close(fd);
            break;
        }
        Pool().push_back({fd, false});
        ++kept;
    }
    return kept;
}

int FreeLowDescriptors() {
    std::lock_guard lock(PoolMutex());
    int free = 0;
    for (const Slot& s : Pool()) free += s.inUse ? 0 : 1;
    return free;
}

int MoveBelowSelectLimit(int fd) {
    if (fd < SelectLimit()) return fd;
    std::lock_guard lock(PoolMutex());
    for (Slot& s : Pool()) {
        if (s.inUse) continue;
        // dup3 swaps the placeholder for the port in one step: the number is
        // never free for another thread's open.
        if (::dup3(fd, s.fd, O_CLOEXEC) != s.fd) break;
        ::close(fd);
        s.inUse = true;
        return s.fd;
    }
    return -1;
}

int ReturnLowDescriptor(int fd) {
    if (fd < 0 || fd >= SelectLimit()) return fd;
    std::lock_guard lock(PoolMutex());
    for (auto it = Pool().begin(); it != Pool().end(); ++it) {
        if (it->fd != fd || !it->inUse) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (moved < 0 || !PutPlaceholder(fd)) {
            // The slot cannot be kept: it is closed with the port and leaves the pool.
            if (moved >= 0) ::close(moved);
            Pool().erase(it);
            return fd;
        }
        it->inUse = false;
        return moved;
    }
    return fd;
}

}  // namespace device
