// Times one advisor turn (sanbo_send with the full context) through the
// command surface on a large business, against a relay on 127.0.0.1 that
// answers at once, beside the same reads as plain SQL in the sqlite3 shell
// on the same file, and prints both medians, their ratio and the context's
// size; then the context-sources overview (torikomi_ichiran_status) on the
// same file beside its own reads in the shell.
//
//   quorvane_bench_sanbo [--runs N] [--db PATH] [--keep]
//
// Without --db the database is made in a fresh temporary folder (10,000
// customers, 100,000 purchase lines, 50,000 payments of which a quarter on a
// retired source, 500 products, 400 open same-name pairs, 730 stored reports
// of about 150 KB: 366 transition copies of two fiscal years, 182 PL, 182
// BS) and removed afterwards (kept with --keep).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "app/schema_steps.h"
#include "base/db.h"
#include "bench_kit.h"

using namespace quorvane;

namespace {

// The turn's reads as the shell runs them: the builders' aggregates, the
// newest trial balances and the newest transition copy of each fiscal year.
constexpr const char* kPlainReads = R"SQL(
SELECT COUNT(*) FROM customer;
SELECT COUNT(*), COALESCE(SUM(amount_incl),0) FROM customer_purchase;
SELECT c.name, SUM(cm.amount_incl) AS total, COUNT(*) FROM customer_purchase cm JOIN customer c ON cm.customer_id = c.id GROUP BY c.id ORDER BY total DESC LIMIT 5;
SELECT p.name, SUM(cm.amount_incl) AS total, COUNT(*), COUNT(DISTINCT cm.customer_id) FROM customer_purchase cm LEFT JOIN product p ON cm.product_id = p.id GROUP BY p.name ORDER BY total DESC;
SELECT COALESCE(inflow_source,'-'), COUNT(*) FROM customer GROUP BY inflow_source ORDER BY 2 DESC;
SELECT COALESCE(c.inflow_source,'-'), COUNT(DISTINCT c.id), COUNT(cm.id), COALESCE(SUM(cm.amount_incl),0) AS sales FROM customer c LEFT JOIN customer_purchase cm ON cm.customer_id = c.id GROUP BY c.inflow_source ORDER BY sales DESC;
SELECT inflow, top_layer, COUNT(*) FROM ( SELECT COALESCE(c.inflow_source,'-') AS inflow, MAX(CASE p.layer WHEN 'back' THEN 3 WHEN 'middle' THEN 2 WHEN 'front' THEN 1 ELSE 0 END) AS top_layer FROM customer c LEFT JOIN customer_purchase cm ON cm.customer_id = c.id LEFT JOIN product p ON cm.product_id = p.id GROUP BY c.id ) GROUP BY inflow, top_layer;
SELECT COALESCE(type,'-'), COUNT(*) FROM customer GROUP BY type;
SELECT COALESCE(strength_slot,'-'), COUNT(*) FROM customer GROUP BY strength_slot;
SELECT substr(first_dt,1,7) AS ym, COUNT(*) FROM ( SELECT customer_id, MIN(transacted_at) AS first_dt FROM customer_purchase GROUP BY customer_id ) GROUP BY ym ORDER BY ym;
SELECT MIN(transacted_at), MAX(transacted_at) FROM customer_purchase;
SELECT SUM(CASE WHEN cnt = 1 THEN 1 ELSE 0 END), SUM(CASE WHEN cnt >= 2 THEN 1 ELSE 0 END) FROM (SELECT customer_id, COUNT(*) AS cnt FROM customer_purchase GROUP BY customer_id);
SELECT COALESCE(layer,'-'), COUNT(*) FROM customer GROUP BY layer;
SELECT COALESCE(rhombix_position,'-'), COUNT(*) FROM customer GROUP BY rhombix_position;
SELECT name, price, ppm_quadrant, layer FROM product ORDER BY price DESC;
SELECT source, COALESCE(SUM(amount),0), COUNT(*) FROM import_payment WHERE amount IS NOT NULL AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\' GROUP BY source ORDER BY 2 DESC;
SELECT source, substr(txn_date,1,7) AS ym, SUM(amount) FROM import_payment WHERE txn_date IS NOT NULL AND amount IS NOT NULL AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\' GROUP BY source, ym ORDER BY ym DESC, source LIMIT 30;
SELECT COUNT(DISTINCT lower(trim(email))) FROM customer WHERE email IS NOT NULL AND trim(email)<>'';
SELECT COUNT(DISTINCT lower(trim(customer_ref))) FROM import_payment WHERE customer_ref IS NOT NULL AND trim(customer_ref)<>'' AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT a.name, a.email, b.email FROM customer_merge_candidate c JOIN customer a ON a.id = c.left_id JOIN customer b ON b.id = c.right_id WHERE c.state='open' ORDER BY c.id LIMIT 5;
SELECT COALESCE(product_ref,'-'), COUNT(*), COALESCE(SUM(amount),0), MIN(txn_date), MAX(txn_date) FROM import_payment WHERE amount IS NOT NULL AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\' GROUP BY product_ref ORDER BY 3 DESC LIMIT 15;
SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE customer_ref IS NOT NULL AND customer_ref<>'' AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT MIN(txn_date), MAX(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT json_valid(raw) FROM import_accounting WHERE row_type='trial_balance_pl' ORDER BY id DESC LIMIT 1;
SELECT json_valid(raw) FROM import_accounting WHERE row_type='trial_balance_bs' ORDER BY id DESC LIMIT 1;
SELECT length(raw) FROM (SELECT raw, ROW_NUMBER() OVER (PARTITION BY CASE WHEN json_type(raw,'$.fiscal_year')='integer' THEN json_extract(raw,'$.fiscal_year') ELSE 0 END ORDER BY id DESC) AS rn FROM import_accounting WHERE row_type='transition_pl' AND json_valid(raw)) WHERE rn = 1;
)SQL";

// The context-sources overview's reads as the shell runs them: the counts,
// the two payment sources, the consistency block's counts, the newest PL
// and BS copy, the newest transition copy of each fiscal year, the link's
// sync log, the stance, the targets and the records index state.
constexpr const char* kTorikomiPlainReads = R"SQL(
SELECT COUNT(*) FROM customer;
SELECT COUNT(*) FROM customer_month;
SELECT COUNT(*) FROM product;
SELECT COUNT(*) FROM atmark;
SELECT COUNT(*) FROM import_marketing;
SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE source='stripe';
SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE source='utage_kessai';
SELECT COUNT(*) FROM import_payment;
SELECT json_valid(raw) FROM import_accounting WHERE row_type='trial_balance_pl' AND source='moneyforward' ORDER BY id DESC LIMIT 1;
SELECT json_valid(raw) FROM import_accounting WHERE row_type='trial_balance_bs' AND source='moneyforward' ORDER BY id DESC LIMIT 1;
SELECT length(raw) FROM (SELECT raw, ROW_NUMBER() OVER (PARTITION BY CASE WHEN json_type(raw,'$.fiscal_year')='integer' THEN json_extract(raw,'$.fiscal_year') ELSE 0 END ORDER BY id DESC) AS rn FROM import_accounting WHERE row_type='transition_pl' AND source='moneyforward' AND json_valid(raw)) WHERE rn = 1;
SELECT ran_at FROM mf_sync_log ORDER BY id DESC LIMIT 1;
SELECT content, decided_at FROM axis WHERE axis_type = 'talvo' ORDER BY decided_at DESC, id DESC LIMIT 1;
SELECT content, decided_at FROM axis WHERE axis_type = 'rhombix' ORDER BY decided_at DESC, id DESC LIMIT 1;
SELECT content, decided_at FROM axis WHERE axis_type = 'setup' ORDER BY decided_at DESC, id DESC LIMIT 1;
SELECT indexed_at, doc_count, chunk_count FROM kiroku_index_state WHERE id = 1;
SELECT COUNT(*) FROM customer WHERE email IS NOT NULL AND email<>'';
SELECT COUNT(*) FROM customer WHERE layer IS NOT NULL AND layer<>'';
SELECT COUNT(*) FROM customer WHERE type IS NOT NULL AND type<>'';
SELECT COUNT(*) FROM customer WHERE rhombix_position IS NOT NULL AND rhombix_position<>'';
SELECT COUNT(*) FROM customer WHERE strength_slot IS NOT NULL AND strength_slot<>'';
SELECT COUNT(*) FROM customer WHERE inflow_source IS NOT NULL AND inflow_source<>'';
SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE customer_ref IS NOT NULL AND customer_ref<>'' AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE (customer_ref IS NULL OR customer_ref='') AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT MAX(txn_date) FROM import_payment WHERE txn_date IS NOT NULL AND txn_date<>'' AND source NOT LIKE '%\_deprecated\_%' ESCAPE '\';
SELECT COUNT(*), COALESCE(SUM(amount_incl),0) FROM customer_purchase;
SELECT MIN(transacted_at) FROM customer_purchase;
SELECT MAX(transacted_at) FROM customer_purchase;
)SQL";

