#include "stripe/charges.h"

#include <cmath>
#include <ctime>
#include <set>

#include "base/amounts.h"
#include "base/calendar.h"
#include "base/db.h"
#include "base/format.h"
#include "base/http.h"
#include "base/or_null.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "base/tx_failure.h"
#include "stripe/client.h"

namespace quorvane::stripe {

namespace {

using json = nlohmann::json;

constexpr std::string_view kFindStored =
    "SELECT amount, amount_jpy FROM import_payment WHERE source='stripe' AND COALESCE(txn_id,'')=?1";

// A stored charge follows what the service answers now (a refund made since
// lowers its amount and yen); its date, customer and product stay. Only a
// known yen amount or rate replaces what it holds.
constexpr std::string_view kRefreshStored =
    "UPDATE import_payment SET amount = ?2, raw = ?3, currency = ?4, amount_jpy = COALESCE(?5, amount_jpy), "
    "fx_rate = COALESCE(?6, fx_rate) WHERE source='stripe' AND COALESCE(txn_id,'')=?1";

// A charge refunded in full since it was stored.
constexpr std::string_view kDropStored =
    "DELETE FROM import_payment WHERE source='stripe' AND COALESCE(txn_id,'')=?1";

constexpr std::string_view kInsertCharge =
    "INSERT INTO import_payment (source, genre, imported_at, txn_id, txn_date, customer_ref, amount, product_ref, "
    "raw, currency, amount_jpy, fx_rate) VALUES ('stripe','money', datetime('now'), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9)";

constexpr std::string_view kLinkCustomer =
    "UPDATE customer SET ext_source = 'stripe', ext_id = ?1 WHERE (ext_id IS NULL OR ext_id = '') AND email IS NOT "
    "NULL AND LOWER(TRIM(email)) = LOWER(TRIM(?2)) AND NOT EXISTS (SELECT 1 FROM customer x WHERE "
    "x.ext_source='stripe' AND x.ext_id = ?1)";

constexpr const char* kPageCapText = "ページが 500 を超えました。期間を狭めて取り直してください。";
constexpr size_t kSampleSize = 5;

int64_t member_i64(const json& obj, const char* name) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(name);
    if (it == obj.end()) return 0;
    return json_i64(*it).value_or(0);
}

// The UTC calendar day of a unix second; "" outside the calendar's range.
std::string utc_day(int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "";
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "";
    return buf;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

void add_currency_sum(StripeImportReport& report, const std::string& currency, int64_t net,
                      std::optional<int64_t> yen) {
    for (auto& sum : report.currencies) {
        if (sum.currency != currency) continue;
        sum.net += net;
        // One row without its yen yet leaves the currency's yen unknown.
        sum.yen = sum.yen && yen ? std::optional<int64_t>(*sum.yen + *yen) : std::nullopt;
        return;
    }
    report.currencies.push_back({currency, net, minor_units_per_unit(currency), yen});
}

// A charge whose amount, refund or net lies beyond the plausible bound is
// garbage in the answer (or a test account's joke): stored, it would break
// every total the payments feed. The reason, when it is one.
std::optional<std::string> implausible_reason(const ChargeRow& row) {
    if (amount_plausible(row.amount) && amount_plausible(row.amount_refunded) && amount_plausible(row.net))
        return std::nullopt;
    return row.id + "：金額が大きすぎるので入れませんでした（amount " + std::to_string(row.amount) +
           "・amount_refunded " + std::to_string(row.amount_refunded) + "。1 件の上限は " +
           jp_comma(kMaxAmount) + "）。Stripe の管理画面でこの決済を確かめてください。";
}

// What a stored charge holds; nothing when it is not stored. A failed
// lookup counts as new.
struct Stored {
    int64_t amount = 0;
    std::optional<int64_t> amount_jpy;
};
std::optional<Stored> find_stored(Db& db, const std::string& id) {
    auto st = first_row(db, kFindStored, id);
    if (!st) return std::nullopt;
    return Stored{st->int64(0), st->opt_int64(1)};
}

// The yen of a stored charge whose amount changed while no rate is known
// now: its new net at the rate its stored yen was converted at.
std::optional<int64_t> rescaled_yen(const Stored& stored, int64_t net) {
    if (stored.amount == net || stored.amount <= 0 || !stored.amount_jpy) return std::nullopt;
    return to_yen(net, static_cast<double>(*stored.amount_jpy), stored.amount);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const StripeImportReport& r) {
    nlohmann::ordered_json currencies = nlohmann::ordered_json::array();
    for (const auto& c : r.currencies)
        currencies.push_back(nlohmann::ordered_json::array({c.currency, c.net, c.per_unit, or_null(c.yen)}));
    j = nlohmann::ordered_json{{"source", r.source},
                               {"period_from", r.period_from},
                               {"period_to", r.period_to},
                               {"found", r.found},
                               {"inserted", r.inserted},
                               {"skipped_existing", r.skipped_existing},
                               {"skipped_error", r.skipped_error},
                               {"refunds_netted", r.refunds_netted},
                               {"refunds_lowered", r.refunds_lowered},
                               {"links_failed", r.links_failed},
                               {"currencies", std::move(currencies)},
                               {"sample", r.sample},
                               {"errors", r.errors}};
}

ChargeRow parse_charge(const json& charge) {
    ChargeRow row;
    row.id = json_string(charge, "id").value_or("");
    row.date = utc_day(member_i64(charge, "created"));
    row.currency = json_string(charge, "currency").value_or("");
    row.status = json_string(charge, "status").value_or("");
    row.raw = charge.dump(-1, ' ', false, json::error_handler_t::replace);

    const json* customer = nullptr;
    if (charge.is_object()) {
        auto it = charge.find("customer");
        if (it != charge.end()) customer = &*it;
    }
    // The first mail address that is a string decides, even an empty one.
    std::optional<std::string> email;
    if (charge.is_object()) {
        auto billing = charge.find("billing_details");
        if (billing != charge.end()) email = json_string(*billing, "email");
    }
    if (!email) email = json_string(charge, "receipt_email");
    if (!email && customer) email = json_string(*customer, "email");
    if (email && !email->empty()) row.email = std::move(email);

    std::optional<std::string> customer_id;
    if (customer && customer->is_string())
        customer_id = customer->get<std::string>();
    else if (customer)
        customer_id = json_string(*customer, "id");
    if (customer_id && !customer_id->empty()) row.customer_id = std::move(customer_id);

    row.description = json_string(charge, "description");
    row.amount = member_i64(charge, "amount");
    row.amount_refunded = member_i64(charge, "amount_refunded");
    row.net = saturating_sub(row.amount, row.amount_refunded);
    if (charge.is_object()) {
        auto bt = charge.find("balance_transaction");
        if (bt != charge.end() && bt->is_object()) {
            row.balance_currency = json_string(*bt, "currency").value_or("");
            auto rate = bt->find("exchange_rate");
            if (rate != bt->end() && rate->is_number()) {
                const double r = rate->get<double>();
                if (std::isfinite(r) && r > 0) row.exchange_rate = r;
            }
        }
    }
    return row;
}

std::pair<std::vector<ChargeRow>, bool> parse_charges_page(const json& page) {
    std::vector<ChargeRow> rows;
    bool has_more = false;
    if (!page.is_object()) return {rows, has_more};
    auto more = page.find("has_more");
    has_more = more != page.end() && more->is_boolean() && more->get<bool>();
    auto data = page.find("data");
    if (data != page.end() && data->is_array())
        for (const auto& item : *data) rows.push_back(parse_charge(item));
    return {std::move(rows), has_more};
}

Result<std::vector<ChargeRow>, std::string> fetch_charges_range(std::string_view key, int64_t from, int64_t to) {
    const FormPairs query = {
        {"limit", "100"},
        {"created[gte]", std::to_string(from)},
        {"created[lte]", std::to_string(to)},
        {"expand[]", "data.customer"},
        {"expand[]", "data.balance_transaction"},
    };
    return fetch_all_pages<ChargeRow>(key, "/v1/charges", query, kChargePageCap, kPageCapText,
                                      Refusals{std::nullopt, kChargesPermissionText}, parse_charges_page);
}

BalanceRates rate_from_charges(const std::vector<ChargeRow>& rows) {
    // Per balance currency: the yen and the foreign units settled for them.
    std::map<std::string, std::pair<double, double>, std::less<>> sums;
    for (const auto& row : rows) {
        if (row.currency != "jpy" || row.net < 1) continue;
        json raw = parse_outside_json(row.raw);
        if (raw.is_discarded() || !raw.is_object()) continue;
        auto bt = raw.find("balance_transaction");
        if (bt == raw.end() || !bt->is_object()) continue;
        auto amount = bt->find("amount");
        if (amount == bt->end()) continue;
        auto foreign = json_i64(*amount);
        auto currency = json_string(*bt, "currency");
        // A charge beyond the plausible bound is refused, and must not set
        // the rate of the others either.
        if (!amount_plausible(row.net) || !foreign || *foreign < 1 || !amount_plausible(*foreign) || !currency ||
            *currency == "jpy")
            continue;
        auto& [sum_yen, sum_foreign] = sums[*currency];
        sum_yen += static_cast<double>(row.net);
        sum_foreign += static_cast<double>(*foreign) / 100.0;
    }
    BalanceRates rates;
    for (const auto& [currency, sum] : sums)
        if (sum.second > 0) rates.emplace(currency, sum.first / sum.second);
    return rates;
}

int64_t minor_units_per_unit(std::string_view currency) {
    // The service's zero-decimal and three-decimal currencies, lower case.
    static constexpr std::string_view kZeroDecimal[] = {"bif", "clp", "djf", "gnf", "jpy", "kmf", "krw", "mga",
                                                        "pyg", "rwf", "vnd", "vuv", "xaf", "xof", "xpf"};
    static constexpr std::string_view kThreeDecimal[] = {"bhd", "jod", "kwd", "omr", "tnd"};
    for (auto c : kZeroDecimal)
        if (c == currency) return 1;
    for (auto c : kThreeDecimal)
        if (c == currency) return 1000;
    return 100;
}

std::optional<int64_t> to_yen(int64_t net, double rate, int64_t per_unit) {
    const double yen = std::round(static_cast<double>(net) / static_cast<double>(per_unit) * rate);
    if (!std::isfinite(yen) || std::fabs(yen) > static_cast<double>(kMaxAmount)) return std::nullopt;
    return static_cast<int64_t>(yen);
}

YenAmount yen_amount(const ChargeRow& row, const BalanceRates& rates) {
    if (row.currency == "jpy") return {row.net, 1.0};
    std::optional<double> rate;
    int64_t per_unit = 100;
    if (row.balance_currency == "jpy" && row.exchange_rate) {
        // The service's own rate is per unit of the charge's currency.
        rate = row.exchange_rate;
        per_unit = minor_units_per_unit(row.currency);
    } else if (auto learnt = rates.find(row.currency); learnt != rates.end() && learnt->second > 0) {
        rate = learnt->second;
    }
    if (!rate) return {};
    // A rate that makes the amount implausible is no rate for it.
    auto yen = to_yen(row.net, *rate, per_unit);
    if (!yen) return {};
    return {yen, rate};
}

Result<void, AppError> insert_rows(Db& db, const std::vector<ChargeRow>& rows, StripeImportReport& report,
                                   const BalanceRates& rates) {
    auto tx = Tx::begin(db);
    if (!tx) return err(sql_text_after("トランザクション開始失敗：", tx.error()));
    for (const auto& row : rows) {
        if (row.status != "succeeded") continue;
        if (auto reason = implausible_reason(row)) {
            ++report.skipped_error;
            report.errors.push_back(std::move(*reason));
            continue;
        }
        const std::optional<Stored> stored = find_stored(db, row.id);
        Result<void, SqlError> written;
        if (row.net <= 0) {
            // Refunded in full: not written, and gone when an earlier import
            // stored it, as if it had been refunded before that import.
            if (stored) written = db.run(kDropStored, row.id);
            if (written) ++report.refunds_netted;
        } else if (stored) {
            auto [amount_jpy, fx_rate] = yen_amount(row, rates);
            if (!amount_jpy) amount_jpy = rescaled_yen(*stored, row.net);
            written = db.run(kRefreshStored, row.id, row.net, row.raw, row.currency, amount_jpy, fx_rate);
            if (written) ++(row.net < stored->amount ? report.refunds_lowered : report.skipped_existing);
        } else {
            const auto [amount_jpy, fx_rate] = yen_amount(row, rates);
            written = db.run(kInsertCharge, row.id, row.date, row.email, row.net, row.description, row.raw,
                             row.currency, amount_jpy, fx_rate);
            if (written && db.changes() == 1) {
                ++report.inserted;
                if (report.sample.size() < kSampleSize)
                    report.sample.push_back(nlohmann::ordered_json{
                        {"amount", row.net},
                        {"amount_jpy", or_null(amount_jpy)},
                        {"currency", row.currency},
                        {"date", row.date},
                        {"email", or_null(row.email)},
                        {"txn_id", row.id}});
                add_currency_sum(report, row.currency, row.net, amount_jpy);
            } else if (written) {
                ++report.skipped_existing;
            }
        }
        if (!written) {
            // Ended by SQLite itself: the guard lets it go before it is answered.
            if (!db.in_transaction()) return rolled_back(*tx, "stripe: the import", commit_failed(written.error()));
            ++report.skipped_error;
            report.errors.push_back(row.id + "：" + written.error().display());
        }
    }
    const size_t reasons_before = report.errors.size();
    fill_customer_ext_ids(db, rows, report.errors);
    report.links_failed = report.errors.size() - reasons_before;
    if (!db.in_transaction())
        return rolled_back(*tx, "stripe: the import", commit_failed(report.errors.empty() ? "" : report.errors.back()));
    if (auto r = tx->commit(); !r) return err(commit_failed(r.error()));
    return {};
}

int64_t fill_customer_ext_ids(Db& db, const std::vector<ChargeRow>& rows, std::vector<std::string>& errors) {
    // Inside the import's transaction a failure that ends it ends the links
    // too: the ones after it would stand on their own.
    const bool inside = db.in_transaction();
    std::set<std::pair<std::string, std::string>> seen;
    int64_t changed = 0;
    for (const auto& row : rows) {
        if (!row.customer_id || !row.email) continue;
        std::string id(trim_unicode(*row.customer_id));
        std::string_view email = trim_unicode(*row.email);
        if (id.empty() || email.empty()) continue;
        if (!seen.emplace(id, ascii_lower(email)).second) continue;
        auto r = db.run(kLinkCustomer, id, *row.email);
        if (!r) {
            errors.push_back(id + "（" + std::string(email) + "）：顧客につなげませんでした：" + r.error().display());
            if (inside && !db.in_transaction()) break;
            continue;
        }
        changed += db.changes();
    }
    return changed;
}

Result<StripeImportReport, AppError> stripe_fetch(const AppState& state, const std::string& from_ymd,
                                                  const std::string& to_ymd) {
    auto key = read_key();
    if (!key) return err(AppError::plain(kMissingKeyText));
    auto from = ymd_to_unix_start(from_ymd);
    if (!from) return err(AppError::plain(std::move(from).error()));
    auto to = ymd_to_unix_end(to_ymd);
    if (!to) return err(AppError::plain(std::move(to).error()));
    if (*to < *from) return err(AppError::plain("期間の指定がおかしいです（「いつから」が「いつまで」より後になっています）"));

    // Every page is in memory before the database is touched.
    auto rows = fetch_charges_range(*key, *from, *to);
    if (!rows) return err(AppError::plain(std::move(rows).error()));

    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));

    StripeImportReport report;
    report.period_from = from_ymd;
    report.period_to = to_ymd;
    report.found = rows->size();
    const BalanceRates rates = rate_from_charges(*rows);
    if (auto r = insert_rows(*db, *rows, report, rates); !r) return err(std::move(r).error());
    return report;
}

}  // namespace quorvane::stripe
