// Times the month's daily sales (uriage_daily) and the label map's bulk
// apply (label_map_apply) through the command surface on a large business,
// beside the same sums as plain SQL run by the sqlite3 shell on the same
// file. Also shows the query plan of the daily sales, whose twin lookup must
// search an index, and checks that each command and its plain SQL agree.
//
//   quorvane_bench_uriage [--customers N] [--payments N] [--runs N] [--db PATH] [--keep]
//
// Without --db the database is made in a fresh temporary folder and removed
// afterwards (kept with --keep). An existing file given with --db is used as
// it is, without adding rows.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/registry.h"
#include "app/schema_steps.h"
#include "base/calendar.h"
#include "base/db.h"
#include "bench_kit.h"

// The benchmark opens or fills one database, then runs each command and its plain SQL by turns on
// that same file and compares the medians of the two. The command goes through dispatch in this
// process, while the plain SQL goes to a separate sqlite3 process started by run_shell. The first
// snapshot of the three label columns, bench_initial, has to exist before the first apply, because
// every later apply run starts by restoring from it. Results are compared as a total for the sales
// and as a hash of the filled columns for the apply. The exit code follows the query plan and the
// agreement of the results; the speed target is only printed.
extern char** environ;

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// The daily sales' own statements, with the month pattern as ?1.
constexpr const char* kDailySql =
    "SELECT p.txn_date, p.source, SUM(p.amount_jpy) FROM import_payment p "
    "WHERE p.amount_jpy IS NOT NULL AND p.txn_date LIKE ?1 AND p.source NOT LIKE '%deprecated%' "
    "AND NOT ( p.source LIKE 'utage%' AND EXISTS ( SELECT 1 FROM import_payment q "
    "WHERE q.source LIKE 'stripe%' AND q.txn_date = p.txn_date AND q.amount = p.amount "
    "AND q.customer_ref IS NOT NULL AND q.customer_ref = p.customer_ref ) ) "
    "GROUP BY p.txn_date, p.source ORDER BY p.txn_date";

// The same sums as plain SQL for the shell: the total of the daily rows and
// the three supplementary figures. @P@ is replaced by the quoted pattern.
constexpr const char* kPlainDaily =
    "SELECT SUM(s) FROM (SELECT p.txn_date, p.source, SUM(p.amount_jpy) AS s FROM import_payment p "
    "WHERE p.amount_jpy IS NOT NULL AND p.txn_date LIKE @P@ AND p.source NOT LIKE '%deprecated%' "
    "AND NOT ( p.source LIKE 'utage%' AND EXISTS ( SELECT 1 FROM import_payment q "
    "WHERE q.source LIKE 'stripe%' AND q.txn_date = p.txn_date AND q.amount = p.amount "
    "AND q.customer_ref IS NOT NULL AND q.customer_ref = p.customer_ref ) ) "
    "GROUP BY p.txn_date, p.source ORDER BY p.txn_date);\n"
    "SELECT MAX(imported_at) FROM import_payment WHERE source NOT LIKE '%deprecated%';\n"
    "SELECT COUNT(*), COALESCE(SUM(amount),0) FROM import_payment WHERE txn_date LIKE @P@ "
    "AND source NOT LIKE '%deprecated%' AND amount_jpy IS NULL;\n"
    "SELECT fx_rate FROM import_payment WHERE txn_date LIKE @P@ AND fx_rate IS NOT NULL AND fx_rate != 1.0 "
    "ORDER BY txn_date DESC LIMIT 1;\n";