// Taken from the steady clock, so a change of the wall clock during a run can't distort it. The
// result keeps its fraction: 1,500 ms comes back as 1.5.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A report of about 150 KB: the named rows and enough filler accounts.
std::string report(const char* kind, int fiscal_year, int copy) {
    // All rows share one array: the six named ones go in first, so they are present however many
    // fillers follow.
    nlohmann::json rows = nlohmann::json::array();
    // Each row gets 13 values, one for each entry in columns below. Adding copy makes the cells
    // differ from one stored report to the next: base 1,000,000 with copy 2 runs from 1,000,002 to
    // 1,012,002.
    auto cells = [&](long base) {
        nlohmann::json v = nlohmann::json::array();
        for (int m = 0; m < 13; ++m) v.push_back(base + m * 1000 + copy);
        return v;
    };
    // These rows use a base far above the fillers' 1000 + i, so their first cell is about a
    // thousand times that of the first filler.
    for (const char* name : {"売上高合計", "売上総利益", "売上原価", "販売費及び一般管理費", "経常利益", "現金及び預金合計"})
        rows.push_back({{"name", name}, {"type", "financial_statement_item"}, {"values", cells(1000000)}});
    // The running size starts from the serialized named rows and then grows by each filler's own
    // length. Serializing the whole array again on each pass would make the cost grow with the
    // square of the row count.
    size_t bytes = rows.dump().size();
    for (int i = 0; bytes < 150000; ++i) {
        nlohmann::json row = {{"name", "科目" + std::to_string(i)}, {"type", "account"}, {"values", cells(1000 + i)}};
        // The extra 1 is the comma that joins this row to the one before it. The length is taken
        // before the row is moved into the array, since the moved-from object no longer holds it.
        bytes += row.dump().size() + 1;
        rows.push_back(std::move(row));
    }
    // Twelve month labels and a total make 13 columns, the same number as the cells. Change one
    // count and the other has to follow.
    nlohmann::json columns = nlohmann::json::array();
    for (int m = 1; m <= 12; ++m) columns.push_back(std::to_string(m));
    columns.push_back("合計");
    // The year runs from April to March, so 2024 gives 2024-04-01 to 2025-03-31. fiscal_year is
    // stored as a JSON integer because the plain reads group transition copies by it only when
    // json_type says 'integer'; as a string, the copies of both years would fall into the one
    // group 0.
    nlohmann::json body = {{"report_type", kind}, {"start_date", std::to_string(fiscal_year) + "-04-01"},
                           {"end_date", std::to_string(fiscal_year + 1) + "-03-31"}, {"fiscal_year", fiscal_year},
                           {"columns", columns}, {"rows", rows}};
    // The 150,000 bytes counted above cover the rows alone; the dates, columns and keys around
    // them come on top.
    return body.dump();
}

