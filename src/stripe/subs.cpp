/*
 * Builds this month's income forecast: what has been paid, plus what active subscriptions should
 * still bring before the month ends. stripe_subs_this_month_at first fixes the month's limits with
 * month_frame, then fetches the subscriptions page by page, and only then opens the database for
 * the exchange rate and the paid sums. A failed fetch leaves the stored figures usable and is told
 * in subs_error; a failure of the calendar or of opening the database ends the answer. Totals are
 * in yen, while each row keeps the amount in its own currency.
 */
#include "stripe/subs.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/amounts.h"
#include "base/calendar.h"
#include "base/db.h"
#include "base/http.h"
#include "base/or_null.h"
#include "base/stored_figures.h"
#include "base/text.h"
#include "stripe/charges.h"
#include "stripe/client.h"
#include "stripe/fx_rate.h"

namespace quorvane::stripe {

namespace {

using json = nlohmann::json;

constexpr const char* kNoKeyText = "Stripe の鍵がまだ入っていません（設定 › つなぐ）";
constexpr const char* kPageCapText = "サブスクのページが 100 を超えました。";
constexpr const char* kNoPermissionText =
    "サブスクが読めませんでした。Stripe の「制限付きのキー」に Subscriptions の「読み取り」が付いていません"
    "（今月の入金予定に使います）。足し方は、この画面の使い方（自社データにする › Stripe との連携）にあります。";

// Yen of all sources between two days, a UTAGE payment that a card charge
// also records once.
// Only yen amounts inside the plausible bound (?3 to ?4) are added: a row an
// older version stored with a 19-digit amount would overflow the sum.
const std::string kPaidSum =
    std::string("SELECT COALESCE(SUM(CASE WHEN p.amount_jpy BETWEEN ?3 AND ?4 THEN p.amount_jpy END),0) FROM "
                "import_payment p WHERE p.amount_jpy IS NOT NULL AND p.txn_date >= ?1 "
                "AND p.txn_date <= ?2 AND p.source NOT LIKE '%deprecated%' AND ") +
    kNotACardChargesTwin;

// The payments between two days still waiting for a yen amount: they are in
// no yen sum, and the screen says how many there are.
constexpr std::string_view kPendingFx =
    "SELECT COUNT(*) FROM import_payment WHERE amount_jpy IS NULL AND txn_date >= ?1 AND txn_date <= ?2 "
    "AND source NOT LIKE '%deprecated%'";

// Null means that obj is no object or has no such member; a member holding JSON null still gives a
// pointer. The pointer leads into obj, so it must not outlive it.
const json* member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<int64_t> member_i64(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (!v) return std::nullopt;
    return json_i64(*v);
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum can only overflow when both numbers have the same sign, so the sign of b alone tells
    // the direction.
    return b < 0 ? INT64_MIN : INT64_MAX;
}

int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

std::string ym_text(int64_t y, int64_t m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld", static_cast<long long>(y), static_cast<long long>(m));
    return buf;
}

std::string ymd_text(int64_t y, int64_t m, int64_t d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return buf;
}

bool is_local_midnight_of(std::time_t t, int y, int m) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    return tm.tm_year == y - 1900 && tm.tm_mon == m - 1 && tm.tm_mday == 1 && tm.tm_hour == 0 && tm.tm_min == 0 &&
           tm.tm_sec == 0;
}

// Local midnight of day 1 of (y, m), when that local time happens exactly
// once (a clock change can skip it or repeat it).
std::optional<int64_t> local_day_one(int y, int m) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // Where a clock change skips midnight, mktime answers a neighbouring time such as 01:00, and
    // reading it back shows that.
    if (!is_local_midnight_of(t, y, m)) return std::nullopt;
    // A midnight that occurs twice has a twin one shift away that also reads 00:00:00; neither is
    // chosen. The shifts cover clock changes of half an hour and of an hour.
    for (int shift : {-3600, -1800, 1800, 3600})
        if (is_local_midnight_of(t + shift, y, m)) return std::nullopt;
    return static_cast<int64_t>(t);
}

// A failing run gives 0: the forecast goes on without it. The sum is read as
// SQLite converts it (a sum over amounts stored as REAL is cut to an integer).
int64_t paid_sum(Db& db, const std::string& from, const std::string& to) {
    auto row = query_row(db, kPaidSum, from, to, -kMaxAmount, kMaxAmount);
    return row && *row ? (*row)->int64(0) : 0;
}

