/*
 * Passes diagnostic lines to an installed sink or, failing that, to stderr if the environment asks
 * for it. One mutex guards both the sink and the writing, so lines from different threads do not
 * mix.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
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
    // Looked up for each line that has no sink, so nothing is cached between lines.
    const char* v = std::getenv("QUORVANE_LOG");
    return v && std::strcmp(v, "stderr") == 0;
}

}  // namespace

void log_line(LogLevel level, std::string_view target, std::string_view text) {
    // Held while the sink runs. A sink must therefore neither log nor call set_log_sink, as this
    // mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mu);
    if (sink) {
        sink(level, target, text);
        return;
    }
    if (!to_stderr()) return;
    std::string line = std::string("[") + level_name(level) + " " + std::string(target) + "] " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

LogSink set_log_sink(LogSink next) {
    std::lock_guard<std::mutex> lock(mu);
    LogSink old = std::move(sink);
    sink = std::move(next);
    return old;
}

void log_current_exception(std::string_view where) noexcept {
    try {
        std::string what = "unknown exception";
        try {
            // Outside a catch block there is no current exception; the pointer is null and the
            // default text is logged.
            if (auto e = std::current_exception()) std::rethrow_exception(e);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            // not a std::exception: "unknown exception" stands
        }
        log_error(std::string(where) + ": " + what);
    } catch (...) {
        // no memory left even for the line
    }
}

}  // namespace quorvane
