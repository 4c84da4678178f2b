// Times aidoku_prefix (the recent topics of three AI-tool log folders)
// through the command registry on a generated tree, beside the time to read
// each file's bounded prefix once (the lines up to where its reader stops,
// known here as the files are written), and notes the bytes the command
// read and the peak memory of the process.
//
//   quorvane_bench_aidoku [--full] [--claude N] [--codex N] [--cursor N] [--runs N] [--keep]
//   quorvane_bench_aidoku --long-lines [--runs N] [--keep]
//   quorvane_bench_aidoku --huge-prompts [--runs N] [--keep]
//
// Default 220 Claude Code files (~240 MB), 50 Codex and 30 Cursor sessions;
// --full: 2,206, 500 and 300. The tree is written under a fresh temporary
// HOME and removed afterwards unless --keep is given. --long-lines instead
// times aidoku_prefix on a Claude Code folder of one session whose one long
// line follows its first prompt: 2 GiB of NUL bytes without a line end (a
// sparse file, as a crash leaves it), or a 300 MiB assistant line.
// --huge-prompts times aidoku_prefix as the advisor's turn calls it (20
// sessions a folder) on a Claude Code folder of 20 sessions whose first
// prompt is 7 MiB of prose with a key at its start (a whole log pasted),
// beside the time to read and parse those 20 lines.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "bench_kit.h"

using namespace quorvane;
namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::bench::median;

namespace {

struct Options {
    int claude = 220, codex = 50, cursor = 30;
    int runs = 5;
    bool keep = false;
    bool long_lines = false;
    bool huge_prompts = false;
};

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep") {
            o.keep = true;
        } else if (a == "--long-lines") {
            o.long_lines = true;
        } else if (a == "--huge-prompts") {
            o.huge_prompts = true;
        } else if (a == "--full") {
            o.claude = 2206, o.codex = 500, o.cursor = 300;
        } else if ((a == "--claude" || a == "--codex" || a == "--cursor" || a == "--runs") && i + 1 < argc) {
            int v = std::max(0, std::atoi(argv[++i]));
            if (a == "--claude") o.claude = v;
            if (a == "--codex") o.codex = v;
            if (a == "--cursor") o.cursor = v;
            if (a == "--runs") o.runs = std::max(1, v);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--full] [--claude N] [--codex N] [--cursor N] [--runs N] [--keep]\n"
                         "       %s --long-lines [--runs N] [--keep]\n"
                         "       %s --huge-prompts [--runs N] [--keep]\n",
                         argv[0], argv[0], argv[0]);
            return false;
        }
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One written file: where its reader stops and the longest line before that.
struct Written {
    fs::path path;
    uint64_t size = 0;
    uint64_t prefix = 0;
    uint64_t longest = 0;
};

// Writes the lines and notes the prefix: lines [0, stop] (all of them when
// `stop` is past the end).
Written write_lines(const fs::path& path, const std::vector<std::string>& lines, size_t stop) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    Written w{path};
    for (size_t i = 0; i < lines.size(); ++i) {
        out << lines[i] << '\n';
        w.size += lines[i].size() + 1;
        if (i <= stop) {
            w.prefix += lines[i].size() + 1;
            w.longest = std::max<uint64_t>(w.longest, lines[i].size());
        }
    }
    return w;
}

std::string filler(std::mt19937_64& rng, size_t n) {
    static const char* const words[] = {"請求書", "在庫", "the ", "build ", "テスト", "diff ", "確認", "error ", "ok "};
    std::string s;
    while (s.size() < n) s += words[rng() % std::size(words)];
    return s;
}

std::string stamp(int day, int minute) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2026-12-%02dT%02d:%02d:00.000Z", day, (minute / 60) % 24, minute % 60);
    return buf;
}

