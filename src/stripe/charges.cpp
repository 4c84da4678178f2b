#include "stripe/charges.h"

#include <algorithm>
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

// A stored charge follows what the service answers now (a refund or a lost
// dispute since lowers its amount and yen, to 0 at the least); its date,
// customer and product stay. Only a known yen amount or rate replaces what it
// holds.
constexpr std::string_view kRefreshStored =
    "UPDATE import_payment SET amount = ?2, raw = ?3, currency = ?4, amount_jpy = COALESCE(?5, amount_jpy), "
    "fx_rate = COALESCE(?6, fx_rate), amount_original = ?7 WHERE source='stripe' AND COALESCE(txn_id,'')=?1";

// A charge refunded in full is kept at 0: the UTAGE sale that records the
// same payment still finds it by its original amount, and counts once as it.
constexpr std::string_view kInsertCharge =
    "INSERT INTO import_payment (source, genre, imported_at, txn_id, txn_date, customer_ref, amount, product_ref, "
    "raw, currency, amount_jpy, fx_rate, amount_original) VALUES ('stripe','money', datetime('now'), ?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Since when the service is asked for refunds and disputes: the moment the
// last pull began asking, and the creation of the oldest dispute still open
// then (its end changes the charge later).
constexpr std::string_view kReadMark = "SELECT value FROM app_meta WHERE key = ?1";
constexpr std::string_view kWriteMark = "INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)";
constexpr std::string_view kDropMark = "DELETE FROM app_meta WHERE key = ?1";
constexpr const char* kChangesSeenKey = "stripe_changes_seen_at";
constexpr const char* kOpenDisputeKey = "stripe_open_dispute_since";
constexpr std::string_view kOldestStored =
    "SELECT MIN(txn_date) FROM import_payment WHERE source='stripe' AND txn_date IS NOT NULL AND txn_date <> ''";

constexpr std::string_view kLinkCustomer =
    "UPDATE customer SET ext_source = 'stripe', ext_id = ?1 WHERE (ext_id IS NULL OR ext_id = '') AND email IS NOT "
    "NULL AND LOWER(TRIM(email)) = LOWER(TRIM(?2)) AND NOT EXISTS (SELECT 1 FROM customer x WHERE "
    "x.ext_source='stripe' AND x.ext_id = ?1)";

// The customers the link above would name: more than one (a mail address
// two customers share) would break the one-customer-per-id key, and the
// link is not tried.
constexpr std::string_view kLinkTargets =
    "SELECT name FROM customer WHERE (ext_id IS NULL OR ext_id = '') AND email IS NOT NULL AND LOWER(TRIM(email)) = "
    "LOWER(TRIM(?2)) AND NOT EXISTS (SELECT 1 FROM customer x WHERE x.ext_source='stripe' AND x.ext_id = ?1) "
    "ORDER BY id LIMIT ?3";
constexpr int64_t kNamedSharers = 5;

constexpr const char* kPageCapText = "ページが 500 を超えました。期間を狭めて取り直してください。";
constexpr const char* kLookupCapText =
    "返金や異議申し立てのあった決済が多すぎて、1 回では問い合わせきれません（500 件まで）。期間を狭めて取り直してください。";
constexpr size_t kSampleSize = 5;

int64_t member_i64(const json& obj, const char* name) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(name);
    if (it == obj.end()) return 0;
    return json_i64(*it).value_or(0);
}

// A balance transaction's `amount` in yen, turned by `sign` (a withdrawal
// is negative); nothing unless it is a plausible amount.
std::optional<int64_t> yen_of(const json& bt, int sign) {
    if (!bt.is_object()) return std::nullopt;
    auto it = bt.find("amount");
    if (it == bt.end()) return std::nullopt;
    auto amount = json_i64(*it);
    if (!amount || !amount_plausible(*amount)) return std::nullopt;
    return *amount * sign;
}

