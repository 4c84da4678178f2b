// The monthly reconciliation of UTAGE sales: the pasted monthly totals of
// UTAGE's own summary beside what the sales CSV stored, month by month.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::utage {

// One pasted month.
struct OriginMonth {
    std::string ym;
    int64_t count = 0;
    int64_t amount = 0;
};

// All three fields required; the figures must be JSON integers.
void from_json(const nlohmann::json& j, OriginMonth& m);

struct ReconcileRow {
    std::string ym;
    int64_t origin_count = 0;
    int64_t origin_amount = 0;
    int64_t imported_count = 0;
    int64_t imported_amount = 0;
    int64_t diff_count = 0;
    int64_t diff_amount = 0;
    std::string status;  // match, short, over, zero, only_imported
};

struct ReconcileReport {
    std::string as_of;
    std::vector<ReconcileRow> rows;
    int64_t total_origin_count = 0;
    int64_t total_origin_amount = 0;
    int64_t total_imported_count = 0;
    int64_t total_imported_amount = 0;
    int64_t total_diff_count = 0;
    int64_t total_diff_amount = 0;
    std::string verdict;
    std::string imported_source_note;
};

void to_json(nlohmann::ordered_json& j, const ReconcileRow& r);
void to_json(nlohmann::ordered_json& j, const ReconcileReport& r);

// Month → (count, amount) of the stored 'utage_kessai' payments; an amount
// beyond the plausible bound is counted but not summed.
// Error: SQLite's text, the one of preparing after "集計 SQL 準備失敗：".
Result<std::map<std::string, std::pair<int64_t, int64_t>>, AppError> imported_by_month(Db& db);

// The comparison.
Result<ReconcileReport, AppError> reconcile(Db& db, const std::vector<OriginMonth>& origin);

// The utage_reconcile command.
Result<ReconcileReport, AppError> utage_reconcile(const AppState& state, const std::vector<OriginMonth>& origin);

}  // namespace quorvane::utage
