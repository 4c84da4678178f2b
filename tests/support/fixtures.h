// A database in a temporary home, opened with every schema step, and small
// builders for the rows the customer and sales figures read: customers and
// their purchase lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_state.h"
#include "base/sqlite.h"
#include "support/temp_home.h"

namespace quorvane::testing {

// A database in memory with the test's own tables (`schema`, SQL); throws
// when it cannot be made.
Db memory_db(std::string_view schema = "");

class ShopDb {
public:
    ShopDb();

    AppState state() const { return AppState{home_.db_path()}; }
    Db& db() { return db_; }
    const TempHome& home() const { return home_; }

    // A customer row; answers its id.
    int64_t customer(std::string_view name, std::optional<std::string> email = std::nullopt,
                     std::optional<std::string> first_paid_at = std::nullopt);

    // One purchase line of the customer. Every line gets its own txn_id, so
    // that two equal lines on one day are both kept.
    int64_t purchase(int64_t customer_id, std::string_view transacted_at, int64_t amount_incl);

    // Runs SQL that the test owns (for rows the builders do not make).
    void exec(std::string_view sql);

    // The first column of the first row, as text ("" for NULL).
    std::string one_text(std::string_view sql);

private:
    TempHome home_;
    Db db_;
    int64_t next_txn_ = 1;
};

}  // namespace quorvane::testing
