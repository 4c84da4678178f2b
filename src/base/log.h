// The one logging facade. Diagnostic lines carry a level and a target
// ("app_lib", "app_lib::commands", …). Nothing is written unless the
// installation setting QUORVANE_LOG is "stderr"; tests may install a sink
// of their own to see the lines.
//
// A line never carries a secret: callers mask tokens, keys, codes and
// OAuth state values before they build the text.
#pragma once

#include <functional>
#include <string_view>

namespace quorvane {

enum class LogLevel { Debug, Info, Warn, Error };

inline constexpr std::string_view kLogTarget = "app_lib";

void log_line(LogLevel level, std::string_view target, std::string_view text);

inline void log_debug(std::string_view text, std::string_view target = kLogTarget) {
    log_line(LogLevel::Debug, target, text);
}
inline void log_info(std::string_view text, std::string_view target = kLogTarget) {
    log_line(LogLevel::Info, target, text);
}
inline void log_warn(std::string_view text, std::string_view target = kLogTarget) {
    log_line(LogLevel::Warn, target, text);
}
inline void log_error(std::string_view text, std::string_view target = kLogTarget) {
    log_line(LogLevel::Error, target, text);
}

// Inside a catch block: an Error line "{where}: {what the exception being
// handled says}" ("unknown exception" for one that is no std::exception).
// Throws nothing, for the last guards of threads and callbacks.
void log_current_exception(std::string_view where) noexcept;

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;

// Replaces the sink (an empty function restores the default). Answers the
// previous one.
LogSink set_log_sink(LogSink sink);

}  // namespace quorvane
