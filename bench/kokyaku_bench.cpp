// Times the customers screen's three loads (kokyaku_bubble, kokyaku_status10,
// kokyaku_xray_list) through the command surface on a large business, beside
// the same grouped aggregate run as one plain query by the sqlite3 shell on
// the same file, and prints both times and their ratio.
//
//   quorvane_bench_kokyaku [--customers N] [--lines N] [--runs N] [--db PATH] [--keep]
//
// Without --db the database is made in a fresh temporary folder and removed
// afterwards (kept with --keep). An existing file given with --db is used as
// it is, without adding rows.
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/registry.h"
#include "app/schema_steps.h"
#include "base/db.h"
#include "bench_kit.h"
#include "kokyaku/kokyaku.h"

extern char** environ;

using namespace quorvane;

namespace {

// The aggregate every one of the three commands starts from, as one query.
constexpr const char* kPlainAggregate =
    "SELECT c.id, c.name, c.email, c.first_paid_at, MIN(cm.transacted_at) AS min_paid, "
    "MAX(cm.transacted_at) AS max_paid, COALESCE(SUM(cm.amount_incl), 0) AS total, COUNT(cm.id) AS purchases "
    "FROM customer c LEFT JOIN customer_purchase cm ON cm.customer_id = c.id GROUP BY c.id;";

struct Options {
    long customers = 50'000;
    long lines = 200'000;
    int runs = 3;
    std::string db;
    bool keep = false;
};

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--keep") {
            o.keep = true;
        } else if ((a == "--customers" || a == "--lines" || a == "--runs" || a == "--db") && (v = next())) {
            if (a == "--customers") o.customers = std::atol(v);
            if (a == "--lines") o.lines = std::atol(v);
            if (a == "--runs") o.runs = std::max(1, std::atoi(v));
            if (a == "--db") o.db = v;
        } else {
            std::fprintf(stderr, "usage: %s [--customers N] [--lines N] [--runs N] [--db PATH] [--keep]\n", argv[0]);
            return false;
        }
    }
    return o.customers > 0 && o.lines >= 0;
}

// prefix + n + suffix, built by appending (GCC 12 warns falsely on the
// operator+ chain at -O2).
std::string numbered(const char* prefix, long long n, const char* suffix = "") {
    std::string out(prefix);
    out.append(std::to_string(n));
    out.append(suffix);
    return out;
}

std::string ymd(int64_t day_number) {
    // Civil date from days since 1970-01-01.
    int64_t z = day_number + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y + (m <= 2)),
                  static_cast<long long>(m), static_cast<long long>(d));
    return buf;
}