// A Claude Code session: opens with a real prompt; a quarter carry a custom
// title on the second line (the reader then stops at the next real prompt);
// the others are read to line 400. Tool results of 1–3.4 MB sit inside the
// prefix of a fifth of the files and past line 400 of a quarter.
Written claude_file(std::mt19937_64& rng, const fs::path& dir, int i) {
    const std::string id = "0000aaaa-bench-" + std::to_string(100000 + i);
    const int day = 1 + i % 14;
    const bool titled = i % 4 == 0;
    const size_t count = i % 2 ? 420 + rng() % 500 : 40 + rng() % 340;
    const size_t second_prompt = 5 + rng() % 50;
    const size_t big_in_prefix = i % 5 == 2 ? 3 + rng() % 30 : SIZE_MAX;
    const size_t big_late = i % 4 == 1 && count > 410 ? 401 + rng() % (count - 401) : SIZE_MAX;
    auto prompt = [&](size_t n) {
        return json{{"type", "user"},
                    {"sessionId", id},
                    {"timestamp", stamp(day, static_cast<int>(n))},
                    {"message", {{"role", "user"}, {"content", "請求書の締め日を20日に変える手順を教えて（案件" +
                                                                 std::to_string(i) + "の" + std::to_string(n) + "）"}}}}
            .dump();
    };
    // In Claude Code's own order of keys (the line's type before its
    // message, the result's id before its output), not sorted as a json
    // object would write them.
    auto tool_result = [&](size_t bytes) {
        return nlohmann::ordered_json{{"type", "user"},
                    {"sessionId", id},
                    {"message",
                     {{"role", "user"},
                      {"content", nlohmann::ordered_json::array({{{"tool_use_id", "toolu_bench"}, {"type", "tool_result"},
                                                                  {"content", std::string(bytes, 'x')}}})}}}}
            .dump();
    };
    std::vector<std::string> lines;
    size_t stop = SIZE_MAX;
    for (size_t n = 0; n < count; ++n) {
        if (n == 0) {
            lines.push_back(prompt(n));
        } else if (n == 1 && titled) {
            lines.push_back(json{{"type", "custom-title"}, {"customTitle", "締め日変更 " + std::to_string(i)}, {"sessionId", id}}.dump());
        } else if (n == second_prompt) {
            lines.push_back(prompt(n));
            if (titled) stop = n;
        } else if (n == big_in_prefix || n == big_late) {
            lines.push_back(tool_result(1'000'000 + rng() % 2'400'000));
        } else if (n % 7 == 3) {
            lines.push_back(tool_result(200 + rng() % 2000));
        } else {
            lines.push_back(json{{"type", "assistant"},
                                 {"sessionId", id},
                                 {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", filler(rng, 80 + rng() % 400)}}})}}}}
                                .dump());
        }
    }
    if (stop == SIZE_MAX) stop = 399;
    return write_lines(dir / (id + ".jsonl"), lines, stop);
}

// A Codex session: metadata, a few other records, then the user's message
// (the reader stops there); one in ten has no message in its first 300 lines.
Written codex_file(std::mt19937_64& rng, const fs::path& sessions, int i) {
    const int day = 1 + i % 14;
    char name[96];
    std::snprintf(name, sizeof name, "2026/12/%02d/rollout-2026-12-%02dT10-00-00-c0dex%05d.jsonl", day, day, i);
    const bool none = i % 10 == 7;
    const size_t at = none ? SIZE_MAX : 1 + rng() % 12;
    const size_t count = none ? 320 : at + 20 + rng() % 200;
    std::vector<std::string> lines;
    for (size_t n = 0; n < count; ++n) {
        if (n == 0) {
            lines.push_back(json{{"timestamp", stamp(day, 0)}, {"type", "session_meta"},
                                 {"payload", {{"id", "c0dex" + std::to_string(i)}, {"timestamp", stamp(day, 0)}, {"cwd", "/srv/app"}}}}
                                .dump());
        } else if (n == at) {
            lines.push_back(json{{"timestamp", stamp(day, 1)}, {"type", "event_msg"},
                                 {"payload", {{"type", "user_message"}, {"message", "月次の売上集計が合わない原因を調べて " + std::to_string(i)}}}}
                                .dump());
        } else {
            lines.push_back(json{{"timestamp", stamp(day, 1)}, {"type", "response_item"},
                                 {"payload", {{"type", "message"}, {"role", "assistant"},
                                              {"content", json::array({{{"type", "output_text"}, {"text", filler(rng, 100 + rng() % 600)}}})}}}}
                                .dump());
        }
    }
    return write_lines(sessions / name, lines, none ? 299 : at);
}

// A Cursor transcript: a few assistant lines, then the question in
// <user_query> tags (the reader stops there); one in ten has none in its
// first 100 lines.
Written cursor_file(std::mt19937_64& rng, const fs::path& projects, int i) {
    const std::string t = "cur5or-" + std::to_string(i);
    const bool none = i % 10 == 4;
    const size_t at = none ? SIZE_MAX : rng() % 4;
    const size_t count = none ? 120 : at + 10 + rng() % 80;
    std::vector<std::string> lines;
    for (size_t n = 0; n < count; ++n) {
        const bool user = n == at;
        std::string text = user ? "<user_query>\n在庫表の列を並べ替えたい " + std::to_string(i) + "\n</user_query>" : filler(rng, 100 + rng() % 500);
        lines.push_back(json{{"role", user ? "user" : "assistant"},
                             {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}}
                            .dump());
    }
    return write_lines(projects / ("proj" + std::to_string(i % 6)) / "agent-transcripts" / t / (t + ".jsonl"), lines,
                       none ? 99 : at);
}

uint64_t proc_value(const char* file, const char* key) {
    std::ifstream in(file);
    std::string k;
    uint64_t v = 0;
    while (in >> k) {
        if (k == key) {
            in >> v;
            return v;
        }
    }
    return 0;
}

// Each file's bounded prefix read once, in 64 KiB reads.
double read_prefixes(const std::vector<Written>& files, uint64_t& bytes) {
    static char buf[65536];
    bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : files) {
        int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        uint64_t left = f.prefix;
        while (left > 0) {
            ssize_t n = ::read(fd, buf, std::min<uint64_t>(left, sizeof buf));
            if (n <= 0) break;
            left -= static_cast<uint64_t>(n);
            bytes += static_cast<uint64_t>(n);
        }
        ::close(fd);
    }
    return seconds_since(t0);
}

// aidoku_prefix through the registry: the seconds, whether it answered, the
// answer's text.
double prefix_call(AppState& state, bool& ok, std::string& answer) {
    auto t = std::chrono::steady_clock::now();
    dispatch("aidoku_prefix", json{{"sinceDays", 0}, {"topN", 8u}}, &state, nullptr, [&](const Answer& a) {
        ok = a.ok;
        answer = a.value.dump();
    });
    return seconds_since(t);
}

// One Claude Code folder per case, each registered alone and timed in a
// process of its own (what one case leaves held would count in the next):
// a session whose first prompt is followed by one long line.
int long_lines(const fs::path& home, AppState& state, int runs) {
    const std::string prompt =
        json{{"type", "user"}, {"timestamp", "2026-12-16T01:00:00.000Z"},
             {"message", {{"role", "user"}, {"content", "締め日の変更で請求書がずれる件を相談したい"}}}}
            .dump() +
        "\n";
    struct Case {
        const char* what;
        std::function<bool(const fs::path& file)> write;
    } cases[] = {
        {"2 GiB of NUL bytes without a line end (sparse)", [&](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << prompt;
             return ::truncate(file.c_str(), 2ll << 30) == 0;
         }},
        {"a 300 MiB assistant line, then a title", [&](const fs::path& file) {
             std::ofstream out(file, std::ios::binary);
             out << prompt << R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")";
             const std::string chunk(1 << 20, 'a');
             for (int i = 0; i < 300; ++i) out << chunk;
             out << "\"}]}}\n" << json{{"type", "custom-title"}, {"sessionId", "s"}, {"customTitle", "長い行の後の題"}}.dump() << "\n";
             return static_cast<bool>(out);
         }},
    };
    int at = 0;
    for (const auto& c : cases) {
        const fs::path root = home / ("long" + std::to_string(at++)) / ".claude";
        const fs::path file = root / "projects" / "-srv-work-app" / "s.jsonl";
        fs::create_directories(file.parent_path());
        auto t0 = std::chrono::steady_clock::now();
        if (!c.write(file)) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            return 1;
        }
        std::printf("%s: %.1f MiB written in %.1f s\n", c.what, fs::file_size(file) / 1048576.0, seconds_since(t0));
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            fs::remove(file);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
            continue;
        }
        bool ok = false;
        std::string answer;
        dispatch("aidoku_folders_set",
                 json{{"folders", json::array({{{"path", root.string()}, {"engine", "claude_code"}, {"label", "x"}}})}},
                 &state, nullptr, [&](const Answer& a) { ok = a.ok; });
        if (!ok) return 1;
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const uint64_t rss_before = proc_value("/proc/self/status", "VmHWM:");
        std::vector<double> times;
        uint64_t rchar = 0;
        for (int i = 0; i < runs; ++i) {
            const uint64_t r0 = proc_value("/proc/self/io", "rchar:");
            times.push_back(prefix_call(state, ok, answer));
            rchar = proc_value("/proc/self/io", "rchar:") - r0;
            if (!ok) {
                std::fprintf(stderr, "aidoku_prefix was rejected: %s\n", answer.c_str());
                return 1;
            }
        }
        // The first call of a process pays for the memory the later ones
        // find already taken: both are shown, the target is on the worse.
        const double peak_mb = proc_value("/proc/self/status", "VmHWM:") / 1024.0;
        const double cmd = std::max(times.front(), median(times));
        std::printf("  %-34s %9.3f s   (first call; median of %d: %.3f s)\n", "aidoku_prefix", times.front(), runs,
                    median(times));
        std::printf("  %-34s %9.1f MB\n", "bytes read by one call (rchar)", rchar / 1e6);
        std::printf("  %-34s %9.1f MB  (%.1f MB before the calls)\n", "peak RSS (VmHWM)", peak_mb, rss_before / 1024.0);
        const size_t item = answer.rfind("・");
        std::printf("  answer's item: %s\n", item == std::string::npos ? answer.c_str() : answer.c_str() + item);
        std::printf("  target <= 2 s and <= 100 MB: %s\n\n", cmd <= 2.0 && peak_mb <= 100 ? "met" : "NOT met");
        std::fflush(stdout);
        _exit(0);
    }
    return 0;
}

