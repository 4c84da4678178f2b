// Reading the RUREZ rows: the monthly series with one list per kind (the
// money screens' charts), the freshness rule that rebuilds the rows first
// when they are missing or older than the newest stored report, and the
// per-account comparison of one month against the months before it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "mf/monthly.h"

namespace quorvane::mf {

// Kind → one amount per month of a given month list (0 where none).
using KindVectors = std::map<std::string, std::vector<int64_t>>;

// The series of the RUREZ sums: sales, variable as cost of sales, human +
// fixed + future as expense; 'unmapped' enters no figure. A failing month
// query or no months give the empty series (source_label "strac"); a
// database that does not open answers its error, a failing sums query Db.
Result<MonthlySeries, MfError> read_strac_series(const AppState& state);

// The six kinds (sales, human, fixed, future, variable, unmapped), each
// aligned with `months`. No months, or no database: all zeros. A failing
// sums query is Db.
Result<KindVectors, MfError> read_strac_by_kind(const AppState& state, const std::vector<std::string>& months);

// Whether the RUREZ rows should be rebuilt before they are read: a mapping
// and reports exist, and the rows are missing or older than the newest
// report. A query that fails gives no value.
bool strac_needs_rebuild(Db& db);

// strac_series: rebuilds first when the rows need it (its outcome dropped),
// then answers the series with `human` … `unmapped` aligned to `months`.
Result<nlohmann::json, MfError> strac_series(const AppState& state);

// The accounts of `month` (expense kinds only) whose amount departs most
// from their average over up to 12 earlier months: at most 5, largest
// absolute difference first. With no earlier month the average is the
// month's own amount.
Result<nlohmann::json, SqlError> strac_account_diff_from(Db& db, std::string_view month);

// strac_account_diff: the report above, or the error: the opener's, or
// SQLite's text as it stands for a failing query.
Result<nlohmann::json, AppError> strac_account_diff(const AppState& state, const std::string& month);

}  // namespace quorvane::mf
