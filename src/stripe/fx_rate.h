// The newest stored exchange rate: yen per unit of a foreign currency, as
// the Stripe charge import learnt it.
#pragma once

#include <optional>
#include <string_view>

#include "base/sqlite.h"

namespace quorvane::stripe {

// The fx_rate of the newest payment (by txn_date, then id) whose rate is
// present, above 0 and not 1.0, from any month and source; nothing when
// there is none or the query fails.
std::optional<double> latest_fx_rate(Db& db);

// The same among the payments in `currency` (in either case): each foreign
// currency has a rate of its own, and a dollar amount must not be turned
// into yen at the rate of a euro payment stored later.
std::optional<double> latest_fx_rate(Db& db, std::string_view currency);

}  // namespace quorvane::stripe
