#include "settei/sample_rows.h"

#include <algorithm>
#include <array>

#include "base/sqlite.h"

namespace quorvane::settei {

namespace {

const std::array<KeptTable, 5> kKeptTables = {{
    {"product", {"name"}},
    {"expense_mapping", {"account_name", "sub_account_name"}},
    {"atmark", {"month"}},
    {"axis", {"axis_type"}},
    {"customer_settings", {"id"}},
}};

}  // namespace

bool has_column(const std::vector<std::string>& cols, std::string_view name) {
    return std::find(cols.begin(), cols.end(), name) != cols.end();
}

const KeptTable* kept_table(std::string_view name) {
    for (const KeptTable& k : kKeptTables)
        if (name == k.table) return &k;
    return nullptr;
}

std::string sample_ids_key(std::string_view table) { return "sample_" + std::string(table) + "_ids"; }

// The columns joined by ", ", each through `expr` (its quoted name by default).
std::string column_list(const std::vector<std::string>& cols,
                        const std::function<std::string(const std::string&)>& expr) {
    std::string out;
    for (const auto& c : cols) {
        if (!out.empty()) out += ", ";
        out += expr(c);
    }
    return out;
}

// Settings row 1 as one JSON text, to tell at removal whether it still
// holds what the sample wrote.
std::string settings_row_image(const std::vector<std::string>& cols) {
    return "json_array(" + column_list(cols, quote_ident) + ")";
}

// The same row as a JSON object of column name → value (the names are the
// application's own columns, each a text literal with its quotes doubled).
std::string settings_row_object(const std::vector<std::string>& cols) {
    auto pair = [](const std::string& c) {
        std::string lit = "'";
        for (char ch : c) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
        return lit + "', " + quote_ident(c);
    };
    return "json_object(" + column_list(cols, pair) + ")";
}


}  // namespace quorvane::settei