// Fills a new database in two transactions: the SQL script makes the small rows, then a loop
// stores the reports, which have to be built in C++. It returns false at the first failure, and
// main then stops before measuring. It is meant for tables that are still empty, because the
// script's links between rows count on ids that start at 1.
bool fill(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) return false;
    // Every value comes from the row number i, so each fill gives the same rows. Names repeat
    // after 9,600, so customers 1 and 9601 are both 顧客1, and the candidate pairs (i, 9600 + i)
    // join exactly those. As 7919 shares no factor with 10,000, the 100,000 lines spread evenly,
    // ten to a customer. Dates cover 730 days, from 2024-04-01 to 2026-03-31. In the payment
    // source the test for i % 4 must precede the one for i % 2, or rows such as i = 4 would become
    // 'stripe' and none would be retired.
    const char* script = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 500)
INSERT INTO product (source, name, price, layer, ppm_quadrant) SELECT 'bench', '商品' || i, 1000 * i,
  CASE i % 4 WHEN 0 THEN 'front' WHEN 1 THEN 'middle' WHEN 2 THEN 'back' ELSE NULL END, 'star' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 10000)
INSERT INTO customer (source, name, email, inflow_source, layer, type) SELECT 'bench', '顧客' || (i % 9600), 'c' || i || '@example.jp',
  CASE i % 5 WHEN 0 THEN '広告' WHEN 1 THEN '紹介' WHEN 2 THEN NULL ELSE 'LINE' END, CASE i % 3 WHEN 0 THEN 'A' ELSE NULL END, NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000)
INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, product_id, txn_id) SELECT 'bench', 1 + (i * 7919) % 10000,
  date('2024-04-01', '+' || (i % 730) || ' days'), 1000 + (i % 97) * 500, 1 + i % 500, 'cm' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 50000)
INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref) SELECT
  CASE WHEN i % 4 = 0 THEN 'utage_kessai_deprecated_daily' WHEN i % 2 = 0 THEN 'stripe' ELSE 'utage_kessai' END, 'p' || i,
  date('2024-04-01', '+' || (i % 730) || ' days'), CASE WHEN i % 10 = 0 THEN NULL ELSE 'c' || (i % 10000) || '@example.jp' END,
  1000 + (i % 53) * 700, '商品' || (i % 40) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 400)
INSERT INTO customer_merge_candidate (left_id, right_id, reason) SELECT i, 9600 + i, 'same_name' FROM n;
COMMIT;
)SQL";
    if (!db->exec(script)) return false;
    // One transaction around all the reports spares SQLite a separate commit for each of the 730
    // large inserts.
    auto tx = Tx::begin(*db);
    if (!tx) return false;
    // Copies 0 to 182 belong to 2024 and 183 to 365 to 2025, 183 for each year. A read of the
    // newest copy per year therefore has to pick two rows, copies 182 and 365, out of 366.
    for (int i = 0; i < 366; ++i)
        if (!db->run("INSERT INTO import_accounting (source, row_type, raw) VALUES ('moneyforward', 'transition_pl', ?1)",
                     report("transition", i < 183 ? 2024 : 2025, i)))
            return false;
    // PL and BS rows alternate, so the newest of each kind, copy 181, sits at the very end of the
    // table.
    for (int i = 0; i < 182; ++i) {
        if (!db->run("INSERT INTO import_accounting (source, row_type, raw) VALUES ('moneyforward', 'trial_balance_pl', ?1)",
                     report("pl", 2025, i)))
            return false;
        if (!db->run("INSERT INTO import_accounting (source, row_type, raw) VALUES ('moneyforward', 'trial_balance_bs', ?1)",
                     report("bs", 2025, i)))
            return false;
    }
    // Until this commit succeeds the reports aren't stored, so its result decides whether the fill
    // counts as done.
    return tx->commit().ok();
}

}  // namespace