// A business of seven years: most customers buy once or twice, a few many
// times; some have a stored first date, a few no purchase line at all.
bool fill(Db& db, const Options& o) {
    std::mt19937_64 rng(20240501);
    const int64_t start = 17897;  // 2019-01-01
    const int64_t span = 7 * 365;
    auto tx = Tx::begin(db);
    if (!tx) return false;
    auto add_customer = db.prepare(
        "INSERT INTO customer (source, name, email, first_paid_at) VALUES ('bench', ?1, ?2, ?3)");
    auto add_line = db.prepare(
        "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, txn_id) "
        "VALUES ('bench', ?1, ?2, ?3, ?4)");
    if (!add_customer || !add_line) return false;

    std::vector<int64_t> first_day(o.customers);
    for (long i = 0; i < o.customers; ++i) {
        first_day[i] = start + static_cast<int64_t>(rng() % span);
        std::string name = numbered("顧客", i + 1, "様");
        std::optional<std::string> email;
        if (rng() % 10 != 0) email = numbered("c", i + 1, "@example.jp");
        std::optional<std::string> first;
        if (rng() % 2 == 0) first = ymd(first_day[i] - static_cast<int64_t>(rng() % 30));
        (void)add_customer->reset();
        add_customer->bind_all(name, email, first);
        if (!add_customer->run()) return false;
    }
    // Lines: every customer but ~2% gets one; the rest go to a skewed few.
    long written = 0;
    auto line = [&](int64_t customer, int64_t day) {
        (void)add_line->reset();
        int64_t amount = 1000 + static_cast<int64_t>(rng() % 60) * 500;
        add_line->bind_all(customer + 1, ymd(day), amount, numbered("b", written));
        ++written;
        return add_line->run().ok();
    };
    for (long i = 0; i < o.customers && written < o.lines; ++i) {
        if (rng() % 50 == 0) continue;
        if (!line(i, first_day[i])) return false;
    }
    std::geometric_distribution<int64_t> pick(8.0 / static_cast<double>(o.customers));
    while (written < o.lines) {
        int64_t c = pick(rng) % o.customers;
        int64_t day = std::min(first_day[c] + static_cast<int64_t>(rng() % 900), start + span);
        if (!line(c, day)) return false;
    }
    return tx->commit().ok();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One command through the registry, its answer turned into the text the host
// would send to the page.
double time_command(const char* name, const AppState& state, size_t& answer_bytes, bool& ok) {
    auto t0 = std::chrono::steady_clock::now();
    dispatch(name, nlohmann::json::object(), &state, nullptr, [&](const Answer& a) {
        ok = a.ok;
        answer_bytes = answer_text(a).size();
    });
    return seconds_since(t0);
}

// The plain aggregate in the sqlite3 shell, its rows written to /dev/null.
double time_plain(const std::string& db_path, bool& ok) { return bench::time_sqlite_shell(db_path, kPlainAggregate, ok); }

using quorvane::bench::median;

}  // namespace

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    Options o;
    if (!parse_options(argc, argv, o)) return 2;

    auto where = quorvane::bench::bench_db(o.db);
    if (!where) return 1;
    const std::string& path = where->path;
    AppState state{path};
    const bool existing = where->existing;
    {
        auto db = open_app_db(state);
        if (!db) {
            std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
            return 1;
        }
        if (!existing) {
            auto t0 = std::chrono::steady_clock::now();
            if (!fill(*db, o)) {
                std::fprintf(stderr, "fill failed: %s\n", db->last_error().message.c_str());
                return 1;
            }
            std::printf("filled %ld customers, %ld purchase lines in %.2f s\n", o.customers, o.lines,
                        seconds_since(t0));
        }
        (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    std::printf("database: %s\n\n", path.c_str());

    std::vector<double> plain_runs;
    for (int i = 0; i < o.runs; ++i) {
        bool ok = false;
        plain_runs.push_back(time_plain(path, ok));
        if (!ok) {
            std::fprintf(stderr, "the sqlite3 shell did not run the query (is the sqlite3 package installed?)\n");
            return 1;
        }
    }
    const double plain = median(plain_runs);
    std::printf("%-20s %9s %9s %7s %12s\n", "", "median s", "plain s", "ratio", "answer bytes");
    std::printf("%-20s %9.3f %9s %7s %12s\n", "plain query (shell)", plain, "", "", "");

    // What every command pays before its own query: the opener's schema steps.
    std::vector<double> open_runs;
    for (int i = 0; i < o.runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto db = open_app_db(state);
        open_runs.push_back(seconds_since(t0));
        if (!db) return 1;
    }
    const double open = median(open_runs);
    std::printf("%-20s %9.3f %9.3f %6.2fx %12s\n", "(open_app_db)", open, plain, plain > 0 ? open / plain : 0, "");

    bool all_within = true;
    for (const char* name : {"kokyaku_bubble", "kokyaku_status10", "kokyaku_xray_list"}) {
        std::vector<double> runs;
        size_t bytes = 0;
        for (int i = 0; i < o.runs; ++i) {
            bool ok = false;
            runs.push_back(time_command(name, state, bytes, ok));
            if (!ok) {
                std::fprintf(stderr, "%s was rejected\n", name);
                return 1;
            }
        }
        const double t = median(runs);
        const double ratio = plain > 0 ? t / plain : 0;
        all_within = all_within && ratio <= 2.0;
        std::printf("%-20s %9.3f %9.3f %6.2fx %12zu\n", name, t, plain, ratio, bytes);
    }
    std::printf("\ntarget: each command within 2x of the plain query: %s\n", all_within ? "met" : "NOT met");

    quorvane::bench::bench_db_done(*where, o.keep);
    return 0;
}
