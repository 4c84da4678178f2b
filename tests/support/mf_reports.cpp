/*
 * Builds report bodies as JSON text and stores them as database rows. Rows from tb_row go into
 * trial_balance and rows from tr_row into transition; the text either one returns can be passed to
 * store_report as `raw`.
 */
#include "support/mf_reports.h"

#include <stdexcept>

namespace quorvane::testing {

json tb_row(std::string_view name, int64_t closing, std::optional<double> ratio, std::vector<json> children) {
    json values = json::array({0, 0, 0, closing});
    // The ratio comes last, so leaving it out shortens the array to four cells and the closing
    // balance stays at index 3.
    if (ratio) values.push_back(*ratio);
    json row = {{"name", name}, {"type", "account"}, {"values", values}};
    // A row without children has no "rows" key at all, rather than an empty array.
    if (!children.empty()) row["rows"] = children;
    return row;
}

std::string trial_balance(std::string_view start_date, std::string_view end_date, std::vector<json> rows) {
    return json{{"start_date", start_date}, {"end_date", end_date}, {"rows", rows}}.dump();
}

json tr_row(std::string_view name, std::vector<int64_t> cells) {
    return {{"name", name}, {"type", "financial_statement_item"}, {"values", cells}};
}

std::string transition(std::optional<int64_t> fiscal_year, std::string_view start_date, size_t months,
                       std::vector<json> rows) {
    json columns = json::array();
    // Two months give the columns "1", "2", "合計". The number of cells in the rows is not checked
    // against them, so the caller keeps the two in step.
    for (size_t i = 1; i <= months; ++i) columns.push_back(std::to_string(i));
    columns.push_back("合計");
    json body = {{"start_date", start_date}, {"columns", columns}, {"rows", rows}};
    if (fiscal_year) body["fiscal_year"] = *fiscal_year;
    return body.dump();
}

int64_t store_report(Db& db, std::string_view row_type, const std::optional<std::string>& raw) {
    auto r = db.run("INSERT INTO import_accounting (source, genre, row_type, raw) VALUES ('moneyforward', 'money', ?1, ?2)",
                    row_type, raw);
    if (!r) throw std::runtime_error("store_report: " + r.error().message);
    return db.last_insert_rowid();
}

}  // namespace quorvane::testing
