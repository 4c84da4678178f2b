/*
 * Gathers counts from the app database, the accounting readers, the persona and AI-tool folders
 * and the kiroku index, and folds them into one JSON object with the parts alive, counts and rows.
 * The table counts and the two payment sums come first, and a failure there ends the call; the
 * readers after them are optional, and a failure leaves their figure at zero or false. The alive
 * flags are set before the rows because several rows take their have value from them. The direct
 * queries share one connection, while the mf readers are given the state or its path.
 */
#include "sanbo/torikomi.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "aidoku/aidoku.h"
#include "base/app_paths.h"
#include "base/db.h"
#include "base/format.h"
#include "base/or_null.h"
#include "base/stored_figures.h"
#include "kiroku/index.h"
#include "mf/metrics.h"
#include "mf/monthly.h"
#include "mf/status.h"
#include "persona/store.h"
#include "sanbo/context.h"
#include "sanbo/seigousei.h"
#include "sanbo/stance.h"
#include "settei/profile.h"

namespace quorvane::sanbo {

namespace {

using nlohmann::json;

constexpr const char* kCountCustomer = "SELECT COUNT(*) FROM customer";
constexpr const char* kCountCustomerMonth = "SELECT COUNT(*) FROM customer_month";
constexpr const char* kCountProduct = "SELECT COUNT(*) FROM product";
constexpr const char* kCountAtmark = "SELECT COUNT(*) FROM atmark";
// Feeds only alive[8]; the figure itself does not appear in counts.
constexpr const char* kCountMarketing = "SELECT COUNT(*) FROM import_marketing";
// Every payment row, retired sources included: the payments source is lit
// by any row, while the consistency block follows live payments only.
constexpr const char* kCountPayment = "SELECT COUNT(*) FROM import_payment";

// How long a look the AI-tool topics take, as the advisor's turn does.
constexpr uint64_t kSessionsPerFolder = 20;
constexpr int64_t kTopicDays = 7;
constexpr uint64_t kTopicCount = 8;

// The two fields are read separately: count is the number of listed documents, block says whether
// the latest body yields a context block.
struct PersonaState {
    int64_t count = 0;
    bool block = false;
};

// Without a persona folder the zero state comes back. The block flag runs the same formatter that
// build_full_context uses, so it follows what the advisor would be given and not the number of
// files. A listing that fails leaves count at 0 and block as it was.
PersonaState read_persona(const std::filesystem::path& config_dir) {
    PersonaState p;
    auto dir = persona::persona_dir(config_dir);
    if (!dir) return p;
    p.block = format_persona_prefix(persona::latest_body(*dir)).has_value();
    auto listed = persona::list(*dir);
    if (listed) p.count = static_cast<int64_t>(listed->size());
    return p;
}

// Here folders counts the readable ones, not the configured ones, and sessions adds up what the
// scan returned for them.
struct AidokuState {
    int64_t folders = 0;
    int64_t sessions = 0;
    bool block = false;
};

AidokuState read_aidoku(const std::filesystem::path& config_dir) {
    AidokuState a;
    const std::vector<aidoku::AidokuFolder> folders = aidoku::load_config(config_dir);
    if (folders.empty()) return a;
    const std::vector<aidoku::AidokuScan> scans = aidoku::scan_folders(folders, kSessionsPerFolder);
    for (const auto& scan : scans) {
        // An unreadable folder adds to neither total: three configured folders with one unreadable
        // give 2. The formatter below still receives every scan, this one included.
        if (!scan.readable) continue;
        ++a.folders;
        a.sessions += static_cast<int64_t>(scan.sessions.size());
    }
    a.block = aidoku::format_aidoku_prefix(scans, kTopicDays, kTopicCount).has_value();
    return a;
}

// The cnt field is finished display text; the plain numbers travel in counts. The status word is
// fixed at each call, so only have and cnt follow the data.
json row(const char* key, const char* status, bool have, std::string cnt) {
    return json{{"cnt", std::move(cnt)}, {"have", have}, {"key", key}, {"status", status}};
}

std::string count_text(int64_t n, const char* unit) { return jp_comma(n) + " " + unit; }

// With no rows the sum is left out altogether. Three rows totalling 500 give "3 件・500 円".
std::string paid_text(int64_t n, int64_t sum) {
    if (n <= 0) return "0 件";
    return jp_comma(n) + " 件・" + jp_comma(sum) + " 円";
}

// Zero reads "0 件" whatever the unit, so an empty customer_month shows that and not "0 行".
std::string filled_text(int64_t n, const char* unit) { return n > 0 ? count_text(n, unit) : "0 件"; }

}  // namespace

Result<json, AppError> read_torikomi_ichiran(const AppState& state,
                                            const std::optional<std::filesystem::path>& config_dir) {
    auto opened = open_app_db(state);
    if (!opened) return err(AppError(std::move(opened).error()));
    Db& db = *opened;

    // The database's own counts: one that fails fails the answer, so that a
    // database that cannot be read never shows as an empty one.
    int64_t customer = 0, customer_month = 0, product = 0, atmark = 0, marketing = 0, payments = 0;
    // Pairs each query with the variable it fills; another counted table needs both a local above
    // and an entry here.
    const std::pair<const char*, int64_t*> tables[] = {
        {kCountCustomer, &customer}, {kCountCustomerMonth, &customer_month}, {kCountProduct, &product},
        {kCountAtmark, &atmark},     {kCountMarketing, &marketing},  {kCountPayment, &payments},
    };
    for (const auto& [sql, into] : tables) {
        auto n = stored_count(db, sql);
        if (!n) return err(std::move(n).error());
        *into = *n;
    }
    // The rows of each source, and their yen.
    auto stripe_paid = payment_figures(db, "stripe", PaymentAmount::yen);
    if (!stripe_paid) return err(std::move(stripe_paid).error());
    // The stored source name is utage_kessai, while the answer uses import_payment_utage in counts
    // and utage_payment in rows.
    auto utage_paid = payment_figures(db, "utage_kessai", PaymentAmount::yen);
    if (!utage_paid) return err(std::move(utage_paid).error());
    const int64_t stripe_n = stripe_paid->rows, stripe_sum = stripe_paid->sum;
    const int64_t utage_n = utage_paid->rows, utage_sum = utage_paid->sum;

    auto metrics_read = mf::read_latest_metrics(state);
    // A failed read becomes no metrics at all, which leaves alive[3] false just as metrics without
    // data do.
    const std::optional<mf::MoneyMetrics> metrics =
        metrics_read ? std::optional<mf::MoneyMetrics>(std::move(metrics_read).value()) : std::nullopt;
    // Supplies only the wording and the last sync time of the mf row; no alive flag depends on it.
    const mf::MfStatus link = mf::build_status(state.db_path);
    // One read serves both the period count and the sales source.
    const mf::MonthlySeries series = mf::read_monthly_series(state);
    // The two lists may differ in length, so counting stops at the shorter one. Two months with
    // sales of 0, 500 and 300 look at 0 and 500 and give 1 period, since zero sales do not count.
    const size_t months = std::min(series.months.size(), series.sales.size());
    const int64_t mf_periods =
        std::count_if(series.sales.begin(), series.sales.begin() + static_cast<std::ptrdiff_t>(months),
                      [](int64_t v) { return v != 0; });
    const bool series_sales = series.has_data && !series.months.empty() &&
                              std::any_of(series.sales.begin(), series.sales.end(), [](int64_t v) { return v != 0; });

    auto stance = read_stance(db, metrics ? metrics->atmark : std::nullopt);
    // An empty talvo counts as not set, the same as a missing one or a stance that could not be
    // read.
    const bool stance_set = stance && stance->talvo && !stance->talvo->empty();
    auto setup = settei::read_setup(db);
    const bool setup_done = setup && setup->done;

    PersonaState persona;
    AidokuState aidoku;
    if (config_dir) {
        persona = read_persona(*config_dir);
        aidoku = read_aidoku(*config_dir);
    }

    int64_t kiroku_docs = 0, kiroku_chunks = 0;
    // Both figures go into counts only; no flag or row uses them.
    if (auto k = kiroku::status(db)) {
        kiroku_docs = k->doc_count;
        kiroku_chunks = k->chunk_count;
    }

    // Builds the block with the context's own formatter and keeps only whether there was one, so
    // the rule for showing it is not restated here.
    const bool consistency = format_seigousei_prefix(db).has_value();

    // Slots 1 to 12 are used by number; slot 0 stays false, so the JSON array has 13 entries and
    // needs no index shift.
    std::array<bool, 13> alive{};
    alive[1] = true;
    alive[2] = true;
    alive[3] = metrics && metrics->has_data;
    alive[4] = series_sales;
    alive[5] = consistency;
    alive[6] = payments > 0;
    alive[7] = stance_set;
    // Works the other way round from its neighbours: it is lit while something is missing.
    // Customers, products, payments and a stance with no marketing rows still light it; it goes
    // dark once all five are there.
    alive[8] = customer == 0 || marketing == 0 || product == 0 || payments == 0 || !stance_set;
    alive[9] = customer > 0;
    alive[10] = setup_done;
    alive[11] = persona.block;
    alive[12] = aidoku.block;

    json counts = {
        {"aidoku_folders", aidoku.folders},
        {"aidoku_sessions", aidoku.sessions},
        {"atmark", atmark},
        {"customer", customer},
        {"customer_month", customer_month},
        {"import_payment_stripe", stripe_n},
        {"import_payment_stripe_sum", stripe_sum},
        {"import_payment_utage", utage_n},
        {"import_payment_utage_sum", utage_sum},
        {"kiroku_chunks", kiroku_chunks},
        {"kiroku_docs", kiroku_docs},
        {"mf_periods", mf_periods},
        {"persona", persona.count},
        {"product", product},
    };

    // Data on hand wins over the link state, so fetched figures are shown even when the link is
    // not connected. The connected wording appears only when there is no data yet.
    std::string mf_text = alive[3]        ? "実データ " + std::to_string(mf_periods) + " 期分"
                          : link.connected ? "連携済み（まだ取ってきていません）"
                                           : "0 期分";
    json mf_row = row("mf", "ok", alive[3], std::move(mf_text));
    mf_row["last_sync_at"] = or_null<json>(link.last_sync_at);

    // The freee row is constant and reads no data. For persona and aidoku, have follows the
    // context block while the text follows the count, so a row can show a number with have false.
    json rows = json::array({
        std::move(mf_row),
        row("freee", "no", false, "─"),
        row("stripe", "ok", stripe_n > 0, paid_text(stripe_n, stripe_sum)),
        row("utage_payment", "ok", utage_n > 0, paid_text(utage_n, utage_sum)),
        row("customer", "ok", customer > 0, filled_text(customer, "件")),
        row("product", "ok", product > 0, filled_text(product, "件")),
        row("customer_month", "ok", customer_month > 0, filled_text(customer_month, "行")),
        row("atmark", "ok", atmark > 0, filled_text(atmark, "ヶ月ぶん")),
        row("persona", "ok", alive[11], persona.count > 0 ? std::to_string(persona.count) + " 本" : "未作成"),
        row("aidoku", "ok", alive[12],
            aidoku.folders > 0 ? jp_comma(aidoku.folders) + " フォルダ・" + jp_comma(aidoku.sessions) + " 相談"
                               : "未接続"),
        row("mokuhyo", "ok", alive[10], alive[10] ? "入力済み" : "未入力"),
        row("stance", "ok", alive[7], alive[7] ? "入力済み" : "未入力"),
    });

    return json{{"alive", alive}, {"counts", std::move(counts)}, {"rows", std::move(rows)}};
}

Result<json, AppError> torikomi_ichiran_status(const AppState& state) {
    // A folder that cannot be found is passed on as none instead of failing the call.
    auto config = app_config_dir();
    return read_torikomi_ichiran(state, config ? std::optional<std::filesystem::path>(*config) : std::nullopt);
}

}  // namespace quorvane::sanbo
