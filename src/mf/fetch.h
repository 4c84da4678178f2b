// One sync run of the accounting reports into the local database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/result.h"
#include "mf/mf_error.h"

namespace quorvane::mf {

struct FetchSummary {
    uint32_t rows_written = 0;
    std::optional<std::string> last_error;
    std::optional<uint16_t> last_http;
};

// The run's opening steps: the client, the database and its start-up
// schema texts, then a usable access token (NoCredentials without keys,
// NotConnected when a refresh is due and the link was never made). The
// report requests themselves are not written yet: after those steps the
// run answers Other "未実装".
Result<FetchSummary, MfError> fetch_now(const std::string& db_path);

}  // namespace quorvane::mf
