// Times the records index on a large set of notes: kiroku_reindex and
// kiroku_search through the command registry, beside the sqlite3 shell
// loading the same chunk rows into the same full-text table in one
// transaction, the same LIKE in the shell, and ripgrep reading every file and
// listing the files of each searched term.
//
//   quorvane_bench_kiroku [--notes N] [--runs N] [--small] [--keep]
//
// The notes are written under a fresh temporary HOME (the four folders the
// index reads); everything is removed afterwards unless --keep is given.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/registry.h"
#include "app/schema_steps.h"
#include "base/db.h"
#include "bench_kit.h"
#include "kiroku/search.h"

using namespace quorvane;
namespace fs = std::filesystem;
using quorvane::bench::median;

namespace {

// A term in ten notes only, one in nearly every chunk, two kanji in none.
constexpr const char* kRare = "zephyrine";
constexpr const char* kCommon = "顧客管理";
// At two characters it is shorter than the three a trigram needs, so the trigram index has no
// token that could answer for it.
constexpr const char* kNowhere = "鯨鮫";

// Used for the shell's database only. The columns must stay the same as those write_load_script
// inserts; UNINDEXED ones are stored but not tokenised.
constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE kiroku_fts USING fts5(title, body, source UNINDEXED, path UNINDEXED, "
    "doc_date UNINDEXED, tokenize='trigram');\n";

struct Options {
    int notes = 5000;
    int runs = 5;
    bool keep = false;
};

// Options apply from left to right, so --small after --notes 2000 puts the count back to 500,
// while --notes after --small wins.
bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep") {
            o.keep = true;
        } else if (a == "--small") {
            o.notes = 500;
            o.runs = 3;
        } else if ((a == "--notes" || a == "--runs") && i + 1 < argc) {
            // atoi gives 0 for text that is no number, and the max raises it to 1, so "--runs x"
            // means one run and the medians have a sample. A flag that comes last without its
            // value falls to the usage branch.
            int v = std::atoi(argv[++i]);
            (a == "--notes" ? o.notes : o.runs) = std::max(1, v);
        } else {
            std::fprintf(stderr, "usage: %s [--notes N] [--runs N] [--small] [--keep]\n", argv[0]);
            return false;
        }
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Lines of a work diary: Japanese and English words, none of them the
// nowhere term's kanji.
const char* const kWords[] = {"売上", "請求書", "打ち合わせ", "見積", "発送", "在庫", "確認", "予定", "担当",
                              "invoice", "meeting", "shipping", "report", "review", "plan", "backup", "月次",
                              "決算", "入金", "返品", "連絡", "資料", "更新", "作業"};

// The result depends only on the arguments and the generator's state. size counts UTF-8 bytes and
// includes the front matter; whole lines are added until it is reached, so a note ends a little
// over it.
std::string note_text(std::mt19937_64& rng, int index, size_t size, bool rare) {
    std::string t = "---\ntitle: \"業務メモ " + std::to_string(index) + "\"\ndate: 2026-" +
                    std::to_string(1 + index % 12) + "-" + std::to_string(10 + index % 18) + "\n---\n";
    // The spare room covers the last pass of the loop, which starts just under size. A line is at
    // most 87 bytes of words plus 26 for both terms and the ending, and a heading adds about 20.
    t.reserve(size + 256);
    size_t since_heading = 0, since_common = 0;
    int heading = 0;
    // Starting as done when the note is not a rare one keeps the insertion below from firing.
    bool rare_done = !rare;
    while (t.size() < size) {
        // Both counters are in bytes, not characters; a kanji counts three.
        if (since_heading >= 1000) {
            t += "## 見出し " + std::to_string(++heading) + "\n";
            since_heading = 0;
        }
        std::string line;
        while (line.size() < 70) {
            line += kWords[rng() % std::size(kWords)];
            line += rng() % 3 ? "、" : " ";
        }
        // The comma puts both assignments under the if. The counter restarts at zero and then
        // takes in this line's own length below.
        if (since_common >= 1500) line += kCommon, since_common = 0;
        // Goes in once, on the first line begun past the middle. The sizes passed start at 2,000
        // bytes and a pass adds far less than half of that, so the loop cannot end before a line
        // qualifies.
        if (!rare_done && t.size() > size / 2) line += std::string(" ") + kRare, rare_done = true;
        line += "。\n";
        since_heading += line.size();
        since_common += line.size();
        t += line;
    }
    return t;
}

struct Tree {
    fs::path home;
    fs::path drive;  // what ripgrep searches
    uint64_t bytes = 0;
};

// Two thirds of the notes 2–14 KB, a third 17–80 KB, spread over the four
// folders (some a level or two down).
bool write_notes(const Tree& tree, int notes) {
    const fs::path base = tree.drive / "claude-varnel/.claude";
    const fs::path folders[] = {base / "memory", base / "session-log", base / "agent-memory",
                                tree.drive / "obsidian-vault/History"};
    // The fixed seed and the generator's standard sequence give the same notes on every run with
    // the same count, so figures can be compared between runs.
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < notes; ++i) {
        fs::path dir = folders[i % 4];
        // Note 6, for example, goes to folder 6 % 4 = 2, agent-memory, under 2026/7.
        if (i % 5 == 1) dir /= "2026/" + std::to_string(1 + i % 12);
        std::error_code ec;
        // The error code is not read here: if the folder is missing, the file below cannot open
        // and the check after the write returns false.
        fs::create_directories(dir, ec);
        size_t size = i % 3 == 2 ? 17'000 + rng() % 63'000 : 2'000 + rng() % 12'000;
        // With 5000 notes the step is 500, so notes 3, 503 and so on to 4503 carry the term: ten.
        // The inner test avoids a remainder by zero under ten notes. Below 40 notes the step is 3
        // or less, no remainder equals 3, and no note gets the term.
        bool rare = i % (notes / 10 > 0 ? notes / 10 : 1) == 3;
        std::ofstream out(dir / ("note-" + std::to_string(i) + ".md"), std::ios::binary);
        out << note_text(rng, i, size, rare);
        if (!out) return false;
    }
    return true;
}