int64_t saturating_sub(int64_t a, int64_t b);

// The charge of a refund or a dispute: its id, and the charge itself when
// the list expanded it.
void read_charge_of(const json& obj, ChargeChange& out);

// The net of a charge: its amount less its refunds and the disputes it lost.
void settle_net(ChargeRow& row) {
    int64_t net = saturating_sub(row.amount, row.amount_refunded);
    for (const Withdrawal& w : row.lost) net = saturating_sub(net, w.amount);
    row.net = net;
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

}  // namespace

ChargeRow parse_charge(const json& charge);

namespace {

void read_charge_of(const json& obj, ChargeChange& out) {
    if (!obj.is_object()) return;
    auto charge = obj.find("charge");
    if (charge == obj.end()) return;
    if (charge->is_string()) {
        out.taken.charge_id = charge->get<std::string>();
        return;
    }
    if (!charge->is_object()) return;
    out.charge = parse_charge(*charge);
    out.taken.charge_id = out.charge->id;
}

// What a refund and a dispute have alike: id, amount, state, creation and
// charge.
ChargeChange change_of(const json& obj) {
    ChargeChange out;
    out.id = out.taken.id = json_string(obj, "id").value_or("");
    out.taken.amount = member_i64(obj, "amount");
    out.status = json_string(obj, "status").value_or("");
    out.created = member_i64(obj, "created");
    read_charge_of(obj, out);
    return out;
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
            if (row.balance_currency == "jpy") row.settled_yen = yen_of(*bt, 1);
        }
        auto disputed = charge.find("disputed");
        row.disputed = disputed != charge.end() && disputed->is_boolean() && disputed->get<bool>();
    }
    return row;
}

ChargeChange parse_refund(const json& refund) {
    ChargeChange out = change_of(refund);
    if (refund.is_object()) {
        auto bt = refund.find("balance_transaction");
        // The refund's own balance transaction is negative: money paid out.
        if (bt != refund.end() && bt->is_object() && json_string(*bt, "currency") == "jpy")
            out.taken.yen = yen_of(*bt, -1);
    }
    return out;
}

ChargeChange parse_dispute(const json& dispute) {
    ChargeChange out = change_of(dispute);
    if (!dispute.is_object()) return out;
    auto bts = dispute.find("balance_transactions");
    if (bts == dispute.end() || !bts->is_array()) return out;
    // The withdrawal (and a reinstatement, had it been won): the fee the
    // service adds is no part of the sale.
    std::optional<int64_t> yen;
    for (const auto& bt : *bts) {
        if (json_string(bt, "currency") != "jpy" || json_string(bt, "reporting_category") != "dispute") continue;
        auto taken = yen_of(bt, -1);
        if (!taken) return out;
        yen = yen.value_or(0) + *taken;
    }
    out.taken.yen = yen;
    return out;
}

bool refund_counts(const ChargeChange& refund) { return refund.status != "failed" && refund.status != "canceled"; }

bool dispute_settled(const ChargeChange& dispute) {
    return dispute.status == "won" || dispute.status == "lost" || dispute.status == "warning_closed";
}

void apply_changes(std::vector<ChargeRow>& rows, const std::vector<ChargeChange>& refunds,
                   const std::vector<ChargeChange>& disputes) {
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < rows.size(); ++i) at.emplace(rows[i].id, i);
    auto row_of = [&](const ChargeChange& change) -> ChargeRow* {
        const std::string& id = change.taken.charge_id;
        if (id.empty()) return nullptr;
        if (auto it = at.find(id); it != at.end()) return &rows[it->second];
        if (!change.charge || change.charge->id != id) return nullptr;
        rows.push_back(*change.charge);
        rows.back().only_stored = true;
        at.emplace(id, rows.size() - 1);
        return &rows.back();
    };
    for (const ChargeChange& r : refunds) {
        if (!refund_counts(r)) continue;
        ChargeRow* row = row_of(r);
        if (!row) continue;
        if (std::none_of(row->refunds.begin(), row->refunds.end(), [&](const Withdrawal& w) { return w.id == r.taken.id; }))
            row->refunds.push_back(r.taken);
    }
    for (const ChargeChange& d : disputes) {
        ChargeRow* row = row_of(d);
        if (!row) continue;
        // A listed dispute, whatever its state, is one the charge is known by.
        row->disputed = false;
        if (d.status != "lost") continue;
        if (std::none_of(row->lost.begin(), row->lost.end(), [&](const Withdrawal& w) { return w.id == d.taken.id; }))
            row->lost.push_back(d.taken);
    }
    for (ChargeRow& row : rows) settle_net(row);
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