// A Claude Code folder of 20 sessions, each one user line whose prompt is
// 7 MiB of Japanese prose with figures, a key at its start; aidoku_prefix
// as the turn calls it, beside reading and parsing the 20 lines once.
int huge_prompts(const fs::path& home, AppState& state, int runs) {
    const fs::path root = home / "huge" / ".claude";
    const fs::path project = root / "projects" / "-srv-work-app";
    fs::create_directories(project);
    std::string prompt = "このトークン ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij で push できない件、ログを貼ります\n";
    const std::string line = "2026-12-16 10:00:01 売上の集計で 12,345 件を読み、請求書 678 通を作りました（token: 5）\n";
    while (prompt.size() < (7u << 20)) prompt += line;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<fs::path> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(project / ("s" + std::to_string(i) + ".jsonl"));
        std::ofstream(files.back(), std::ios::binary)
            << json{{"type", "user"}, {"timestamp", "2026-12-16T01:00:00.000Z"},
                    {"message", {{"role", "user"}, {"content", prompt}}}}.dump()
            << "\n";
    }
    std::printf("wrote 20 sessions of a %.1f MiB first prompt in %.1f s\n", prompt.size() / 1048576.0, seconds_since(t0));
    bool ok = false;
    std::string answer;
    dispatch("aidoku_folders_set",
             json{{"folders", json::array({{{"path", root.string()}, {"engine", "claude_code"}, {"label", "x"}}})}}, &state,
             nullptr, [&](const Answer& a) { ok = a.ok; });
    if (!ok) return 1;
    auto parse_lines = [&] {
        auto t = std::chrono::steady_clock::now();
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (json::parse(text, nullptr, false).is_discarded()) return -1.0;
        }
        return seconds_since(t);
    };
    prefix_call(state, ok, answer);  // warm the cache
    std::vector<double> command_runs, parse_runs;
    for (int i = 0; i < runs; ++i) {
        parse_runs.push_back(parse_lines());
        command_runs.push_back(prefix_call(state, ok, answer));
        if (!ok) {
            std::fprintf(stderr, "aidoku_prefix was rejected: %s\n", answer.c_str());
            return 1;
        }
    }
    const double cmd = median(command_runs), parse = median(parse_runs);
    std::printf("\n%d runs each, medians, warm cache\n", runs);
    std::printf("  %-34s %9.3f s\n", "aidoku_prefix (the turn's block)", cmd);
    std::printf("  %-34s %9.3f s   %6.2fx\n", "the 20 lines read and parsed", parse, parse > 0 ? cmd / parse : 0);
    const size_t item = answer.find("題：");
    std::printf("  first topic: %s\n", item == std::string::npos ? answer.c_str() : answer.substr(item, 120).c_str());
    std::printf("  target <= 2x the lines read and parsed: %s\n", cmd <= 2 * parse ? "met" : "NOT met");
    return cmd <= 2 * parse ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    auto where = quorvane::bench::bench_db("");
    if (!where) return 1;
    const fs::path home = where->dir / "home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (where->dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (where->dir / "data").c_str(), 1);
    AppState state{where->path};
    if (o.long_lines || o.huge_prompts) {
        const int rc = o.long_lines ? long_lines(home, state, o.runs) : huge_prompts(home, state, o.runs);
        quorvane::bench::bench_db_done(*where, o.keep);
        return rc;
    }

    std::mt19937_64 rng(20261216);
    std::vector<Written> files;
    uint64_t total = 0, prefixes = 0, longest = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < o.claude; ++i)
        files.push_back(claude_file(rng, home / ".claude/projects" / ("-srv-work-app" + std::to_string(i % 20)), i));
    for (int i = 0; i < o.codex; ++i) files.push_back(codex_file(rng, home / ".codex/sessions", i));
    for (int i = 0; i < o.cursor; ++i) files.push_back(cursor_file(rng, home / ".cursor/projects", i));
    for (const auto& f : files) total += f.size, prefixes += f.prefix, longest = std::max(longest, f.longest);
    std::printf("wrote %d Claude Code, %d Codex, %d Cursor files: %.1f MB (bounded prefixes %.1f MB, longest line in them %.2f MB) in %.1f s\n",
                o.claude, o.codex, o.cursor, total / 1e6, prefixes / 1e6, longest / 1e6, seconds_since(t0));

    json folders = json::array({{{"path", (home / ".claude").string()}, {"engine", "claude_code"}, {"label", "Claude Code"}},
                                {{"path", (home / ".codex").string()}, {"engine", "codex"}, {"label", "Codex CLI"}},
                                {{"path", (home / ".cursor").string()}, {"engine", "cursor"}, {"label", "Cursor"}}});
    bool ok = false;
    std::string answer;
    auto call = [&](const char* name, json args) {
        auto t = std::chrono::steady_clock::now();
        dispatch(name, std::move(args), &state, nullptr, [&](const Answer& a) {
            ok = a.ok;
            answer = a.value.dump();
        });
        return seconds_since(t);
    };
    call("aidoku_folders_set", {{"folders", folders}});
    if (!ok) {
        std::fprintf(stderr, "aidoku_folders_set was rejected: %s\n", answer.c_str());
        return 1;
    }
    const json prefix_args = {{"sinceDays", 30}, {"topN", 10u}};

    // Warm the cache: one pass of each over the whole tree.
    uint64_t read = 0;
    (void)read_prefixes(files, read);
    call("aidoku_prefix", prefix_args);
    if (!ok) {
        std::fprintf(stderr, "aidoku_prefix was rejected: %s\n", answer.c_str());
        return 1;
    }

    // The two alternate, so that a change in the machine's load falls on both.
    std::vector<double> prefix_runs, command_runs;
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const uint64_t rss_before = proc_value("/proc/self/status", "VmHWM:");
    uint64_t rchar = 0;
    for (int i = 0; i < o.runs; ++i) {
        prefix_runs.push_back(read_prefixes(files, read));
        const uint64_t r0 = proc_value("/proc/self/io", "rchar:");
        command_runs.push_back(call("aidoku_prefix", prefix_args));
        rchar = proc_value("/proc/self/io", "rchar:") - r0;
    }
    const uint64_t peak_kb = proc_value("/proc/self/status", "VmHWM:");

    const double cmd = median(command_runs), pre = median(prefix_runs);
    const uint64_t byte_bound = prefixes + 65536ull * files.size();
    const double rss_bound_mb = 64.0 + longest / 1048576.0;
    std::printf("\n%d runs each, medians, warm cache\n", o.runs);
    std::printf("  %-34s %9.4f s\n", "aidoku_prefix (command)", cmd);
    std::printf("  %-34s %9.4f s   %6.2fx\n", "bounded prefixes read once", pre, pre > 0 ? cmd / pre : 0);
    std::printf("  %-34s %9.1f MB  (bound %.1f MB: prefixes + 64 KiB a file)\n", "bytes read by one call (rchar)",
                rchar / 1e6, byte_bound / 1e6);
    std::printf("  %-34s %9.1f MB  (bound %.1f MB: 64 MB + longest line; %.1f MB before the calls)\n",
                "peak RSS (VmHWM)", peak_kb / 1024.0, rss_bound_mb, rss_before / 1024.0);
    std::printf("  answer: %.160s…\n\n", answer.c_str());

    const bool t1 = cmd <= 3 * pre, t2 = rchar <= byte_bound, t3 = peak_kb / 1024.0 <= rss_bound_mb;
    std::printf("  target command <= 3x prefix read: %s\n", t1 ? "met" : "NOT met");
    std::printf("  target bytes read <= prefixes + 64 KiB a file: %s\n", t2 ? "met" : "NOT met");
    std::printf("  target peak RSS <= 64 MB + longest line: %s\n", t3 ? "met" : "NOT met");
    if (o.claude >= 2206) std::printf("  target command <= 2 s on the full tree: %s\n", cmd <= 2.0 ? "met" : "NOT met");
    quorvane::bench::bench_db_done(*where, o.keep);
    return 0;
}