// The bulk apply as plain SQL: the two counts, then each NULL column set to
// the first non-NULL map value of the customer's labels in key order.
constexpr const char* kPlainApply =
    "BEGIN IMMEDIATE;\n"
    "SELECT COUNT(*) FROM customer c JOIN customer_reader_label rl ON rl.customer_id = c.id "
    "LEFT JOIN customer_label_map m ON m.label_key = rl.label_key WHERE m.id IS NULL;\n"
    "SELECT COUNT(*) FROM customer c WHERE c.layer IS NOT NULL "
    "AND EXISTS (SELECT 1 FROM customer_reader_label rl WHERE rl.customer_id = c.id);\n"
    "UPDATE customer SET "
    "layer = COALESCE(layer, (SELECT m.layer FROM customer_reader_label rl JOIN customer_label_map m "
    "ON m.label_key = rl.label_key WHERE rl.customer_id = customer.id AND m.layer IS NOT NULL "
    "ORDER BY rl.label_key LIMIT 1)), "
    "type = COALESCE(type, (SELECT m.type FROM customer_reader_label rl JOIN customer_label_map m "
    "ON m.label_key = rl.label_key WHERE rl.customer_id = customer.id AND m.type IS NOT NULL "
    "ORDER BY rl.label_key LIMIT 1)), "
    "strength_slot = COALESCE(strength_slot, (SELECT m.strength_slot FROM customer_reader_label rl "
    "JOIN customer_label_map m ON m.label_key = rl.label_key WHERE rl.customer_id = customer.id "
    "AND m.strength_slot IS NOT NULL ORDER BY rl.label_key LIMIT 1)) "
    "WHERE (layer IS NULL OR type IS NULL OR strength_slot IS NULL) "
    "AND id IN (SELECT customer_id FROM customer_reader_label);\n"
    "SELECT changes();\n"
    "COMMIT;\n";

// The three columns the apply fills, as they were before any run.
constexpr const char* kKeepInitial =
    "CREATE TABLE IF NOT EXISTS bench_initial AS SELECT id, layer, type, strength_slot FROM customer;";
// Rows are matched by id, so a customer with no row in bench_initial keeps its present values.
// Both sides of the apply need this between runs, since they fill only NULL columns and would find
// less to do the second time.
constexpr const char* kRestoreInitial =
    "UPDATE customer SET layer = b.layer, type = b.type, strength_slot = b.strength_slot "
    "FROM bench_initial b WHERE b.id = customer.id;";

// The defaults describe the generated business. With an existing file, customers and payments add
// nothing, and only runs, db and keep have an effect.
struct Options {
    long customers = 50'000;
    long payments = 100'000;
    int runs = 3;
    std::string db;
    bool keep = false;
};

// Every option but --keep takes the next argument as its value. A last option without a value and
// an unknown name both end in the usage text. Numbers go through atol and atoi, which give 0 for
// text that does not start with a number, so "--customers abc" is refused by the final check.
bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--keep") {
            o.keep = true;
            continue;
        }
        if (!v || (a != "--customers" && a != "--payments" && a != "--runs" && a != "--db")) {
            std::fprintf(stderr, "usage: %s [--customers N] [--payments N] [--runs N] [--db PATH] [--keep]\n",
                         argv[0]);
            return false;
        }
        // Steps over the value just read, so that the loop does not take it for an option.
        ++i;
        if (a == "--customers") o.customers = std::atol(v);
        if (a == "--payments") o.payments = std::atol(v);
        // At least one run is kept, because the medians and the answers read after the loops need
        // one.
        if (a == "--runs") o.runs = std::max(1, std::atoi(v));
        if (a == "--db") o.db = v;
    }
    // fill draws a customer with a remainder by the customer count, so zero would be a division by
    // zero. Zero payments is fine: the payment loop simply does not start.
    return o.customers > 0 && o.payments >= 0;
}

// A date of the twelve months from 2025-10 to 2026-09.
std::string bench_date(std::mt19937_64& rng) {
    // k counts months from October 2025: 0 to 2 give months 10 to 12 of 2025, 3 gives January 2026
    // and 11 gives September 2026.
    int64_t k = static_cast<int64_t>(rng() % 12);
    int64_t y = k < 3 ? 2025 : 2026;
    int64_t m = k < 3 ? 10 + k : k - 2;
    int64_t d = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(days_in_month(y, m)));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
    return buf;
}

// Three padded digits make the text order of the keys equal to their number order below 1000: L007
// sorts before L010. The apply picks the first value in key order, so this order decides which
// label wins.
std::string label_key(long n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L%03ld", n);
    return buf;
}

// Customers and payments both take their mail from here, so a payment's customer_ref equals the
// email of the customer it was drawn for.
std::string mail_of(long customer) {
    std::string m = "c";
    m += std::to_string(customer);
    m += "@example.jp";
    return m;
}

