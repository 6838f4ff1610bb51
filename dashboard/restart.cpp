/*
 * Finds the running program's executable through /proc/self/exe and replaces the process by it
 * with execv, passing on the given arguments.
 */
#include "dashboard/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace dashboard {

std::string ExecutableFromLink(const std::string& link) {
    constexpr std::string_view kDeleted = " (deleted)";
    // The link must be longer than the suffix: /opt/p (deleted) gives /opt/p, while the bare
    // suffix is kept as it is.
    if (link.size() > kDeleted.size() &&
        std::string_view(link).substr(link.size() - kDeleted.size()) == kDeleted)
        return link.substr(0, link.size() - kDeleted.size());
    return link;
}

std::string OwnExecutable() {
    std::error_code ec;
    const std::string link = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return ec ? std::string() : ExecutableFromLink(link);
}

int ReplaceProcess(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable.empty() || arguments.empty()) return ENOENT;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // execv takes char pointers. The strings stay alive in arguments until the call, and the null
    // entry ends the list.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Whatever is buffered belongs to this run's output.
    std::fflush(nullptr);
    ::execv(executable.c_str(), argv.data());
    // execv returns only on failure, leaving the reason in errno.
    return errno;
}

}  // namespace dashboard
