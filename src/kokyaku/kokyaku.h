// The customer classification: from each customer's purchase lines, the
// first and last purchase, the cumulative amount, the stay, one of five
// classes and the active or lapsed state, under the four lines kept in the
// settings row. The ten-cell status table, the X-ray's customer list and the
// monthly customer series are shaped from the same tables.
//
// Nothing is stored: every call reads the tables afresh. The pieces the
// X-ray and the other customer figures reuse (the threshold reader, the day
// count, the first-date choice, the class rule) are declared here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "base/written_json.h"

namespace quorvane::kokyaku {

// ---- the building blocks ----------------------------------------------------

// The four classification lines of settings row 1.
struct KokyakuThresholds {
    int64_t amount = 0;    // cumulative yen that separates the larger buyers
    int64_t lapse = 0;     // days since the last purchase from which a customer is lapsed
    int64_t stay_hi = 0;   // upper stay line, days
    int64_t stay_low = 0;  // lower stay line, days
};
void to_json(nlohmann::ordered_json& j, const KokyakuThresholds& t);

// Reads the four lines of row 1 as integers. No row, a NULL or a value of
// another type is an error; no default is applied here.
Result<KokyakuThresholds, SqlError> kokyaku_thresholds(Db& db);

// Whole days from date `a` to date `b` (b − a). Each text is read from its
// first ten bytes as year (bytes 1–4, signed), month (6–7) and day (9–10);
// the separators are not looked at and the rest is ignored. An unreadable
// text or an impossible date gives 0.
int64_t date_diff_days(std::string_view a, std::string_view b);

struct KokyakuClass {
    int klass = 5;  // 1 優良 … 5 初回
    bool active = false;
};

// The class rule; every comparison strict, tested in this order: active when
// days since last < lapse; class 5 when stay < 1; 4 when stay < stay_low; 2
// when total < amount; 3 when stay < stay_hi; otherwise 1.
KokyakuClass kokyaku_class(int64_t stay_days, int64_t total, int64_t days_since_last, const KokyakuThresholds& t);

// "1 優良", "2 コツコツ", "3 流行", "4 ヨチヨチ", "5 初回"; "" outside 1–5.
std::string_view kokyaku_class_label(int klass);

// The first purchase date of a customer: of the stored `first_paid_at` and
// the earliest purchase line, the smaller text (byte order) among those that
// are neither NULL nor empty; `first_paid_at` on a tie. None when neither.
std::optional<std::string> kokyaku_first_date(const std::optional<std::string>& first_paid_at,
                                              const std::optional<std::string>& min_paid);

// Today's local date, "%Y-%m-%d".
std::string today_ymd();

// ---- kokyaku_bubble -----------------------------------------------------------

// One classified customer.
struct KokyakuCustomer {
    bool active = false;
    int klass = 5;
    int64_t days_since_first = 0;
    int64_t days_since_last = 0;
    std::optional<std::string> email;
    std::string first_paid_at;
    int64_t id = 0;
    std::string last_paid_at;
    std::string name;
    int64_t purchases = 0;
    int64_t stay_days = 0;
    int64_t total_paid = 0;
};

// The customers of one (class, state) pair.
struct KokyakuGroup {
    bool active = false;
    int64_t avg_days_since_first = 0;  // the average stay, as the chart reads it
    int64_t avg_stay_days = 0;
    int64_t avg_total = 0;
    int klass = 5;
    int64_t count = 0;
};
void to_json(nlohmann::ordered_json& j, const KokyakuGroup& g);

struct KokyakuBubble {
    std::string as_of;
    std::vector<KokyakuCustomer> customers;  // ascending id
    std::vector<KokyakuGroup> groups;        // class ascending, active before lapsed
    bool has_data = false;
    KokyakuThresholds thresholds;
    int64_t unfilled = 0;  // customers with no first date, or no positive total
};
// The chart's answer: everything but the customers themselves. The chart draws the groups, and
// the number of customers it names is the sum of their counts; the customers of a large business
// would be a hundred megabytes of text that nothing on the page reads.
void to_json(nlohmann::ordered_json& j, const KokyakuBubble& b);

// One customer's purchase aggregates, as the grouped customer query reads them.
struct KokyakuAggregate {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> first_paid_at;
    std::optional<std::string> min_paid;
    std::optional<std::string> max_paid;
    int64_t total = 0;
    int64_t purchases = 0;
};

// Classifies one customer on `as_of`; none when the customer is left out
// (no first date, a total below 1 or no purchase line).
std::optional<KokyakuCustomer> kokyaku_classify(KokyakuAggregate a, const KokyakuThresholds& t,
                                                std::string_view as_of);

// The classification of every customer on `as_of`, on an open connection.
// Error: SQLite's text as it stands, with the damaged file it met; through
// its own connection, the opener's error first.
Result<KokyakuBubble, AppError> kokyaku_bubble_on(Db& db, std::string_view as_of);
Result<KokyakuBubble, AppError> kokyaku_bubble(const AppState& state, std::string_view as_of);
Result<KokyakuBubble, AppError> kokyaku_bubble(const AppState& state);

// ---- kokyaku_status10 ---------------------------------------------------------

struct KokyakuStatusRow {
    int64_t active = 0;
    int64_t active_gross_per_person = 0;
    int klass = 0;
    std::string class_label;
    int64_t lapsed = 0;
    int64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const KokyakuStatusRow& r);

struct KokyakuStatusTotals {
    int64_t active = 0;
    int64_t lapsed = 0;
    int64_t total = 0;
};
void to_json(nlohmann::ordered_json& j, const KokyakuStatusTotals& t);

struct KokyakuStatus10 {
    std::string as_of;
    bool has_data = false;
    std::vector<KokyakuStatusRow> rows;  // always classes 1 to 5
    KokyakuStatusTotals totals;
    int64_t unfilled = 0;
};
void to_json(nlohmann::ordered_json& j, const KokyakuStatus10& s);

KokyakuStatus10 kokyaku_status10_from(const KokyakuBubble& b);
Result<KokyakuStatus10, AppError> kokyaku_status10(const AppState& state, std::string_view as_of);
Result<KokyakuStatus10, AppError> kokyaku_status10(const AppState& state);

// ---- kokyaku_xray_list --------------------------------------------------------

struct KokyakuListEntry {
    bool active = false;
    int klass = 5;
    std::optional<std::string> email;
    int64_t id = 0;
    std::string name;
    int64_t purchases = 0;
    int64_t total_paid = 0;
};

struct KokyakuXrayList {
    std::vector<KokyakuListEntry> customers;  // by name, byte order; ties by id
    bool has_data = false;
    int64_t unfilled = 0;
};
// The answer: {"customers", "has_data", "unfilled"}, where `customers` holds one array per field
// of the entries (active, class, email, id, name, purchases, total_paid), each in the list's
// order, written straight from the entries: the list of a large business is hundreds of thousands
// of customers, and the keys of one object per customer were half of its text.
WrittenJson written_json(const KokyakuXrayList& l);

// The list of the classified customers, taken out of the classification (which it empties).
KokyakuXrayList kokyaku_xray_list_from(KokyakuBubble b);
Result<KokyakuXrayList, AppError> kokyaku_xray_list(const AppState& state, std::string_view as_of);
Result<KokyakuXrayList, AppError> kokyaku_xray_list(const AppState& state);

// ---- kokyaku_monthly_series -----------------------------------------------------

struct KokyakuMonth {
    int64_t amount = 0;
    int64_t customers = 0;  // distinct buyers
    std::string month;      // "YYYY-MM", or "" for dates SQLite cannot read
    int64_t purchases = 0;
};
void to_json(nlohmann::ordered_json& j, const KokyakuMonth& m);

struct KokyakuMonthlySeries {
    std::optional<int64_t> customer_id;
    bool has_data = false;
    std::vector<KokyakuMonth> months;  // ascending month, "" first
};
void to_json(nlohmann::ordered_json& j, const KokyakuMonthlySeries& s);

// The purchase lines summed by calendar month, of every customer or of one.
Result<KokyakuMonthlySeries, AppError> kokyaku_monthly_series(const AppState& state,
                                                              std::optional<int64_t> customer_id);

}  // namespace quorvane::kokyaku
