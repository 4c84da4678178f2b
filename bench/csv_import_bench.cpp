// Times a large customer-purchase CSV imported through the command surface's
// bytes form (the JSON text the page sends, parsed and dispatched), in UTF-8
// and in Shift_JIS, beside the sqlite3 shell's .import of the same rows into
// a table with the same kind of unique index, and prints rows per second of
// both and their ratio.
//
//   quorvane_bench_csv_import [--rows N] [--keep]
//
// Every database is made in a fresh temporary folder, removed afterwards
// (kept with --keep).
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "app/schema_steps.h"
#include "base/db.h"
#include "base/request_json.h"
#include "csv_import/commands.h"

extern char** environ;

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kCustomers = 1000;
constexpr int kProducts = 20;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of this process so far (the machine may be busy with others).
double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string customer_name(int i) { return "顧客" + std::to_string(i) + " 様"; }
std::string customer_email(int i) { return "c" + std::to_string(i) + "@example.com"; }
std::string product_name(int i) { return "商品-" + std::to_string(i); }

// One purchase per line; every line differs in its memo.
std::string purchases_csv(int rows) {
    std::string csv = "name,email,transacted_at,amount_incl,product_name,memo\n";
    csv.reserve(static_cast<size_t>(rows) * 80);
    char date[16];
    for (int i = 0; i < rows; ++i) {
        int c = i % kCustomers;
        std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + i % 12, 1 + i % 28);
        csv += customer_name(c) + "," + customer_email(c) + "," + date + ",\"" + std::to_string(1 + i % 90) +
               ",000\"," + product_name(i % kProducts) + ",注文" + std::to_string(i) + "\n";
    }
    return csv;
}

std::string to_cp932(const std::string& text) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out(text.size() * 2, '\0');
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

// The page's request text: the file as an array of byte values.
std::string request_text(const std::string& filename, const std::string& content) {
    std::string s = "{\"filename\":" + nlohmann::json(filename).dump() + ",\"bytes\":[";
    s.reserve(content.size() * 4 + 64);
    for (size_t i = 0; i < content.size(); ++i) {
        if (i > 0) s += ',';
        s += std::to_string(static_cast<unsigned char>(content[i]));
    }
    s += "],\"source\":null,\"dryRun\":false}";
    return s;
}

// A database as the app has it, with the customers and products the rows name.
bool make_shop(const std::string& db_path) {
    auto opened = open_app_db(AppState{db_path});
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().display().c_str());
        return false;
    }
    Db& db = *opened;
    auto tx = Tx::begin(db);
    if (!tx) return false;
    for (int i = 0; i < kCustomers; ++i)
        if (!db.run("INSERT INTO customer (source, name, email) VALUES ('bench', ?1, ?2)", customer_name(i),
                    customer_email(i)))
            return false;
    for (int i = 0; i < kProducts; ++i)
        if (!db.run("INSERT INTO product (source, name) VALUES ('bench', ?1)", product_name(i))) return false;
    return tx->commit().ok();
}

struct Timing {
    double seconds = 0;
    double parse_seconds = 0;  // of that, reading the request text
    double cpu_seconds = 0;    // CPU time (user and system) of the same span
    uint64_t inserted = 0;
    bool ok = false;
};

Timing import_through_commands(const std::string& db_path, const std::string& content) {
    Timing t;
    if (!make_shop(db_path)) return t;
    std::string request = request_text("purchases.csv", content);
    AppState state{db_path};
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_now();
    nlohmann::json args = parse_request_json(request);
    t.parse_seconds = seconds_since(t0);
    Answer answer;
    dispatch("csv_import_customer_month_bytes", std::move(args), &state, nullptr,
             [&](const Answer& a) { answer = a; });
    t.seconds = seconds_since(t0);
    t.cpu_seconds = cpu_now() - c0;
    if (!answer.ok) {
        std::fprintf(stderr, "import: %s\n", answer.value.dump().c_str());
        return t;
    }
    t.inserted = answer.value["inserted"].get<uint64_t>();
    t.ok = true;
    return t;
}

// The operation alone, with the bytes already in hand: what the import
// itself costs, without the request's JSON.
Timing import_directly(const std::string& db_path, const std::string& content) {
    Timing t;
    if (!make_shop(db_path)) return t;
    csv_import::Bytes bytes(content.begin(), content.end());
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_now();
    auto r = csv_import::csv_import_customer_month_bytes(AppState{db_path}, "purchases.csv", bytes, std::nullopt,
                                                         false);
    t.seconds = seconds_since(t0);
    t.cpu_seconds = cpu_now() - c0;
    if (!r) {
        std::fprintf(stderr, "import: %s\n", r.error().display().c_str());
        return t;
    }
    t.inserted = r->inserted;
    t.ok = true;
    return t;
}

