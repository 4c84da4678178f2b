// Turning the first thing a user typed into a short topic, and the time
// helpers of the AI-log feature: every time is shown as "YYYY-MM-DD HH:MM"
// in Japan time (UTC+9, no daylight saving) whatever TZ says.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::aidoku {

// Credentials in the text come back masked (mask_credentials). Only the
// head of a long text is read (16 KiB, less the last 4 KiB where a key the
// bound cuts may begin): a topic is a few lines of its start.
std::string clean_topic(std::string_view text);
bool is_noise_topic(std::string_view text);
// At most 60 characters on one line (one_line), "…" added when cut. The
// text is masked (mask_credentials) before it is cut, and the cut never
// goes through a mask; as clean_topic, only the head of a long text is
// read and masked.
std::string truncate_chars(std::string_view text);

// Seconds since 1970-01-01 00:00 UTC → "YYYY-MM-DD HH:MM", no zone shift.
std::string format_epoch_ymd_hm(int64_t secs);
std::optional<int64_t> ymd_hms_to_epoch(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                        int64_t second);
// An ISO-8601 text (always read as UTC) → Japan-time display form.
std::optional<std::string> iso_utc_to_jst(std::string_view iso);
// The modification time of an open file in Japan-time display form; "" when
// it cannot be read. Before 1970 counts as 1970.
std::string file_modified_jst(int fd);
// The same from the status of a file already taken.
std::string file_modified_jst(const struct stat& st);

}  // namespace quorvane::aidoku