// These filesystem calls take no error code, so a failure throws instead of giving a short total.
uint64_t tree_bytes(const fs::path& dir) {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// Doubles each single quote, as SQL literals require: it's becomes 'it''s'. Line breaks in a body
// pass through unchanged, since a literal may span lines.
std::string sql_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The chunk rows the index holds, as one INSERT each inside one transaction.
bool write_load_script(Db& db, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "BEGIN;\n" << kSchema;
    // The column order sets the indexes read below, with doc_date as 4, and has to agree with the
    // column list of the INSERT.
    auto st = db.prepare("SELECT title, body, source, path, doc_date FROM kiroku_fts");
    if (!st) return false;
    while (true) {
        // A step has three outcomes: an error ends the script with false, a false value means the
        // rows are finished, and a true one means a row is ready.
        auto row = st->step();
        if (!row) return false;
        if (!*row) break;
        // A missing date is written as NULL, not as an empty string, so the shell stores what the
        // index holds.
        auto date = st->opt_text(4);
        out << "INSERT INTO kiroku_fts (title, body, source, path, doc_date) VALUES (" << sql_quoted(st->text(0)) << ", "
            << sql_quoted(st->text(1)) << ", " << sql_quoted(st->text(2)) << ", " << sql_quoted(st->text(3)) << ", "
            << (date ? sql_quoted(*date) : std::string("NULL")) << ");\n";
    }
    out << "COMMIT;\n";
    return static_cast<bool>(out);
}

// Callers set ok to false first, so a command that has not answered by the time dispatch returns
// counts as rejected. When answer is given, turning the value into text is part of the measured
// time.
double time_command(const char* name, nlohmann::json args, const AppState& state, bool& ok, std::string* answer = nullptr) {
    auto t0 = std::chrono::steady_clock::now();
    dispatch(name, std::move(args), &state, nullptr, [&](const Answer& a) {
        ok = a.ok;
        if (answer) *answer = a.value.dump();
    });
    return seconds_since(t0);
}

// The chunks whose body holds `term` ("": all of them).
int64_t count_chunks(Db& db, const std::string& term) {
    // The unary plus keeps SQLite from handing the LIKE to the trigram index, so each body is
    // compared directly. An empty term makes the pattern %%, which matches any body that is not
    // NULL.
    auto st = db.prepare("SELECT count(*) FROM kiroku_fts WHERE +body LIKE ?1");
    if (!st) return -1;
    st->bind_all("%" + term + "%");
    auto r = st->step();
    return r && *r ? st->int64(0) : -1;
}

// The last column is a divided by b, so 0.3 s beside 0.2 s prints 1.50x; a zero b prints 0 instead
// of dividing.
void row(const char* label, double a, double b, const char* b_label) {
    std::printf("  %-34s %9.4f s   %-22s %9.4f s   %6.2fx\n", label, a, b_label, b, b > 0 ? a / b : 0);
}

}  // namespace

