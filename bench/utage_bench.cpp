// Times the store step of the UTAGE customer pull: the customers of a pull
// stored in one transaction (insert, outside-id link by mail, earlier first
// date, then the same-name scan) and the stored UTAGE sales turned into
// purchase rows by mail, for two roster sizes beside the same 20,000 sales.
// Every mail lookup has to be served by an index, so that ten times the
// people cost about ten times the time, not a hundred.
//
//   quorvane_bench_utage [--people 5000,50000] [--payments 20000] [--runs 3] [--keep]
//
// Each run works on a fresh database in a temporary folder (kept with --keep).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/schema_steps.h"
#include "base/db.h"
#include "bench_kit.h"
#include "utage/intake.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string mail_of(int i) { return "person" + std::to_string(i) + "@example.com"; }

// A roster as a pull reads it: one in ten shares a name with the person
// before under another mail, every one carries a reader id and a sign-up
// time, and one in twenty appears twice (two funnels).
std::vector<utage::UtageCustomer> roster(int people) {
    std::vector<utage::UtageCustomer> out;
    out.reserve(static_cast<size_t>(people) * 21 / 20);
    char created[32];
    for (int i = 0; i < people; ++i) {
        int name_no = i % 10 == 9 ? i - 1 : i;
        std::snprintf(created, sizeof created, "20%02d-%02d-%02d 10:00:00", 20 + i % 6, 1 + i % 12, 1 + i % 28);
        out.push_back({"顧客 " + std::to_string(name_no), mail_of(i), "コキャク", "UTAGE / 講座 " + std::to_string(i % 7),
                       std::string(created), "reader-" + std::to_string(i)});
        if (i % 20 == 0) out.push_back(out.back());
    }
    return out;
}

// Sales from the sales CSV: the mails of the first people, written with
// capitals and spaces now and then; one in eight belongs to nobody.
bool seed_payments(Db& db, int payments, int people) {
    auto tx = Tx::begin(db);
    if (!tx) return false;
    auto st = db.prepare(
        "INSERT INTO import_payment (source, txn_id, txn_date, customer_ref, amount, product_ref) VALUES "
        "('utage_kessai', ?1, ?2, ?3, ?4, '講座')");
    if (!st) return false;
    char date[16];
    for (int i = 0; i < payments; ++i) {
        std::string mail = i % 8 == 7 ? "stranger" + std::to_string(i) + "@example.com" : mail_of(i % people);
        if (i % 3 == 0) mail = " " + mail;
        if (i % 5 == 0) std::transform(mail.begin(), mail.end(), mail.begin(), ::toupper);
        std::snprintf(date, sizeof date, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
        (void)st->reset();
        st->bind_all("utage_csv_" + std::to_string(i), std::string(date), mail, int64_t{1000 + i % 90 * 100});
        if (!st->run()) return false;
    }
    return tx->commit().ok();
}

// The query plan's lines of a statement, joined by " / ".
std::string plan_of(Db& db, const std::string& sql) {
    auto st = db.prepare("EXPLAIN QUERY PLAN " + sql);
    if (!st) return "(" + st.error().message + ")";
    std::string out;
    for (auto row = st->step(); row && *row; row = st->step()) out += (out.empty() ? "" : " / ") + st->text(3);
    return out;
}

struct Figures {
    double store = 0, months = 0, repeat = 0;
    uint64_t inserted = 0, months_inserted = 0;
};

bool run_once(const fs::path& dir, int people, int payments, const std::vector<utage::UtageCustomer>& list,
              Figures& f, bool show_plans) {
    AppState state{(dir / "quorvane.db").string()};
    auto db = open_app_db(state);
    if (!db) {
        std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
        return false;
    }
    if (!seed_payments(*db, payments, people)) return false;

    utage::UtageImportReport first;
    auto t0 = std::chrono::steady_clock::now();
    if (auto r = utage::insert_customers(*db, list, first); !r) {
        std::fprintf(stderr, "store: %s\n", r.error().display().c_str());
        return false;
    }
    f.store = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (auto r = utage::populate_customer_month_and_first_paid(*db, first); !r) {
        std::fprintf(stderr, "months: %s\n", r.error().display().c_str());
        return false;
    }
    f.months = seconds_since(t0);
    f.inserted = first.customers_inserted;
    f.months_inserted = first.customer_month_inserted;

    utage::UtageImportReport again;
    t0 = std::chrono::steady_clock::now();
    if (!utage::insert_customers(*db, list, again) || !utage::populate_customer_month_and_first_paid(*db, again))
        return false;
    f.repeat = seconds_since(t0);

    if (show_plans) {
        std::printf("  plan, sale → customer: %s\n",
                    plan_of(*db, "SELECT id FROM customer WHERE LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM('x')) "
                                 "LIMIT 1")
                        .c_str());
        std::printf("  plan, reader-id link:  %s\n",
                    plan_of(*db, "UPDATE customer SET ext_source = 'utage', ext_id = 'r' WHERE (ext_id IS NULL OR "
                                 "ext_id = '') AND email IS NOT NULL AND LOWER(TRIM(COALESCE(email,''))) = "
                                 "LOWER(TRIM('x')) AND NOT EXISTS (SELECT 1 FROM customer x WHERE "
                                 "x.ext_source='utage' AND x.ext_id = 'r')")
                        .c_str());
    }
    return true;
}

using quorvane::bench::median;

}  // namespace

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    std::vector<int> sizes = {5000, 50000};
    int payments = 20000;
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--people" && i + 1 < argc) {
            sizes.clear();
            for (char* tok = std::strtok(argv[++i], ","); tok; tok = std::strtok(nullptr, ",")) sizes.push_back(std::atoi(tok));
        } else if (a == "--payments" && i + 1 < argc) {
            payments = std::atoi(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--people 5000,50000] [--payments N] [--runs N] [--keep]\n", argv[0]);
            return 2;
        }
    }

    fs::path root = fs::temp_directory_path() / ("quorvane-bench-utage-" + std::to_string(::getpid()));
    std::vector<double> totals;
    for (int people : sizes) {
        auto list = roster(people);
        std::vector<double> store, months, repeat;
        Figures f;
        for (int r = 0; r < runs; ++r) {
            fs::path dir = root / (std::to_string(people) + "-" + std::to_string(r));
            fs::create_directories(dir);
            if (!run_once(dir, people, payments, list, f, r == 0 && people == sizes.back())) return 1;
            store.push_back(f.store);
            months.push_back(f.months);
            repeat.push_back(f.repeat);
        }
        double total = median(store) + median(months);
        totals.push_back(total);
        std::printf("%6d people (%zu read), %d sales: store %.3f s, sales → purchases %.3f s, together %.3f s; "
                    "repeat pull %.3f s  [%llu customers, %llu purchase rows]\n",
                    people, list.size(), payments, median(store), median(months), total, median(repeat),
                    static_cast<unsigned long long>(f.inserted), static_cast<unsigned long long>(f.months_inserted));
    }
    if (totals.size() >= 2) {
        double ratio = totals.back() / totals.front();
        double people_ratio = static_cast<double>(sizes.back()) / sizes.front();
        std::printf("%.0f× the people: %.1f× the time (bound %.0f×): %s\n", people_ratio, ratio, people_ratio * 1.2,
                    ratio <= people_ratio * 1.2 ? "within" : "OVER");
    }
    if (!keep) fs::remove_all(root);
    else std::printf("kept: %s\n", root.c_str());
    return 0;
}
