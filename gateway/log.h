#pragma once
// One-line log records on standard error, whole lines even from several
// threads. Under systemd the journal gets the priority from a "<N>" prefix.

#include <functional>
#include <string>

namespace gateway {

enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

void Log(LogLevel level, const std::string& text);
inline void LogInfo(const std::string& text) {
    Log(LogLevel::Info, text);
}
inline void LogWarning(const std::string& text) {
    Log(LogLevel::Warning, text);
}
inline void LogError(const std::string& text) {
    Log(LogLevel::Error, text);
}

// Replaces where records go (tests); an empty function restores standard error.
void SetLogSink(std::function<void(LogLevel, const std::string&)> sink);

}  // namespace gateway
