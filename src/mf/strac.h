// The RUREZ rebuild: the monthly `strac` rows derived from the stored
// transition reports and the expense mapping, with what could not be placed
// recorded as "shred" incidents in `seiri_incident`. Each run replaces the
// whole previous output in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"

namespace quorvane::mf {

struct RebuildStracResult {
    uint64_t strac_rows_written = 0;
    uint64_t incidents_written = 0;
    std::vector<int64_t> fiscal_years_seen;  // ascending, one per year
    uint64_t months_seen = 0;                // distinct months given a row
};

void to_json(nlohmann::ordered_json& j, const RebuildStracResult& r);

// Opens the database (start-up schema texts and the mapping's first),
// then deletes and rewrites the rows of source 'moneyforward'. Unreadable
// reports and mapping rows are skipped. A failure leaves the previous
// output whole.
Result<RebuildStracResult, MfError> rebuild_strac(const AppState& state);

// rebuild_strac where its outcome leaves the caller's answer as it is (after
// a fetch, a mapping save, a read that found the rows stale): a failure
// leaves a warning line in the log.
void rebuild_strac_noting_failure(const AppState& state);

// strac_rebuild.
Result<RebuildStracResult, MfError> strac_rebuild(const AppState& state);

}  // namespace quorvane::mf