// Returns 2 for bad arguments and 1 when a step fails. A missed target is only printed and still
// returns 0.
int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    auto where = quorvane::bench::bench_db("");
    if (!where) return 1;
    Tree tree;
    tree.home = where->dir / "home";
    tree.drive = tree.home / "My Drive";
    // Has to come before the first command, because the index looks for its notes under HOME.
    setenv("HOME", tree.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (where->dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (where->dir / "data").c_str(), 1);
    AppState state{where->path};

    auto t0 = std::chrono::steady_clock::now();
    if (!write_notes(tree, o.notes)) {
        std::fprintf(stderr, "could not write the notes\n");
        return 1;
    }
    tree.bytes = tree_bytes(tree.drive);
    std::printf("wrote %d notes, %.1f MB, in %.1f s\n", o.notes, tree.bytes / 1e6, seconds_since(t0));

    // Reindex through the registry (each run rebuilds the whole index); the
    // first, on an empty index, also gives the rows the shell loads. After
    // it, the rebuilds over a full index and the shell's loads alternate, so
    // that a change in the machine's load falls on both.
    std::string answer;
    auto reindex_once = [&]() {
        bool ok = false;
        const double t = time_command("kiroku_reindex", nlohmann::json::object(), state, ok, &answer);
        if (!ok) {
            std::fprintf(stderr, "kiroku_reindex was rejected: %s\n", answer.c_str());
            std::exit(1);
        }
        return t;
    };
    const double first_reindex = reindex_once();
    std::printf("kiroku_reindex: %s\n", answer.c_str());

    const std::string script = (where->dir / "load.sql").string();
    const std::string shell_db = (where->dir / "shell.db").string();
    int64_t chunks = 0;
    {
        // The block closes this connection before the timed runs begin, and the checkpoint first
        // moves the write-ahead log into the database file and empties it.
        auto db = open_app_db(state);
        if (!db || !write_load_script(*db, script)) {
            std::fprintf(stderr, "could not write the shell's load script\n");
            return 1;
        }
        chunks = count_chunks(*db, "");
        (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    std::vector<double> reindex_runs, load_runs;
    for (int i = 0; i < o.runs; ++i) {
        reindex_runs.push_back(reindex_once());
        std::error_code ec;
        // The script creates its table, which would fail in a database left by the previous run.
        // The removal happens outside the timed call, and a file that does not exist yet is no
        // error.
        fs::remove(shell_db, ec);
        bool ok = false;
        load_runs.push_back(quorvane::bench::time_program({"sqlite3", shell_db}, script, ok));
        if (!ok) {
            std::fprintf(stderr, "the sqlite3 shell did not load the rows (is the sqlite3 package installed?)\n");
            return 1;
        }
    }

    auto rg = [&](std::vector<std::string> args) {
        std::vector<double> runs;
        for (int i = 0; i < o.runs; ++i) {
            bool ok = false;
            // ripgrep skips dot folders and honours ignore files by default; without these flags
            // it would pass over the notes under .claude.
            std::vector<std::string> argv = {"rg", "--hidden", "--no-ignore"};
            argv.insert(argv.end(), args.begin(), args.end());
            argv.push_back(tree.drive.string());
            // ripgrep exits with 1 when nothing matches, which is the expected outcome for
            // kNowhere and not a failed run.
            runs.push_back(quorvane::bench::time_program(argv, "", ok, 1));
            if (!ok) {
                std::fprintf(stderr, "rg did not run (is the ripgrep package installed?)\n");
                std::exit(1);
            }
        }
        return median(runs);
    };
    // The pattern matches at the end of every line and -c counts them, so ripgrep cannot leave a
    // file at its first match as -l can.
    const double rg_all = rg({"-c", "$"});

    std::vector<double> open_runs;
    for (int i = 0; i < o.runs; ++i) {
        auto t = std::chrono::steady_clock::now();
        auto db = open_app_db(state);
        // The time is taken while db is still open, so closing it is not counted.
        open_runs.push_back(seconds_since(t));
    }

    std::printf("%lld chunks; %d runs each, medians\n\n", static_cast<long long>(chunks), o.runs);
    const double reindex = median(reindex_runs), load = median(load_runs);
    row("kiroku_reindex", reindex, load, "shell load (1 tx)");
    std::printf("  %-34s %9.4f s\n", "(first reindex, index empty)", first_reindex);
    std::printf("  %-34s %9.4f s\n", "rg reading every file", rg_all);
    std::printf("  %-34s %9.4f s\n\n", "(open_app_db alone)", median(open_runs));

    // Starts with the reindex target and is then combined with each term's result. With a load of
    // 0.8 s the reindex may take up to 1.2 s.
    bool met = reindex <= 1.5 * load;
    std::printf("  target reindex <= 1.5x shell load: %s\n\n", reindex <= 1.5 * load ? "met" : "NOT met");

    for (const char* term : {kRare, kCommon, kNowhere}) {
        std::vector<double> cmd_runs, query_runs;
        size_t hits = 0;
        for (int i = 0; i < o.runs; ++i) {
            bool ok = false;
            cmd_runs.push_back(time_command("kiroku_search", {{"question", term}}, state, ok, &answer));
            if (!ok) {
                std::fprintf(stderr, "kiroku_search was rejected: %s\n", answer.c_str());
                return 1;
            }
            // Opened before the clock starts, so query_runs holds the search alone, while cmd_runs
            // covers the whole command.
            auto db = open_app_db(state);
            if (!db) return 1;
            auto t = std::chrono::steady_clock::now();
            auto r = kiroku::search(*db, term, 5);
            query_runs.push_back(seconds_since(t));
            if (r) hits = r->size();
        }
        int64_t matching = 0;
        if (auto db = open_app_db(state)) matching = count_chunks(*db, term);
        const double cmd = median(cmd_runs), query = median(query_runs), rg_l = rg({"-l", term});
        std::printf("  \"%s\": in %lld chunks (%.2f %%), %zu hits\n", term, static_cast<long long>(matching),
                    chunks ? 100.0 * static_cast<double>(matching) / static_cast<double>(chunks) : 0, hits);
        row("kiroku_search (command)", cmd, rg_l, "rg -l");
        row("search query alone", query, rg_l, "rg -l");
        // This compares pointers, not text. It works because the loop copies the same constants;
        // an equal string from elsewhere could fail to match.
        if (term == kRare) {
            // With rg -l at 0.03 s, the query may take 0.003 s and the command 0.01 s.
            bool a = query * 10 <= rg_l, b = cmd * 3 <= rg_l;
            std::printf("  target query >= 10x faster than rg -l: %s; command >= 3x: %s\n\n", a ? "met" : "NOT met",
                        b ? "met" : "NOT met");
            met = met && a && b;
        } else if (term == kCommon) {
            bool a = cmd <= 3 * rg_l;
            std::printf("  target command <= 3x rg -l: %s\n\n", a ? "met" : "NOT met");
            met = met && a;
        } else {
            // No body holds this term, so LIMIT 5 is not reached and the shell's LIKE goes through
            // all the rows.
            std::vector<double> like_runs;
            for (int i = 0; i < o.runs; ++i) {
                bool ok = false;
                // The term is pasted straight into the statement, which suits kNowhere because it
                // has no quote and no LIKE wildcard.
                like_runs.push_back(quorvane::bench::time_sqlite_shell(
                    where->path,
                    std::string("SELECT source, path, title, doc_date, body FROM kiroku_fts WHERE +body LIKE '%") +
                        term + "%' LIMIT 5;",
                    ok));
            }
            const double like = median(like_runs);
            row("kiroku_search (command)", cmd, like, "same LIKE in shell");
            bool a = cmd <= 1.5 * like;
            std::printf("  target command <= 1.5x the shell's LIKE: %s\n\n", a ? "met" : "NOT met");
            met = met && a;
        }
    }
    std::printf("all targets: %s\n", met ? "met" : "NOT all met");
    quorvane::bench::bench_db_done(*where, o.keep);
    return 0;
}
