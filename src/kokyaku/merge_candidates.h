// Same-name merge candidates: pairs of customers that share a name (white
// space aside) but have different mail addresses, stored for the advisor to
// ask the user about. Nothing here merges customers or judges a pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sqlite.h"

namespace quorvane::kokyaku {

// Stores, for every name group with at least two different mails, the pairs
// (smallest id, a later member whose mail differs from the smallest id's)
// not stored yet, as 'open' pairs. Answers the number of pairs newly
// stored; never fails (a query that cannot be prepared stores nothing and
// answers 0, a failing insert is skipped). Call it after the customer store
// has committed, on the same connection; each insert stands on its own.
uint64_t scan_merge_candidates(Db& db);

}  // namespace quorvane::kokyaku