int main(int argc, char** argv) {
    // Called ahead of the first open_app_db and the first dispatch, so the schema steps are
    // installed before either touches the database.
    quorvane::install_schema_steps();
    int runs = 5;
    std::string given;
    bool keep = false;
    // An option that takes a value is accepted only when another argument follows it; a trailing
    // --runs or --db ends in the usage message, as does an unknown word. The run count is raised
    // to at least 1, so --runs 0 or --runs abc still measures once and the medians have a value to
    // work on.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep") keep = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--db" && i + 1 < argc) given = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--db PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }
    auto where = bench::bench_db(given);
    if (!where) return 1;
    // The persona and AI-tool folders both commands look at: an empty
    // configuration of the bench's own, not the machine user's.
    std::string home_tmpl = (std::filesystem::temp_directory_path() / "quorvane-bench-home-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the string's own buffer, so home_tmpl holds
    // the real folder only after this call.
    if (!mkdtemp(home_tmpl.data())) {
        std::fprintf(stderr, "could not make a temporary HOME\n");
        return 1;
    }
    const std::filesystem::path home = home_tmpl;
    // The last argument 1 replaces values already set. Both variables have to change before the
    // first dispatch, or a command could still look in the user's own folders.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    AppState state{where->path};
    // Only a database that didn't exist before is filled; one that was already there is measured
    // with the rows it has.
    if (!where->existing) {
        std::printf("filling %s …\n", where->path.c_str());
        if (!fill(state)) {
            std::fprintf(stderr, "could not fill the database\n");
            return 1;
        }
    }

    httplib::Server relay;
    // Written by the server's threads under mu. The main thread reads it only once the server has
    // been joined, so that read needs no lock.
    size_t query_bytes = 0;
    std::mutex mu;
    relay.Post(R"(/dify/[0-9a-f]{8}/v1/chat-messages)", [&](const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, a malformed body parses to a discarded value instead of
        // throwing. That value is no object, so the check below skips it and the last size stays.
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::lock_guard<std::mutex> lock(mu);
        // The size counts UTF-8 bytes, not characters, and each request overwrites the one before,
        // so the figure printed at the end is that of the last turn.
        if (body.is_object() && body["query"].is_string()) query_bytes = body["query"].get<std::string>().size();
        res.set_content(R"({"answer":"ok","conversation_id":"c","message_id":"m"})", "application/json");
    });
    // The system picks a free port. Binding here, not in the thread, makes the number known at
    // once for the relay URL below.
    int port = relay.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
    std::thread serving([&] { relay.listen_after_bind(); });
    // Has to be set before the first sanbo_send, which is to reach the local relay.
    setenv("QUORVANE_RELAY_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

    std::vector<double> turns, plains;
    // One failure doesn't end the bench: the remaining runs and the printout still happen, and
    // only the exit code shows it.
    bool all_ok = true;
    // Each turn is followed directly by its plain reads, so a machine that slows down over time
    // affects both medians alike.
    for (int r = 0; r < runs; ++r) {
        // The answer may arrive on another thread after dispatch has returned, so the turn waits
        // on a promise. A promise can be set only once, hence a new one per run; the callback
        // holds it by reference, and the wait below keeps it alive until then.
        std::promise<Answer> answered;
        auto t0 = std::chrono::steady_clock::now();
        dispatch("sanbo_send", {{"message", "今月の集客はどうですか"}}, &state, nullptr,
                 [&](const Answer& a) { answered.set_value(a); });
        Answer a = answered.get_future().get();
        // The clock is read before a.ok is checked, so printing an error isn't part of the
        // measured time.
        turns.push_back(seconds_since(t0));
        if (!a.ok) {
            std::fprintf(stderr, "sanbo_send failed: %s\n", a.value.dump().c_str());
            all_ok = false;
        }
        bool ok = true;
        plains.push_back(bench::time_sqlite_shell(where->path, kPlainReads, ok));
        all_ok = all_ok && ok;
    }
    // Stopping makes listen_after_bind return. Without it the join would wait forever, and without
    // the join the thread's destructor would end the program.
    relay.stop();
    serving.join();

    std::vector<double> overviews, overview_plains;
    for (int r = 0; r < runs; ++r) {
        // Starts as false so that a run whose callback never came counts as failed. No promise is
        // used here: the time is taken as soon as dispatch returns, which relies on this command
        // answering within the call.
        bool ok = false;
        auto t0 = std::chrono::steady_clock::now();
        // The callback also serializes the answer and drops the text, so the cost of producing the
        // JSON is part of the measured time.
        dispatch("torikomi_ichiran_status", nlohmann::json::object(), &state, nullptr, [&](const Answer& a) {
            ok = a.ok;
            if (!ok) std::fprintf(stderr, "torikomi_ichiran_status failed: %s\n", a.value.dump().c_str());
            (void)a.value.dump();
        });
        overviews.push_back(seconds_since(t0));
        // Merged before the shell call below reuses ok for its own result, which could otherwise
        // hide a failed command.
        all_ok = all_ok && ok;
        overview_plains.push_back(bench::time_sqlite_shell(where->path, kTorikomiPlainReads, ok));
        all_ok = all_ok && ok;
    }

    const double turn = bench::median(turns), plain = bench::median(plains);
    std::printf("sanbo_send (full context)   median %.3f s over %d runs\n", turn, runs);
    std::printf("plain SQL (sqlite3 shell)   median %.3f s\n", plain);
    // A turn of 0.30 s against 0.20 s prints 1.50 and "ok"; 0.50 s against 0.20 s prints 2.50 and
    // "over". Missing the target is only printed and leaves the exit code alone.
    std::printf("ratio                       %.2f  (target ≤ 2.00: %s)\n", turn / plain, turn <= 2 * plain ? "ok" : "over");
    // Stays 0 if no request with a text query reached the relay.
    std::printf("context sent                %zu bytes\n", query_bytes);
    const double overview = bench::median(overviews), overview_plain = bench::median(overview_plains);
    std::printf("torikomi_ichiran_status     median %.3f s over %d runs\n", overview, runs);
    std::printf("its reads as plain SQL      median %.3f s\n", overview_plain);
    std::printf("ratio                       %.2f  (target ≤ 2.00: %s)\n", overview / overview_plain,
                overview <= 2 * overview_plain ? "ok" : "over");
    // keep concerns the database alone; the temporary home is removed in either case.
    bench::bench_db_done(*where, keep);
    // With an error code passed in, a failed removal doesn't throw, and the exit code still speaks
    // only for the measurements.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return all_ok ? 0 : 1;
}