Result<std::vector<ChargeRow>, AppError> fetch_charges_range(std::string_view key, int64_t from, int64_t to) {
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

namespace {

// The yen a foreign charge settled in yen still holds: what its balance
// transaction received, less what each refund and lost dispute withdrew by
// its own balance transaction (a part the import read no withdrawal for is
// converted at the charge's rate). Nothing when the refunds read are more
// than the charge says it gave back.
std::optional<int64_t> settled_less_withdrawn(const ChargeRow& row, double rate, int64_t per_unit) {
    if (!row.settled_yen) return std::nullopt;
    int64_t yen = *row.settled_yen;
    int64_t read = 0;
    auto take = [&](const Withdrawal& w) {
        auto taken = w.yen ? w.yen : to_yen(w.amount, rate, per_unit);
        if (!taken) return false;
        yen = saturating_sub(yen, *taken);
        return true;
    };
    for (const Withdrawal& w : row.refunds) {
        read = saturating_sub(read, -w.amount);
        if (!take(w)) return std::nullopt;
    }
    if (read > row.amount_refunded) return std::nullopt;
    if (!take(Withdrawal{"", row.id, row.amount_refunded - read, std::nullopt})) return std::nullopt;
    for (const Withdrawal& w : row.lost)
        if (!take(w)) return std::nullopt;
    if (row.net <= 0 || yen < 0) return 0;
    if (!amount_plausible(yen)) return std::nullopt;
    return yen;
}

}  // namespace

YenAmount yen_amount(const ChargeRow& row, const BalanceRates& rates) {
    if (row.currency == "jpy") return {std::max<int64_t>(row.net, 0), 1.0};
    std::optional<double> rate;
    int64_t per_unit = 100;
    if (row.balance_currency == "jpy" && row.exchange_rate) {
        // The service's own rate is per unit of the charge's currency.
        rate = row.exchange_rate;
        per_unit = minor_units_per_unit(row.currency);
        // A rate that makes the charge implausible is no rate for it.
        if (!to_yen(std::max<int64_t>(row.net, 0), *rate, per_unit)) return {};
        if (auto yen = settled_less_withdrawn(row, *rate, per_unit)) return {yen, rate};
    } else if (auto learnt = rates.find(row.currency); learnt != rates.end() && learnt->second > 0) {
        rate = learnt->second;
    }
    if (!rate) return {};
    // A rate that makes the amount implausible is no rate for it.
    auto yen = to_yen(std::max<int64_t>(row.net, 0), *rate, per_unit);
    if (!yen) return {};
    return {yen, rate};
}

Result<void, AppError> insert_rows(Db& db, const std::vector<ChargeRow>& rows, StripeImportReport& report,
                                   const BalanceRates& rates) {
    auto tx = Tx::begin(db);
    if (!tx) return err(sql_text_after("トランザクション開始失敗：", tx.error()));
    for (const auto& row : rows) {
        if (row.status != "succeeded") continue;
        if (row.only_stored && !find_stored(db, row.id)) continue;
        if (auto reason = implausible_reason(row)) {
            ++report.skipped_error;
            report.errors.push_back(std::move(*reason));
            continue;
        }
        const std::optional<Stored> stored = find_stored(db, row.id);
        // Refunded in full (or lost): kept at 0, never below.
        const int64_t left = std::max<int64_t>(row.net, 0);
        Result<void, SqlError> written;
        if (stored) {
            auto [amount_jpy, fx_rate] = yen_amount(row, rates);
            if (!amount_jpy) amount_jpy = left == 0 ? 0 : rescaled_yen(*stored, left);
            written = db.run(kRefreshStored, row.id, left, row.raw, row.currency, amount_jpy, fx_rate, row.amount);
            if (written && left == 0) ++report.refunds_netted;
            else if (written) ++(left < stored->amount ? report.refunds_lowered : report.skipped_existing);
        } else if (left == 0) {
            const auto [amount_jpy, fx_rate] = yen_amount(row, rates);
            written = db.run(kInsertCharge, row.id, row.date, row.email, left, row.description, row.raw,
                             row.currency, amount_jpy.value_or(0), fx_rate, row.amount);
            if (written) ++report.refunds_netted;
        } else {
            const auto [amount_jpy, fx_rate] = yen_amount(row, rates);
            written = db.run(kInsertCharge, row.id, row.date, row.email, row.net, row.description, row.raw,
                             row.currency, amount_jpy, fx_rate, row.amount);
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

namespace {

// The names of the customers the link would reach; one more than are named
// tells that there are more.
Result<std::vector<std::string>, SqlError> link_targets(Db& db, const std::string& id, const std::string& email) {
    auto st = db.prepare(kLinkTargets);
    if (!st) return err(st.error());
    st->bind_all(id, email, kNamedSharers + 1);
    std::vector<std::string> names;
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error());
        if (!*row) return names;
        names.push_back(st->opt_text(0).value_or(""));
    }
}

// A mail address two or more customers share: which ones, and that the
// charges stay without a customer until one of them is changed.
std::string shared_email_line(const std::string& id, std::string_view email, std::vector<std::string> names) {
    const bool more = names.size() > static_cast<size_t>(kNamedSharers);
    if (more) names.resize(kNamedSharers);
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : "、") + name;
    const std::string people = more ? std::to_string(kNamedSharers + 1) + "人以上" : std::to_string(names.size()) + "人";
    const char* until = names.size() == 2 ? "どちらかのメールアドレスを直すまで" : "ひとりを残してメールアドレスを直すまで";
    return id + "（" + std::string(email) + "）：このメールアドレスの顧客が" + people + "います（" + listed +
           (more ? "ほか" : "") + "）。" + until + "、この決済は顧客につながりません";
}

}  // namespace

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
        auto targets = link_targets(db, id, *row.email);
        if (targets && targets->size() > 1) {
            errors.push_back(shared_email_line(id, email, *targets));
            continue;
        }
        auto r = targets ? db.run(kLinkCustomer, id, *row.email) : Result<void, SqlError>(err(targets.error()));
        if (!r) {
            errors.push_back(id + "（" + std::string(email) + "）：顧客につなげませんでした：" + r.error().display());
            if (inside && !db.in_transaction()) break;
            continue;
        }
        changed += db.changes();
    }
    return changed;
}

