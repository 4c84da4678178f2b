// The sample data: a fictitious company's figures, copied from a sample
// database into nine tables so that every screen and the advisor can be
// tried at once, and emptied again later. A sample is never laid over the
// business's own data, nor over another sample. The marker of an installed
// sample is the row 'sample_installed' of `app_meta`.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/app_state.h"
#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::settei {

// The nine tables, in copy order; removal runs the other way.
inline constexpr std::array<const char*, 9> kSampleTables = {
    "customer", "product", "customer_month", "import_accounting", "strac",
    "expense_mapping", "atmark", "axis", "customer_settings",
};

// The shipped sample's file name inside the resource folder.
inline constexpr const char* kSampleFileName = "sample.db";

// The largest sample file taken. The published sample is under 100 KiB; a
// hundred times that is room for any sample, while the page sends the file
// as a JSON list of numbers (about four bytes of text a byte) and the copy
// runs on the window's thread.
inline constexpr uint64_t kMaxSampleBytes = uint64_t{16} << 20;

// The most rows one sample table may hold. The published sample's largest
// table holds a few hundred. The copy runs on the window's thread and
// compares each purchase with every product and each kept row with the
// owner's entries, so its time grows with the square of the rows: at this
// bound about a second, at twice it three.
inline constexpr int64_t kMaxSampleRows = 5'000;

// The marker's value (the install's local time), or none.
Result<std::optional<std::string>, SqlError> sample_installed_at(Db& db);

// Rows of import_accounting, customer, strac and customer_month together.
Result<int64_t, SqlError> own_data_count(Db& db);

// Copies the nine tables of the sample file into the database in one
// transaction, with the marker `stamp`, or changes nothing. Answers
// `copied` (table → rows inserted) and `ok`. The file is attached
// read-only, and only columns both sides name alike are copied. Rows keep
// their ids and replace rows of the same id, except in `axis`: there the
// sample's rows are added under new ids, only of the types the owner has no
// row of, and their ids are kept in `app_meta` ('sample_axis_ids').
Result<nlohmann::json, AppError> sample_install_into(Db& db, const std::filesystem::path& sample,
                                                     const std::string& stamp);

// As sample_install_into, from an owner-only temporary copy of `shipped`,
// which is deleted afterwards with its journal files.
Result<nlohmann::json, AppError> sample_install_via_temp(Db& db, const std::filesystem::path& shipped,
                                                         const std::string& stamp);

// Empties the nine tables (rows elsewhere that point at them are removed
// or unlinked first; of `axis` only the rows the install added), seeds the
// settings row again and drops the marker, in one transaction. Answers `ok`.
Result<nlohmann::json, AppError> sample_remove_from(Db& db);

// ---- commands ---------------------------------------------------------------

// `has_data`, `installed`, `installed_at`, `rows`.
Result<nlohmann::json, AppError> sample_data_status(const AppState& state);

// Installs the sample shipped in the application's resource folder.
Result<nlohmann::json, AppError> sample_data_install(AppHandle& app, const AppState& state);

// Installs a sample file the page sends as bytes.
Result<nlohmann::json, AppError> sample_data_install_bytes(const AppState& state,
                                                           const std::vector<uint8_t>& bytes);

Result<nlohmann::json, AppError> sample_data_remove(const AppState& state);

}  // namespace quorvane::settei
