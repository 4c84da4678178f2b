// The accounting link's commands on a database file that is no database:
// each answers the opener's text as before, and the damaged file it met rides
// on its error up to the answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/app_error.h"
#include "base/error_text.h"
#include "mf/mapping.h"
#include "mf/report_commands.h"
#include "mf/strac.h"
#include "mf/strac_series.h"
#include "support/damaged_db.h"
#include "support/temp_home.h"

namespace quorvane::testing {
namespace {

// What a failed result hands to the answer: its text and its damaged file.
template <class T, class E>
Result<void, AppError> handed_on(Result<T, E> r) {
    if (r) return {};
    AppError told = AppError::plain(err_to_string(r.error()));
    told.damaged_file = r.error().damaged_file;
    return err(std::move(told));
}

TEST(MfDamagedFile, EachCommandOnTheDatabaseCarriesTheFileItMet) {
    TempHome home;
    const std::string path = write_damaged_db(home);
    const AppState state{path};
    const std::vector<mf::MappingRow> items = {{std::nullopt, "給料手当", std::nullopt, std::nullopt, "human"}};

    const std::pair<const char*, Result<void, AppError>> cases[] = {
        {"mf_fetch_now", handed_on(mf::mf_fetch_now(state))},
        {"mapping_get", handed_on(mf::mapping_get(state))},
        {"mapping_set", handed_on(mf::mapping_set(state, items))},
        {"strac_rebuild", handed_on(mf::strac_rebuild(state))},
        {"strac_account_diff", handed_on(mf::strac_account_diff(state, "2025-06"))},
    };
    expect_each_tells_the_damaged_file(cases, path);
}

}  // namespace
}  // namespace quorvane::testing
