#pragma once
// Restarting the panel after a language change: the process is replaced by
// the program's own executable, so whatever started it (a script, the desktop
// session, a service) keeps its child and its process id.

#include <string>
#include <vector>

namespace dashboard {

// The executable behind the /proc/self/exe link text. A file replaced since
// the start (an update) is shown there as "PATH (deleted)": the path names
// the new file, which is the one to run.
std::string ExecutableFromLink(const std::string& link);

// This process's executable file; empty when it cannot be read.
std::string OwnExecutable();

// Replaces this process by `executable` with `arguments` (the first one is
// argv[0]) and the current environment and working folder. Returns only when
// that failed, with the errno value.
int ReplaceProcess(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace dashboard