namespace {

// Refunds or disputes, page after page.
template <class Parse>
Result<std::vector<ChargeChange>, AppError> fetch_changes(std::string_view key, const char* path,
                                                          const FormPairs& query, int cap, Parse parse) {
    auto page = [&](const json& body) {
        std::vector<ChargeChange> changes;
        bool has_more = false;
        if (!body.is_object()) return std::pair{std::move(changes), has_more};
        auto more = body.find("has_more");
        has_more = more != body.end() && more->is_boolean() && more->get<bool>();
        auto data = body.find("data");
        if (data != body.end() && data->is_array())
            for (const auto& item : *data) changes.push_back(parse(item));
        return std::pair{std::move(changes), has_more};
    };
    return fetch_all_pages<ChargeChange>(key, path, query, cap, kPageCapText,
                                         Refusals{std::nullopt, kChargesPermissionText}, page);
}

// A list of a charge's own refunds or disputes is short; this bounds it.
constexpr int kOneChargePageCap = 10;

std::string disputes_unread_text(const std::string& why) {
    return "異議申し立て（Disputes）が読めなかったので、負けた異議申し立ての分は売上から引けていません。"
           "Stripe の「制限付きのキー」なら Disputes の「読み取り」を付けてから取り直してください（" + why + "）";
}

// Since when the service is asked for changes.
struct Since {
    int64_t refunds = 0;
    int64_t disputes = 0;
};

Result<std::optional<int64_t>, SqlError> read_mark(Db& db, const char* key) {
    auto v = query_one<std::string>(db, kReadMark, key);
    if (!v) return err(std::move(v).error());
    if (!*v) return std::optional<int64_t>();
    return whole_decimal<int64_t>(**v);
}

// The first pull of this kind looks back to the oldest stored charge: no
// refund of a stored charge can be older.
Result<Since, AppError> changes_since(Db& db, int64_t from) {
    Since since{from, from};
    auto seen = read_mark(db, kChangesSeenKey);
    if (!seen) return err(AppError::sql_text(seen.error()));
    if (*seen) {
        since.refunds = std::min(from, **seen);
    } else {
        auto oldest = query_one<std::string>(db, kOldestStored);
        if (!oldest) return err(AppError::sql_text(oldest.error()));
        if (*oldest)
            if (auto day = ymd_to_unix_start(**oldest)) since.refunds = std::min(from, *day);
    }
    since.disputes = since.refunds;
    auto open = read_mark(db, kOpenDisputeKey);
    if (!open) return err(AppError::sql_text(open.error()));
    if (*open) since.disputes = std::min(since.disputes, **open);
    return since;
}

// Where the next pull begins to ask: at this one's start, and at the oldest
// dispute still open (or, when disputes could not be read, where this one
// began asking for them). One transaction; a failure is a line of the report,
// and the next pull then looks further back.
void remember_changes_seen(Db& db, int64_t started, std::optional<int64_t> open_since, std::vector<std::string>& errors) {
    auto tx = Tx::begin(db);
    if (!tx) {
        errors.push_back("次の取り込みの起点を残せませんでした：" + tx.error().display());
        return;
    }
    Result<void, SqlError> r = db.run(kWriteMark, kChangesSeenKey, std::to_string(started));
    if (r) r = open_since ? db.run(kWriteMark, kOpenDisputeKey, std::to_string(*open_since)) : db.run(kDropMark, kOpenDisputeKey);
    if (r) r = tx->commit();
    if (!r) {
        (void)tx->rollback();
        errors.push_back("次の取り込みの起点を残せませんでした：" + r.error().display());
    }
}

int64_t refunds_read(const ChargeRow& row) {
    int64_t sum = 0;
    for (const Withdrawal& w : row.refunds) sum = saturating_sub(sum, -w.amount);
    return sum;
}

// A foreign charge settled in yen whose refunds were not all among those
// listed (made before the listed time) has them read one charge at a time,
// so that each is converted at its own rate; so has a disputed charge whose
// dispute was not listed. At most kChargePageCap such look-ups.
Result<void, AppError> look_up_missing(std::string_view key, std::vector<ChargeRow>& rows, bool disputes_read,
                                       std::vector<std::string>& errors) {
    int lookups = 0;
    for (ChargeRow& row : rows) {
        if (row.status != "succeeded") continue;
        if (row.currency != "jpy" && row.balance_currency == "jpy" && row.amount_refunded > refunds_read(row)) {
            if (++lookups > kChargePageCap) return err(AppError::plain(kLookupCapText));
            const FormPairs query = {{"limit", "100"}, {"charge", row.id}, {"expand[]", "data.balance_transaction"}};
            auto listed = fetch_changes(key, "/v1/refunds", query, kOneChargePageCap, parse_refund);
            if (!listed) return err(std::move(listed).error());
            row.refunds.clear();
            for (const ChargeChange& r : *listed)
                if (refund_counts(r)) row.refunds.push_back(r.taken);
        }
        if (row.disputed && disputes_read) {
            if (++lookups > kChargePageCap) return err(AppError::plain(kLookupCapText));
            const FormPairs query = {{"limit", "100"}, {"charge", row.id}};
            auto listed = fetch_changes(key, "/v1/disputes", query, kOneChargePageCap, parse_dispute);
            if (!listed) {
                errors.push_back(row.id + "：" + disputes_unread_text(listed.error().display()));
                continue;
            }
            row.lost.clear();
            for (const ChargeChange& d : *listed)
                if (d.status == "lost") row.lost.push_back(d.taken);
            row.disputed = false;
            settle_net(row);
        }
    }
    return {};
}

}  // namespace

