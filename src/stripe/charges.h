// The Stripe charges import: every charge created in a period is fetched
// (all pages first), then the succeeded ones are written to import_payment
// in one transaction, net of refunds, in their own currency and in yen, and
// customers are linked to their Stripe customer ids by mail address. A
// repeated import brings a stored charge to what the service now answers:
// its amount, yen and raw text follow a refund made since (a charge
// refunded in full leaves the table, as it would never have entered it);
// its date, customer and product stay.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::stripe {

// At most this many pages of 100 charges per import; the same bound holds
// the pages of refunds and disputes, and the one-charge look-ups.
inline constexpr int kChargePageCap = 500;

// What a refund or a lost dispute took back of a charge: its amount in the
// charge's currency, and the yen its own balance transaction withdrew, where
// that was settled in yen.
struct Withdrawal {
    std::string id;
    std::string charge_id;
    int64_t amount = 0;
    std::optional<int64_t> yen;
    bool operator==(const Withdrawal&) const = default;
};

// One charge as the service sent it.
struct ChargeRow {
    std::string id;
    std::string date;      // UTC day of `created`, "%Y-%m-%d"
    std::string currency;  // lower-case ISO 4217
    std::string status;
    std::string raw;       // the whole charge, compact, keys sorted
    std::optional<std::string> email;
    std::optional<std::string> customer_id;
    std::optional<std::string> description;
    int64_t amount = 0;
    int64_t amount_refunded = 0;
    int64_t net = 0;
    // The charge's own balance transaction, when expanded: the currency the
    // money was settled in and the rate the service converted it at (units
    // of that currency per unit of the charge's currency), when it did.
    std::string balance_currency;
    std::optional<double> exchange_rate;
    // What that balance transaction received, when it was in yen.
    std::optional<int64_t> settled_yen;
    // Whether the charge was disputed, and the disputes it lost: their
    // amounts are taken from `net` as refunds are.
    bool disputed = false;
    std::vector<Withdrawal> lost;
    // The charge's refunds the import read (each with its own yen where the
    // service settled it in yen): a foreign charge's yen is what it brought
    // less what they took back.
    std::vector<Withdrawal> refunds;
    // Met through a refund or a dispute, outside the pulled period: it
    // brings a stored charge up to date and is never added.
    bool only_stored = false;
};

// A refund or a dispute as the service lists it, with its charge when the
// list expanded it.
struct ChargeChange {
    std::string id;
    Withdrawal taken;
    std::string status;
    int64_t created = 0;
    std::optional<ChargeRow> charge;
};

// A refund object: what it took, and counts (`status` neither "failed" nor
// "canceled"). A dispute object: its amount, and, for its yen, what its
// balance transactions of the dispute category withdrew.
ChargeChange parse_refund(const nlohmann::json& refund);
ChargeChange parse_dispute(const nlohmann::json& dispute);
bool refund_counts(const ChargeChange& refund);
// Won, lost or closed after a warning: no more changes come of it.
bool dispute_settled(const ChargeChange& dispute);

// The newly inserted rows of one currency: their net in its smallest units,
// how many of those make one unit (so that the page writes 49.00 USD, not
// 4,900), and their yen while every one of them has a yen amount. Sent as
// [currency, net, per_unit, yen or null].
struct CurrencySum {
    std::string currency;
    int64_t net = 0;
    int64_t per_unit = 1;
    std::optional<int64_t> yen;
    bool operator==(const CurrencySum&) const = default;
};

struct StripeImportReport {
    std::string source = "stripe";
    std::string period_from;
    std::string period_to;
    uint64_t found = 0;
    uint64_t inserted = 0;
    uint64_t skipped_existing = 0;
    uint64_t skipped_error = 0;
    uint64_t refunds_netted = 0;
    uint64_t refunds_lowered = 0;  // stored before, its amount lowered by a refund since
    uint64_t links_failed = 0;     // customer links the database refused (their reasons in errors)
    std::vector<CurrencySum> currencies;         // in the order first met
    std::vector<nlohmann::ordered_json> sample;  // first five inserted, with their yen; keys sorted
    std::vector<std::string> errors;
};

void to_json(nlohmann::ordered_json& j, const StripeImportReport& r);

ChargeRow parse_charge(const nlohmann::json& charge);

// A list page: its charges in order and whether more follow.
std::pair<std::vector<ChargeRow>, bool> parse_charges_page(const nlohmann::json& page);

// Every charge created from `from` to `to` (unix seconds, both included),
// page after page. Error: the request's text, or the page-cap text.
Result<std::vector<ChargeRow>, AppError> fetch_charges_range(std::string_view key, int64_t from, int64_t to);

// Yen per unit of a foreign balance currency, by that currency, learnt
// from yen charges the service settled in it; empty when there are none.
using BalanceRates = std::map<std::string, double, std::less<>>;
BalanceRates rate_from_charges(const std::vector<ChargeRow>& rows);

// Smallest units per unit of a currency: 1 for the zero-decimal currencies
// (yen, won, …), 1000 for the three-decimal ones, else 100.
int64_t minor_units_per_unit(std::string_view currency);

// The yen amount of `net` smallest units at `rate` yen per unit (of
// `per_unit` smallest units), halves away from zero; nothing when that lies
// beyond the plausible bound.
std::optional<int64_t> to_yen(int64_t net, double rate, int64_t per_unit = 100);

// The yen amount and rate of a succeeded charge: a yen charge is itself; a
// foreign charge the service settled in yen is converted at the rate of its
// own balance transaction; another foreign charge at the rate learnt for its
// own currency. Nothing while no rate is known.
struct YenAmount {
    std::optional<int64_t> amount_jpy;
    std::optional<double> fx_rate;
};
YenAmount yen_amount(const ChargeRow& row, const BalanceRates& rates);

// Writes the succeeded charges and fills the report; one transaction, into
// which the customer links also go. A succeeded charge whose amount, refund
// or net lies beyond the plausible bound is not written: it counts in
// `skipped_error` with its reason in `errors`, as does a charge whose write
// the database refuses; a refused customer link is listed in `errors`. A
// failure that ends the transaction itself (a full disk) ends the import:
// nothing of it stays.
Result<void, AppError> insert_rows(Db& db, const std::vector<ChargeRow>& rows, StripeImportReport& report,
                                   const BalanceRates& rates);

// Gives customers without an outside id the Stripe customer id of a charge
// paid with their mail address; answers the customer rows changed. Each
// link the database refuses adds its reason to `errors`; the others go on.
int64_t fill_customer_ext_ids(Db& db, const std::vector<ChargeRow>& rows, std::vector<std::string>& errors);

// Gives each charge the refunds and lost disputes listed for it and lowers
// its net by the disputes; a charge of a change that is not among `rows`
// (created before the period) joins them, marked only_stored.
void apply_changes(std::vector<ChargeRow>& rows, const std::vector<ChargeChange>& refunds,
                   const std::vector<ChargeChange>& disputes);

// The stripe_fetch command: the charges of the days from_ymd to to_ymd, and
// every refund and dispute made since the last pull (or since the first day
// of the period, or since the oldest stored charge, whichever is earliest),
// applied to the stored charge they belong to whatever its day.
Result<StripeImportReport, AppError> stripe_fetch(const AppState& state, const std::string& from_ymd,
                                                  const std::string& to_ymd);

}  // namespace quorvane::stripe
