/*
 * Sends each log line to one place: the installed sink if there is one, else stderr when
 * QUORVANE_LOG is "stderr", else nowhere. One mutex guards the sink and the writing.
 */
#include "commands/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace quorvane {

namespace {

std::mutex mu;
LogSink sink;

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

bool to_stderr() {
    const char* v = std::getenv("QUORVANE_LOG");
    return v && std::strcmp(v, "stderr") == 0;
}

}  // namespace

void log_line(LogLevel level, std::string_view target, std::string_view text) {
    std::lock_guard<std::mutex> lock(mu);
    // The sink runs with mu held, so it must not call log_line or set_log_sink itself.
    if (sink) {
        sink(level, target, text);
        return;
    }
    if (!to_stderr()) return;
    std::string line = std::string("[") + level_name(level) + " " + std::string(target) + "] " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Answers the former sink, so that a caller can put it back later.
LogSink set_log_sink(LogSink next) {
    std::lock_guard<std::mutex> lock(mu);
    LogSink old = std::move(sink);
    sink = std::move(next);
    return old;
}

}  // namespace quorvane
