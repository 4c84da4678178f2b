// The developer snapshot: the accounting side of one database (the stored
// reports, the expense mapping and the dated settings rows of `axis`)
// copied into one JSON file and back, so that real figures can travel
// between machines without the accounting link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "mf/mapping.h"

namespace quorvane::devdata {

// One `import_accounting` row without its id and created_at.
struct AccountingRow {
    std::string source;
    std::string genre;
    std::string imported_at;
    std::string row_type;
    std::optional<std::string> txn_date;
    std::optional<std::string> account;
    std::optional<std::string> sub_account;
    std::optional<int64_t> amount;
    std::optional<std::string> memo;
    std::optional<std::string> raw;  // the stored report JSON, as text
};

// One `axis` row without its id and created_at.
struct AxisRow {
    std::string source;
    std::string genre;
    std::string axis_type;
    std::string decided_at;
    std::string content;
    std::optional<std::string> memo;
};

// The file's root record.
struct DevData {
    std::string saved_at;  // local time, "%Y-%m-%d %H:%M:%S"
    std::string app_version;
    std::vector<AccountingRow> accounting;
    std::vector<mf::MappingRow> mapping;
    std::vector<AxisRow> axis;
};

void to_json(nlohmann::ordered_json& j, const AccountingRow& r);
void to_json(nlohmann::ordered_json& j, const AxisRow& r);
void to_json(nlohmann::ordered_json& j, const DevData& d);

// Every key of the root required; optional row fields may be null or
// absent; unknown keys ignored. Error: the reader's text.
Result<DevData, std::string> devdata_from_json(const nlohmann::json& j);

// $HOME (else /tmp), the developer folder (setting DEVDATA_DIR, relative to
// the home folder), then "quorvane_devdata.json".
std::filesystem::path default_path();

// Reads the three tables in id order and replaces the file (written to a
// temporary name beside it, then renamed over it). A stored value that does
// not fit its record (an amount that is no integer) fails it with the
// database error, before the file is touched: every row is carried or none.
Result<DevData, AppError> save(Db& db, const std::filesystem::path& path, std::string_view app_version);

// Reads the file, then in one transaction replaces the rows of the three
// tables by the file's. Any failure leaves the tables as they were.
Result<DevData, AppError> load(Db& db, const std::filesystem::path& path);

// The file's record when it can be read and parsed; nothing otherwise.
std::optional<DevData> peek(const std::filesystem::path& path);

// The commands: `path`, `saved_at`, `app_version` and the three row counts.
Result<nlohmann::json, AppError> devdata_save(const AppState& state, const std::optional<std::string>& path);
Result<nlohmann::json, AppError> devdata_load(const AppState& state, const std::optional<std::string>& path);
// `exists` false with `path` when no readable snapshot is there; never fails.
nlohmann::json devdata_status(const std::optional<std::string>& path);

}  // namespace quorvane::devdata