// Customers with a few profile columns already filled; 200 label keys of
// which 150 are mapped; about two labels per customer; payments of a year
// from UTAGE and Stripe (a quarter of the UTAGE ones with a Stripe twin,
// some in dollars without a yen amount yet), a CSV list, a hand-kept
// source and a deprecated one.
bool fill(Db& db, const Options& o) {
    // The fixed seed makes the same options give the same draws, so figures of two runs can be
    // compared. One more or one fewer rng() call anywhere below shifts all the data that follows
    // it.
    std::mt19937_64 rng(20260901);
    // One transaction holds all the rows; committing each insert by itself would make a large fill
    // far slower.
    auto tx = Tx::begin(db);
    if (!tx) return false;
    auto add_customer = db.prepare(
        "INSERT INTO customer (source, name, email, layer, type) VALUES ('bench', ?1, ?2, ?3, ?4)");
    auto add_map = db.prepare(
        "INSERT INTO customer_label_map (label_key, label_name, layer, type, strength_slot) VALUES (?1, ?2, ?3, ?4, ?5)");
    // A customer can draw the same key twice. OR IGNORE drops a row that breaks a uniqueness rule
    // instead of ending the fill.
    auto add_label = db.prepare("INSERT OR IGNORE INTO customer_reader_label (customer_id, label_key) VALUES (?1, ?2)");
    auto add_payment = db.prepare(
        "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, currency, amount_jpy, fx_rate, "
        "imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!add_customer || !add_map || !add_label || !add_payment) return false;

    const char* layers[] = {"ベーシック", "リーダー", "アンバサダー", "サポーター", "エスコートコンサルタント"};
    const char* types[] = {"素直", "エセ素直", "頑固"};
    const char* slots[] = {"実行力", "共感力", "分析力"};
    for (long i = 1; i <= o.customers; ++i) {
        std::optional<std::string> layer, type;
        uint64_t r = rng() % 100;
        // Of 100 draws, 0 to 29 give a named layer, 30 to 34 an empty text and the rest leave the
        // layer unset. The empty text is a case of its own: it is not NULL, so COALESCE in the
        // plain apply keeps it and fills nothing.
        if (r < 30) layer = layers[rng() % 5];
        if (r >= 30 && r < 35) layer = "";
        if (rng() % 10 == 0) type = types[rng() % 3];
        (void)add_customer->reset();
        add_customer->bind_all("顧客" + std::to_string(i), mail_of(i), layer, type);
        if (!add_customer->run()) return false;
    }
    // The remainders leave gaps in the map on purpose of coverage: key 0 has all three values, key
    // 15 only a slot, and keys 3 and 7 have none. An apply therefore has to look past a mapped
    // label whose value is NULL to the customer's next label.
    for (long k = 0; k < 150; ++k) {
        std::optional<std::string> layer, type, slot;
        if (k % 4 != 3) layer = layers[k % 5];
        if (k % 2 == 0) type = types[k % 3];
        if (k % 5 == 0) slot = slots[k % 3];
        (void)add_map->reset();
        add_map->bind_all(label_key(k), "ラベル" + std::to_string(k), layer, type, slot);
        if (!add_map->run()) return false;
    }
    // The loop number is used as customer_id, which counts on the inserts above having numbered an
    // empty table from 1 in the same order.
    for (long i = 1; i <= o.customers; ++i) {
        int n = static_cast<int>(rng() % 4);  // 0 to 3 labels
        for (int j = 0; j < n; ++j) {
            (void)add_label->reset();
            // Keys are drawn from L000 to L199 while the map ends at L149, so about a quarter of
            // the labels have no map row and feed the count of unmapped labels.
            add_label->bind_all(static_cast<int64_t>(i), label_key(static_cast<long>(rng() % 200)));
            if (!add_label->run()) return false;
        }
    }

    // Counts the payments and numbers their txn_id, b0, b1 and so on, so no two rows share one.
    long written = 0;
    // Every payment goes through here, twins included, so that written stays in step with the
    // rows. A rate of 1.0 marks the yen rows, which the plain query for the exchange rate passes
    // over.
    auto pay = [&](const std::string& source, const std::string& date, const std::string& ref, int64_t amount,
                   const char* currency, std::optional<int64_t> jpy, double rate) {
        (void)add_payment->reset();
        std::string txn = "b" + std::to_string(written++);
        std::string imported = date + " 12:00:00";
        add_payment->bind_all(source, txn, date, ref, amount, currency, jpy, rate, imported);
        return add_payment->run().ok();
    };
    while (written < o.payments) {
        std::string date = bench_date(rng);
        std::string ref = mail_of(1 + static_cast<long>(rng() % static_cast<uint64_t>(o.customers)));
        // Amounts run from 1,000 to 100,500 in steps of 500.
        int64_t amount = 1000 + static_cast<int64_t>(rng() % 200) * 500;
        uint64_t kind = rng() % 100;
        bool ok = true;
        if (kind < 40) {
            ok = pay("utage_kessai", date, ref, amount, "jpy", amount, 1.0);
            // The twin repeats date, mail and amount, which is what the EXISTS part of the daily
            // sales looks for. For a pair of 5,000 yen the UTAGE row is left out and the Stripe
            // row counted, so the day gains 5,000 and not 10,000. The second look at written keeps
            // the twin from going one past the number asked for.
            if (ok && rng() % 4 == 0 && written < o.payments) ok = pay("stripe", date, ref, amount, "jpy", amount, 1.0);
        } else if (kind < 75) {
            ok = pay("stripe", date, ref, amount, "jpy", amount, 1.0);
        } else if (kind < 80) {
            // Here the amount is in cents, and half the rows get a yen amount. 2,500 cents at
            // 150.0 is 25 × 150 = 3,750 yen; adding 0.5 before the cast rounds to the nearest yen.
            // The other half stay without one and are counted apart from the totals.
            int64_t cents = 1000 + static_cast<int64_t>(rng() % 50000);
            double rate = 140.0 + static_cast<double>(rng() % 200) / 10.0;
            std::optional<int64_t> jpy;
            if (rng() % 2 == 0) jpy = static_cast<int64_t>(static_cast<double>(cents) / 100.0 * rate + 0.5);
            ok = pay("stripe", date, ref, cents, "usd", jpy, rate);
        } else if (kind < 90) {
            ok = pay("csv", date, ref, amount, "jpy", amount, 1.0);
        } else if (kind < 95) {
            ok = pay("manual", date, ref, amount, "jpy", amount, 1.0);
        } else {
            // The name begins with "utage" but also holds "deprecated", so these rows must stay
            // out of every total.
            ok = pay("utage_kessai_deprecated_daily", date, ref, amount, "jpy", amount, 1.0);
        }
        if (!ok) return false;
    }
    return tx->commit().ok();
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using quorvane::bench::median;

// One command through the registry; its answer as the host would send it.
double time_command(const char* name, const nlohmann::json& args, const AppState& state, Answer& answer) {
    // The clock also covers turning the answer into text inside the callback, since a host would
    // pay for that too. The callback writes into the caller's answer, which the caller reads right
    // after this returns, so dispatch has to have called back by then.
    auto t0 = Clock::now();
    dispatch(name, args, &state, nullptr, [&](const Answer& a) {
        answer = a;
        (void)a.value.dump();
    });
    return seconds_since(t0);
}

// Runs an SQL script in the sqlite3 shell on the database; its output, or
// none when the shell could not run it.
std::optional<std::string> run_shell(const std::string& db_path, const std::string& script, double& seconds) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-bench-sql-XXXXXX").string();
    // mkstemp replaces the X's in place and creates the file, so the name is unique and tmpl must
    // be a writable buffer. The descriptor is closed at once because the script is written by name
    // below.
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    close(fd);
    const std::string out_path = tmpl + ".out";
    {
        // The inner block closes the stream, which flushes it, before the shell is started;
        // otherwise the shell could read a script cut short.
        std::ofstream f(tmpl);
        f << script;
    }
    // These actions take effect in the child: its input is the script and its output goes to the
    // second file. Its error output is not redirected, so messages of the shell still reach the
    // terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, tmpl.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With -bail the shell stops at the first failing statement and exits with an error, so a
    // script that broke halfway is not taken for a result.
    char* args[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), const_cast<char*>("-bail"),
                    const_cast<char*>(db_path.c_str()), nullptr};
    // The span covers starting the process, opening the file and running the script, but not
    // reading the output back.
    auto t0 = Clock::now();
    pid_t pid = 0;
    // posix_spawnp looks for sqlite3 along PATH and returns its error number directly instead of
    // setting errno.
    int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Only a started child is waited for. With pid still 0, waitpid would wait for any child in
    // the process group.
    if (rc == 0) waitpid(pid, &status, 0);
    seconds = seconds_since(t0);
    std::ifstream in(out_path);
    std::stringstream text;
    text << in.rdbuf();
    // Both files go before the result is judged, so a failed run leaves none behind.
    std::filesystem::remove(tmpl);
    std::filesystem::remove(out_path);
    // status means something only when the spawn worked, hence the order of the tests. Death by a
    // signal counts as a failure as well.
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text.str();
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// "2026-09" becomes '2026-09%', and an empty month becomes '%', which matches every date that is
// not NULL. The month is placed in the SQL as it stands, so it must hold no quote; main passes two
// fixed values.
std::string plain_daily_script(const std::string& month) {
    std::string script = kPlainDaily;
    const std::string quoted = "'" + month + "%'";
    // The search starts again from the front after each replacement. It ends because the inserted
    // pattern never contains the mark itself.
    for (size_t at; (at = script.find("@P@")) != std::string::npos;) script.replace(at, 3, quoted);
    return script;
}

// A hash of every customer's three filled columns, in id order.
uint64_t filled_hash(Db& db) {
    // NULL is read as a sign of its own, so a column left NULL and one set to an empty text give
    // different hashes. The order by id matters because the hash depends on the order of the rows.
    auto st = db.prepare("SELECT id, COALESCE(layer, '∅'), COALESCE(type, '∅'), COALESCE(strength_slot, '∅') "
                         "FROM customer ORDER BY id");
    if (!st) return 0;
    uint64_t h = 1469598103934665603ull;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        std::string line = std::to_string(st->int64(0)) + "|" + st->text(1) + "|" + st->text(2) + "|" + st->text(3);
        // Each byte is mixed in by xor and a multiplication that wraps modulo 2^64. Reading the
        // bytes as unsigned keeps those of Japanese text from being sign-extended.
        for (unsigned char c : line) h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// A plain time of zero prints a ratio of 0.00 instead of dividing by it.
void print_row(const char* name, double t, double plain) {
    std::printf("%-32s %9.3f %9.3f %6.2fx\n", name, t, plain, plain > 0 ? t / plain : 0);
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    Options o;
    // Bad arguments exit with 2, so they can be told from a failed benchmark, which exits with 1.
    if (!parse_options(argc, argv, o)) return 2;

    auto where = quorvane::bench::bench_db(o.db);
    if (!where) return 1;
    // A reference into where, which lives until main ends.
    const std::string& path = where->path;
    AppState state{path};
    const bool existing = where->existing;
    auto opened = open_app_db(state);
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().display().c_str());
        return 1;
    }
    Db& db = *opened;
    if (!existing) {
        auto t0 = Clock::now();
        if (!fill(db, o)) {
            std::fprintf(stderr, "fill failed: %s\n", db.last_error().message.c_str());
            return 1;
        }
        std::printf("filled %ld customers, %ld payments in %.2f s\n", o.customers, o.payments, seconds_since(t0));
    }
    // On a file that already has this table from an earlier run, the older snapshot stays and is
    // what the apply runs start from.
    if (!db.exec(kKeepInitial)) return 1;
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    std::printf("database: %s\n\n", path.c_str());

    // The plan of the daily sales: the twin lookup must search an index.
    bool plan_ok = false;
    std::printf("query plan of uriage_daily:\n");
    if (auto plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + kDailySql)) {
        plan->bind(1, "2026-09%");
        while (true) {
            auto row = plan->step();
            if (!row || !*row) break;
            // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the ones before it are
            // numbers.
            std::string detail = plan->text(3);
            std::printf("  %s\n", detail.c_str());
            // q is the alias of the inner twin lookup, so lines about p do not count. INDEX is
            // looked for separately because a word such as COVERING may stand before it. A line
            // "SCAN q" does not pass.
            if (detail.find("SEARCH q USING") != std::string::npos && detail.find("INDEX") != std::string::npos)
                plan_ok = true;
        }
    }
    std::printf("twin lookup searches an index: %s\n\n", plan_ok ? "yes" : "NO");

    std::printf("%-32s %9s %9s %7s\n", "", "median s", "plain s", "ratio");
    bool all_within = true;
    bool all_agree = true;

    // Opening the database is timed alone, to show how much of a command's time such an opening
    // could explain. It has no plain counterpart and takes no part in the verdicts.
    std::vector<double> opens;
    for (int i = 0; i < o.runs; ++i) {
        auto t0 = Clock::now();
        auto again = open_app_db(state);
        opens.push_back(seconds_since(t0));
        if (!again) return 1;
    }
    std::printf("%-32s %9.3f\n", "(open_app_db)", median(opens));

    struct Month {
        const char* label;
        std::string month;
    };
    for (const Month& m : {Month{"uriage_daily 2026-09", "2026-09"}, Month{"uriage_daily (every month)", ""}}) {
        std::vector<double> runs, plains;
        Answer answer;
        std::optional<std::string> plain_out;
        for (int i = 0; i < o.runs; ++i) {
            double s = 0;
            // Plain SQL and command take turns within each run, so a change in the machine's load
            // or the file cache tends to touch both series.
            plain_out = run_shell(path, plain_daily_script(m.month), s);
            if (!plain_out) {
                std::fprintf(stderr, "the sqlite3 shell did not run the query (is the sqlite3 package installed?)\n");
                return 1;
            }
            plains.push_back(s);
            runs.push_back(time_command("uriage_daily", {{"month", m.month}}, state, answer));
            if (!answer.ok) {
                std::fprintf(stderr, "uriage_daily was rejected: %s\n", answer.value.dump().c_str());
                return 1;
            }
        }
        const double t = median(runs), plain = median(plains);
        // Once false it stays false for the rest of the program. With a plain median of 0.014 s
        // the limit is 0.028 s, so a command at 0.030 s misses it.
        all_within = all_within && t <= 2.0 * plain;
        print_row(m.label, t, plain);
        // Both sides are from the last run. The script's first line is the sum over the daily
        // rows; its other results add to the plain time but are not compared.
        const std::string total = std::to_string(answer.value["total"].get<int64_t>());
        if (first_line(*plain_out) != total) {
            all_agree = false;
            std::printf("  totals differ: command %s, plain %s\n", total.c_str(), first_line(*plain_out).c_str());
        }
    }

    {
        std::vector<double> runs, plains;
        Answer answer;
        uint64_t command_hash = 0, plain_hash = 0;
        for (int i = 0; i < o.runs; ++i) {
            // Restoring happens outside both timed spans and before each side, so command and
            // plain SQL start from the same NULL columns.
            if (!db.exec(kRestoreInitial)) return 1;
            runs.push_back(time_command("label_map_apply", nlohmann::json::object(), state, answer));
            if (!answer.ok) {
                std::fprintf(stderr, "label_map_apply was rejected: %s\n", answer.value.dump().c_str());
                return 1;
            }
            // Has to be taken before the next restore, which would wipe out what the command
            // filled.
            command_hash = filled_hash(db);
            if (!db.exec(kRestoreInitial)) return 1;
            double s = 0;
            // The shell is another process and asks for the write lock with BEGIN IMMEDIATE, so
            // this connection must not hold a transaction open here.
            if (!run_shell(path, kPlainApply, s)) {
                std::fprintf(stderr, "the sqlite3 shell did not run the bulk apply\n");
                return 1;
            }
            plains.push_back(s);
            plain_hash = filled_hash(db);
        }
        const double t = median(runs), plain = median(plains);
        all_within = all_within && t <= 2.0 * plain;
        print_row("label_map_apply", t, plain);
        std::printf("  answer: %s\n", answer.value.dump().c_str());
        if (command_hash != plain_hash) {
            all_agree = false;
            std::printf("  the filled columns differ between the command and the plain SQL\n");
        }
        (void)db.exec(kRestoreInitial);
    }

    std::printf("\ncommands and plain SQL agree: %s\n", all_agree ? "yes" : "NO");
    std::printf("target: each command within 2x of the plain SQL: %s\n", all_within ? "met" : "NOT met");

    quorvane::bench::bench_db_done(*where, o.keep);
    // A missed speed target does not fail the program, since times depend on the machine; a twin
    // lookup without an index or a differing result does.
    return plan_ok && all_agree ? 0 : 1;
}