Result<StripeImportReport, AppError> stripe_fetch(const AppState& state, const std::string& from_ymd,
                                                  const std::string& to_ymd) {
    auto key = read_key();
    if (!key) return err(AppError::plain(kMissingKeyText));
    auto period = ymd_period(from_ymd, to_ymd);
    if (!period) return err(AppError::plain(std::move(period).error()));

    // Every page is in memory before the database is written.
    const int64_t started = static_cast<int64_t>(std::time(nullptr));
    auto rows = fetch_charges_range(*key, period->from, period->to);
    if (!rows) return err(std::move(rows).error());

    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));

    StripeImportReport report;
    report.period_from = from_ymd;
    report.period_to = to_ymd;
    report.found = rows->size();

    // What changed since the last pull, of charges of any day: refunds by
    // their own creation, disputes since the oldest one still open then.
    auto since = changes_since(*db, period->from);
    if (!since) return err(std::move(since).error());
    const FormPairs refund_query = {{"limit", "100"},
                                    {"created[gte]", std::to_string(since->refunds)},
                                    {"expand[]", "data.balance_transaction"},
                                    {"expand[]", "data.charge"},
                                    {"expand[]", "data.charge.balance_transaction"}};
    auto refunds = fetch_changes(*key, "/v1/refunds", refund_query, kChargePageCap, parse_refund);
    if (!refunds) return err(std::move(refunds).error());
    const FormPairs dispute_query = {{"limit", "100"},
                                     {"created[gte]", std::to_string(since->disputes)},
                                     {"expand[]", "data.charge"},
                                     {"expand[]", "data.charge.balance_transaction"}};
    auto disputes = fetch_changes(*key, "/v1/disputes", dispute_query, kChargePageCap, parse_dispute);
    const bool disputes_read = disputes.ok();
    if (!disputes_read) report.errors.push_back(disputes_unread_text(disputes.error().display()));
    const std::vector<ChargeChange> no_disputes;
    apply_changes(*rows, *refunds, disputes_read ? *disputes : no_disputes);
    // A charge of another day that is not stored is no row of this import.
    std::erase_if(*rows, [&](const ChargeRow& r) { return r.only_stored && !find_stored(*db, r.id); });
    if (auto r = look_up_missing(*key, *rows, disputes_read, report.errors); !r) return err(std::move(r).error());

    const BalanceRates rates = rate_from_charges(*rows);
    if (auto r = insert_rows(*db, *rows, report, rates); !r) return err(std::move(r).error());

    std::optional<int64_t> open_since;
    if (!disputes_read) open_since = since->disputes;
    for (const ChargeChange& d : disputes_read ? *disputes : no_disputes)
        if (!dispute_settled(d)) open_since = std::min(open_since.value_or(d.created), d.created);
    remember_changes_seen(*db, started, open_since, report.errors);
    return report;
}

}  // namespace quorvane::stripe
