// One sync run of the accounting reports into the local database: the
// profit-and-loss and balance-sheet trial balances of the current period and
// the monthly profit-and-loss transition of this fiscal year and the one
// before, each stored whole in `import_accounting`, one `mf_sync_log` row
// per report asked for.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "mf/mf_error.h"
#include "base/result.h"

namespace quorvane::mf {

struct FetchSummary {
    uint32_t rows_written = 0;             // reports stored by this run, 0 to 4
    std::optional<std::string> last_error; // the latest failed step that counts
    std::optional<uint16_t> last_http;     // its HTTP status
};

// Runs are taken one at a time in the whole process (the command, the tray
// and the daily sync alike): a second run waits for the first to end, so
// overlapping runs never interleave their reports and log rows.
//
// Errors end the run and keep what it wrote before: the database, the
// access token (NoCredentials, NotConnected, …), a report request that got
// no answer, the token refresh after a 401, storing a report. A report
// answered with another status or without rows is only logged and
// summarised.
Result<FetchSummary, MfError> fetch_now(const std::string& db_path);

// The run's time stamp: UTC in RFC 3339, fractional seconds as the clock
// gives them (3, 6 or 9 digits, none when zero), offset "+00:00".
std::string rfc3339_utc(std::time_t seconds, long nanos);

}  // namespace quorvane::mf
