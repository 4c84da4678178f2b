// Which rows of the nine tables are the sample's: the tables where the
// owner may keep rows beside the sample's, and what the install remembers in
// `app_meta` so that removal takes exactly the sample's rows and gives the
// settings row back as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::settei {

// The tables where the owner can have rows before the sample goes in, each
// with the columns that make two rows the same entry (one product per name,
// one "@" figure per month, one kind per account, one setup or stance row
// per type, one settings row per id). A sample row goes in only where the
// owner has no such entry, under its own id where that is free and a new
// one where it is not; the ids it took are remembered under
// "sample_{table}_ids", so that removal takes exactly those rows.
struct KeptTable {
    const char* table;
    std::vector<const char*> key;
};
// The kept table named `name`, or none.
const KeptTable* kept_table(std::string_view name);
// The app_meta key under which the ids the sample took in `table` are kept.
std::string sample_ids_key(std::string_view table);

// Settings row 1 as the sample wrote it, as one JSON text (settings_row_image).
inline constexpr const char* kSettingsRowKey = "sample_settings_row";
// Settings row 1 as a JSON object by column: as it was before the sample
// replaced it, and as the sample wrote it.
inline constexpr const char* kSettingsBeforeKey = "sample_settings_before";
inline constexpr const char* kSettingsSampleKey = "sample_settings_sample";

bool has_column(const std::vector<std::string>& cols, std::string_view name);

// The columns joined by ", ", each through `expr` (its quoted name by default).
std::string column_list(const std::vector<std::string>& cols,
                        const std::function<std::string(const std::string&)>& expr);

// Settings row 1 as one JSON text, to tell at removal whether it still
// holds what the sample wrote.
std::string settings_row_image(const std::vector<std::string>& cols);

// The same row as a JSON object of column name → value (the names are the
// application's own columns, each a text literal with its quotes doubled).
std::string settings_row_object(const std::vector<std::string>& cols);

}  // namespace quorvane::settei
