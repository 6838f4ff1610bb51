/*
 * Writes each log record to standard error as one line that starts with the program name, or hands
 * it to the sink installed by SetLogSink instead. One mutex orders the records of all threads and
 * guards the sink.
 */
#include "gateway/log.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace gateway {

namespace {

std::mutex g_mu;
std::function<void(LogLevel, const std::string&)> g_sink;

bool ToJournal() {
    // Checked once: systemd sets JOURNAL_STREAM when standard error goes to the journal, and only
    // then is the "<level>" prefix added.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

}  // namespace

void Log(LogLevel level, const std::string& text) {
    std::lock_guard lock(g_mu);
    if (g_sink) {
        g_sink(level, text);
        return;
    }
    std::string line;
    if (ToJournal()) line = "<" + std::to_string(static_cast<int>(level)) + ">";
    line += "kr370-gateway: " + text + "\n";
    // One write per record keeps lines whole between processes sharing the stream.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        // After an error or a zero-byte write the rest of the record is dropped, without retrying.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void SetLogSink(std::function<void(LogLevel, const std::string&)> sink) {
    std::lock_guard lock(g_mu);
    g_sink = std::move(sink);
}

}  // namespace gateway