int64_t pending_fx_count(Db& db, const std::string& from, const std::string& to) {
    // The first value_or covers a failed query, the second a missing value; both count as 0.
    return query_one<int64_t>(db, kPendingFx, from, to).value_or(std::nullopt).value_or(0);
}

}  // namespace

SubRow parse_subscription(const json& sub) {
    SubRow row;
    row.id = json_string(sub, "id").value_or("");
    row.currency = json_string(sub, "currency").value_or("");
    std::optional<int64_t> item_period_end;
    const json* items = member(sub, "items");
    const json* data = items ? member(*items, "data") : nullptr;
    if (data && data->is_array()) {
        for (const auto& item : *data) {
            const json* price = member(item, "price");
            if (price && price->is_object()) {
                // Interval and product come from the first item that gives a non-empty one, while
                // the amounts of the items add up.
                if (row.interval.empty()) {
                    const json* recurring = member(*price, "recurring");
                    if (recurring) row.interval = json_string(*recurring, "interval").value_or("");
                }
                if (row.product.empty()) {
                    auto label = json_string(*price, "nickname");
                    if (!label) label = json_string(*price, "product");
                    row.product = label.value_or("");
                }
                // An item without a quantity counts once; one without a readable unit_amount adds
                // nothing. Three seats at 980 give 2,940, and a total too large for 64 bits stays
                // at the limit instead of wrapping around.
                int64_t quantity = member_i64(item, "quantity").value_or(1);
                auto unit = member_i64(*price, "unit_amount");
                if (unit) row.amount = saturating_add(row.amount, saturating_mul(quantity, *unit));
            }
            if (auto end = member_i64(item, "current_period_end"); end && (!item_period_end || *end < *item_period_end))
                item_period_end = end;
        }
    }
    // The subscription's own period end wins, then the earliest end among its items. With neither
    // it is 0, which lies before now and so in no forecast.
    row.next_unix = member_i64(sub, "current_period_end").value_or(item_period_end.value_or(0));
    const json* pause = member(sub, "pause_collection");
    // The service sends pause_collection as null while collection is not paused, so only a
    // non-null value counts.
    row.paused = pause && !pause->is_null();
    return row;
}

std::pair<std::vector<SubRow>, bool> parse_subscriptions_page(const json& page) {
    std::vector<SubRow> rows;
    const json* more = member(page, "has_more");
    bool has_more = more && more->is_boolean() && more->get<bool>();
    const json* data = member(page, "data");
    if (data && data->is_array())
        for (const auto& item : *data) rows.push_back(parse_subscription(item));
    return {std::move(rows), has_more};
}

Result<std::vector<SubRow>, AppError> fetch_subscriptions(std::string_view key) {
    const FormPairs query = {{"limit", "100"}, {"status", "active"}, {"expand[]", "data.items.data.price"}};
    return fetch_all_pages<SubRow>(key, "/v1/subscriptions", query, kSubsPageCap, kPageCapText,
                                   Refusals{std::nullopt, kNoPermissionText}, parse_subscriptions_page);
}

Result<MonthFrame, std::string> month_frame(std::time_t now) {
    // localtime_r need not read the time zone settings itself, so they are loaded first.
    tzset();
    std::tm today{};
    if (!localtime_r(&now, &today)) return err(std::string("今月の月初が作れませんでした"));
    const int y = today.tm_year + 1900;
    const int m = today.tm_mon + 1;
    const int d = today.tm_mday;

    auto start = local_day_one(y, m);
    if (!start) return err(std::string("今月の月初が作れませんでした"));
    auto next = m == 12 ? local_day_one(y + 1, 1) : local_day_one(y, m + 1);
    if (!next) return err(std::string("来月の月初が作れませんでした"));

    MonthFrame f;
    f.month = ym_text(y, m);
    f.month_start = *start;
    f.next_month_start = *next;
    f.first_day = f.month + "-01";
    f.last_day = ymd_text(y, m, days_in_month(y, m));

    // January looks back to December of the year before: 2025-01 gives 2024-12.
    const int py = m == 1 ? y - 1 : y;
    const int pm = m == 1 ? 12 : m - 1;
    const int prev_last = days_in_month(py, pm);
    f.senmatsu_ym = ym_text(py, pm);
    f.senmatsu_first = f.senmatsu_ym + "-01";
    f.senmatsu_last = ymd_text(py, pm, prev_last);
    // A shorter previous month caps the day: on 31 March 2025 the same-day span ends at
    // 2025-02-28.
    f.senmatsu_same_day_end = ymd_text(py, pm, std::min(prev_last, d));
    return f;
}

