// Times whole calls through `quorvane-invoke --serve` on a database holding
// many stored payments beside an empty one: every command opens its
// connection through the schema steps, so a step whose question reads the
// payments makes every call of a large business pay for them.
//
//   quorvane_bench_opener [--payments N] [--calls N] [--runs N] [--driver PATH] [--keep]
//
// Each run starts one driver and sends it `--calls` requests; the figure is
// the run's wall time divided by the calls. `settings_get_thresholds` reads
// one row after the opener, so it is the opener's cost and little else;
// `data_status` counts every data table, which grows with the rows a little
// by itself. Runs on the two files alternate, so that a change in the
// machine's load falls on both. The opener alone (in this process, no
// driver) is timed beside them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/schema_steps.h"
#include "base/db.h"
#include "bench_kit.h"

using namespace quorvane;

namespace {

struct Options {
    long payments = 50'000;
    int calls = 40;
    int runs = 7;
    std::string driver;
    bool keep = false;
};

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--keep") {
            o.keep = true;
        } else if ((a == "--payments" || a == "--calls" || a == "--runs" || a == "--driver") && (v = next())) {
            if (a == "--payments") o.payments = std::atol(v);
            if (a == "--calls") o.calls = std::max(1, std::atoi(v));
            if (a == "--runs") o.runs = std::max(1, std::atoi(v));
            if (a == "--driver") o.driver = v;
        } else {
            std::fprintf(stderr, "usage: %s [--payments N] [--calls N] [--runs N] [--driver PATH] [--keep]\n",
                         argv[0]);
            return false;
        }
    }
    return o.payments >= 0;
}

// Payments as the intakes leave them: UTAGE, Stripe and CSV rows with their
// currency and yen amount filled, a tenth in dollars not yet in yen.
constexpr const char* kFillPayments =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
    "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, raw, currency, amount_jpy, fx_rate) "
    "SELECT CASE i % 3 WHEN 0 THEN 'utage_kessai' WHEN 1 THEN 'stripe' ELSE 'csv' END, "
    "CASE i % 3 WHEN 0 THEN 'utage_csv_' ELSE 'ch_' END || i, "
    "date('2025-01-01', '+' || (i % 365) || ' days'), 'c' || (i % 5000), 1000 + (i % 90) * 100, "
    "'{\"amount\":' || (1000 + (i % 90) * 100) || '}', "
    "CASE i % 10 WHEN 0 THEN 'usd' ELSE 'jpy' END, "
    "CASE i % 10 WHEN 0 THEN NULL ELSE 1000 + (i % 90) * 100 END, "
    "CASE i % 10 WHEN 0 THEN NULL ELSE 1.0 END FROM n";

struct Home {
    std::filesystem::path root;  // HOME and XDG_CONFIG_HOME of the driver
    std::string db_path;
};

bool make_home(const std::filesystem::path& root, long payments, Home& h) {
    h.root = root;
    std::filesystem::create_directories(root / "config");
    h.db_path = (root / "config" / "com.orin.quorvane" / "quorvane.db").string();
    auto db = open_app_db(AppState{h.db_path});
    if (!db) {
        std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
        return false;
    }
    if (payments > 0) {
        auto st = db->prepare(kFillPayments);
        if (!st) return false;
        st->bind(1, static_cast<int64_t>(payments));
        if (!st->run()) return false;
    }
    return true;
}

std::string requests_file(const std::filesystem::path& dir, const char* name, int calls) {
    std::string path = (dir / (std::string(name) + ".requests")).string();
    std::ofstream out(path);
    for (int i = 0; i < calls; ++i) out << "{\"id\":" << i << ",\"name\":\"" << name << "\"}\n";
    return path;
}

// One driver on the home, the requests on its stdin; seconds per call.
double time_calls(const Options& o, const Home& h, const std::string& requests, bool& ok) {
    setenv("HOME", h.root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h.root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (h.root / "data").c_str(), 1);
    return bench::time_program({o.driver, "--serve"}, requests, ok) / o.calls;
}

double time_opener(const Home& h, bool& ok) {
    auto t0 = std::chrono::steady_clock::now();
    auto db = open_app_db(AppState{h.db_path});
    ok = ok && db.ok();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    if (o.driver.empty()) {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        o.driver = (self.parent_path() / "quorvane-invoke").string();
    }
    if (access(o.driver.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no driver at %s (build quorvane-invoke, or give --driver)\n", o.driver.c_str());
        return 2;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-bench-opener-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const std::filesystem::path dir = tmpl;
    Home empty, full;
    if (!make_home(dir / "empty", 0, empty) || !make_home(dir / "full", o.payments, full)) {
        std::fprintf(stderr, "could not build the two databases\n");
        return 1;
    }
    std::printf("payments: %ld beside none; %d calls a driver, %d runs each, alternating\n", o.payments, o.calls,
                o.runs);

    bool ok = true;
    std::printf("\n| per call                 | %d payments ms | empty ms | ratio |\n", static_cast<int>(o.payments));
    std::printf("|--------------------------|---------:|---------:|------:|\n");
    bool within = true;
    for (const char* name : {"settings_get_thresholds", "data_status"}) {
        std::string requests = requests_file(dir, name, o.calls);
        std::vector<double> on_full, on_empty;
        for (int r = 0; r < o.runs; ++r) {
            on_empty.push_back(time_calls(o, empty, requests, ok));
            on_full.push_back(time_calls(o, full, requests, ok));
        }
        double f = bench::median(on_full), e = bench::median(on_empty);
        std::printf("| %-24s | %8.2f | %8.2f | %4.2f× |\n", name, f * 1e3, e * 1e3, f / e);
        if (std::string(name) == "settings_get_thresholds") within = f / e <= 1.2;
    }
    std::vector<double> open_full, open_empty;
    for (int r = 0; r < o.runs * 3; ++r) {
        open_empty.push_back(time_opener(empty, ok));
        open_full.push_back(time_opener(full, ok));
    }
    double f = bench::median(open_full), e = bench::median(open_empty);
    std::printf("| %-24s | %8.2f | %8.2f | %4.2f× |\n", "(open_app_db alone)", f * 1e3, e * 1e3, f / e);
    std::printf("\nsettings_get_thresholds within 1.2x of the empty database: %s\n", within ? "met" : "NOT met");

    if (o.keep) {
        std::printf("kept: %s\n", dir.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    return 0;
}