int run_sqlite_shell(const std::string& db_path, const std::string& script, double& cpu_seconds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* args[] = {const_cast<char*>("sqlite3"), const_cast<char*>(db_path.c_str()),
                    const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shell's .import of the same file into a table with a unique index of
// the same shape as the purchases' natural key.
Timing import_through_shell(const std::string& db_path, const fs::path& csv_file) {
    Timing t;
    {
        auto db = open_db(db_path);
        if (!db) return t;
        if (!db->exec("CREATE TABLE purchase_csv (name TEXT, email TEXT, transacted_at TEXT, amount_incl TEXT, "
                      "product_name TEXT, memo TEXT);"
                      "CREATE UNIQUE INDEX ux_purchase_csv ON purchase_csv(name, COALESCE(email, ''), transacted_at, "
                      "amount_incl, COALESCE(product_name, ''), COALESCE(memo, ''));"))
            return t;
    }
    auto t0 = std::chrono::steady_clock::now();
    int rc = run_sqlite_shell(db_path, ".import --csv --skip 1 " + csv_file.string() + " purchase_csv", t.cpu_seconds);
    t.seconds = seconds_since(t0);
    if (rc != 0) {
        std::fprintf(stderr, "sqlite3 shell failed (%d)\n", rc);
        return t;
    }
    auto db = open_db(db_path);
    if (!db) return t;
    auto st = db->prepare("SELECT count(*) FROM purchase_csv");
    if (st && *st->step()) t.inserted = static_cast<uint64_t>(st->int64(0));
    t.ok = true;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    int rows = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) rows = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
    }
    std::string tmpl = (fs::temp_directory_path() / "quorvane-csv-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path dir = tmpl;

    std::string utf8 = purchases_csv(rows);
    std::string sjis = to_cp932(utf8);
    fs::path csv_file = dir / "purchases.csv";
    {
        FILE* f = std::fopen(csv_file.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(utf8.data(), 1, utf8.size(), f);
        std::fclose(f);
    }

    Timing shell = import_through_shell((dir / "shell.db").string(), csv_file);
    Timing a = import_through_commands((dir / "utf8.db").string(), utf8);
    Timing b = import_through_commands((dir / "sjis.db").string(), sjis);
    Timing direct = import_directly((dir / "direct.db").string(), utf8);

    // Rates by wall time, and by CPU time, which a busy machine disturbs less.
    auto rate = [](const Timing& t) { return t.seconds > 0 ? static_cast<double>(t.inserted) / t.seconds : 0.0; };
    auto cpu_rate = [](const Timing& t) {
        return t.cpu_seconds > 0 ? static_cast<double>(t.inserted) / t.cpu_seconds : 0.0;
    };
    std::printf("rows: %d (%zu bytes UTF-8, %zu bytes Shift_JIS)\n", rows, utf8.size(), sjis.size());
    std::printf("%-24s %8s %11s %8s %11s %7s %7s\n", "", "wall s", "rows/s", "cpu s", "rows/s cpu", "ratio", "cpu");
    auto line = [&](const char* label, const Timing& t) {
        std::printf("%-24s %8.3f %11.0f %8.3f %11.0f %7.2f %7.2f\n", label, t.seconds, rate(t), t.cpu_seconds,
                    cpu_rate(t), rate(shell) > 0 ? rate(t) / rate(shell) : 0.0,
                    cpu_rate(shell) > 0 ? cpu_rate(t) / cpu_rate(shell) : 0.0);
    };
    line("sqlite3 shell .import", shell);
    line("bytes form, UTF-8", a);
    line("bytes form, Shift_JIS", b);
    line("operation alone, UTF-8", direct);
    std::printf("request text read (wall): UTF-8 %.3f s, Shift_JIS %.3f s\n", a.parse_seconds, b.parse_seconds);
    for (const Timing* t : {&shell, &a, &b, &direct})
        if (t->ok && t->inserted != static_cast<uint64_t>(rows)) std::printf("warning: %llu rows, not %d\n",
                                                                              static_cast<unsigned long long>(t->inserted), rows);
    if (!keep) fs::remove_all(dir);
    else std::printf("kept: %s\n", dir.c_str());
    return shell.ok && a.ok && b.ok && direct.ok ? 0 : 1;
}