Result<json, AppError> stripe_subs_this_month(const AppState& state) {
    return stripe_subs_this_month_at(state, std::time(nullptr));
}

Result<json, AppError> stripe_subs_this_month_at(const AppState& state, std::time_t now) {
    auto frame = month_frame(now);
    if (!frame) return err(AppError::plain(std::move(frame).error()));

    std::vector<SubRow> subs;
    // Stays null unless the fetch fails or no key is stored; the work goes on either way, then
    // with an empty list of subscriptions.
    json subs_error = nullptr;
    if (auto key = read_key()) {
        auto fetched = fetch_subscriptions(*key);
        if (fetched)
            subs = std::move(*fetched);
        else
            subs_error = fetched.error().display();
    } else {
        subs_error = kNoKeyText;
    }

    auto db = open_db(state.db_path);
    if (!db) return err(AppError(std::move(db).error()));
    // Dollar rate only: subscriptions in currencies other than yen and dollars get no yen amount,
    // and without a stored rate the dollar ones get none either.
    const std::optional<double> rate = latest_fx_rate(*db, "usd");
    const int64_t paid = paid_sum(*db, frame->first_day, frame->last_day);

    int64_t yotei = 0, tsuki = 0, paused = 0;
    json rows = json::array();
    for (const auto& sub : subs) {
        const std::string cur = ascii_lower(sub.currency);
        // Yen amounts are taken as they are; dollars come in cents, so 4,900 at a rate of 150
        // gives 49 × 150 = 7,350 yen. Null in the row means not converted.
        std::optional<int64_t> jpy;
        // An amount beyond the plausible bound converts to nothing and counts
        // in no total.
        if (cur == "jpy" && amount_plausible(sub.amount))
            jpy = sub.amount;
        else if (cur == "usd" && rate && amount_plausible(sub.amount))
            jpy = to_yen(sub.amount, *rate);

        bool this_month = false;
        // Paused subscriptions are listed and counted but enter neither total.
        if (sub.paused) {
            ++paused;
        } else {
            // Yearly and other plans stay out of the monthly total, yet count in yotei when they
            // renew this month.
            if (sub.interval == "month" && jpy) tsuki = saturating_add(tsuki, *jpy);
            // The window runs from now up to, not including, the next month's start. A period that
            // ended earlier this month is no upcoming payment; paid_sum covers what has been
            // stored.
            this_month = sub.next_unix >= static_cast<int64_t>(now) && sub.next_unix < frame->next_month_start;
            if (this_month && jpy) yotei = saturating_add(yotei, *jpy);
        }
        rows.push_back(json{{"amount", sub.amount},
                            {"currency", sub.currency},
                            {"id", sub.id},
                            {"interval", sub.interval},
                            {"jpy", or_null<json>(jpy)},
                            {"next_unix", sub.next_unix},
                            {"paused", sub.paused},
                            {"product", sub.product},
                            {"this_month", this_month}});
    }

    json out = json::object();
    out["count"] = subs.size();
    out["paid_jpy"] = paid;
    out["pending_fx_count"] = pending_fx_count(*db, frame->first_day, frame->last_day);
    out["yotei_jpy"] = yotei;
    out["mikomi_jpy"] = saturating_add(paid, yotei);
    out["tsuki_gokei_jpy"] = tsuki;
    out["paused_count"] = paused;
    out["rate"] = or_null<json>(rate);
    out["month"] = frame->month;
    out["month_start"] = frame->month_start;
    // The last second of the month, since next_month_start already belongs to the next one.
    out["month_end"] = frame->next_month_start - 1;
    out["senmatsu_ym"] = frame->senmatsu_ym;
    out["senmatsu_same_day_end"] = frame->senmatsu_same_day_end;
    // Last month up to today's day number, to set beside paid_jpy; the line after it takes the
    // whole month.
    out["senmatsu_same_day_jpy"] = paid_sum(*db, frame->senmatsu_first, frame->senmatsu_same_day_end);
    out["senmatsu_total_jpy"] = paid_sum(*db, frame->senmatsu_first, frame->senmatsu_last);
    out["rows"] = std::move(rows);
    out["subs_error"] = std::move(subs_error);
    return out;
}

}  // namespace quorvane::stripe
