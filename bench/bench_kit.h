// Small pieces the benchmarks share: the median of timed runs and the
// database a run works on (a given file, or one in a fresh temporary folder
// that is removed afterwards unless kept).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" char** environ;

namespace quorvane::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct BenchDb {
    std::filesystem::path dir;  // empty when the caller named the file
    std::string path;
    bool existing = false;      // the named file was there before the run
};

inline std::optional<BenchDb> bench_db(const std::string& given) {
    BenchDb b;
    if (!given.empty()) {
        b.path = given;
        b.existing = std::filesystem::exists(given);
        return b;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return std::nullopt;
    b.dir = tmpl;
    b.path = (b.dir / "quorvane.db").string();
    return b;
}

inline void bench_db_done(const BenchDb& b, bool keep) {
    if (b.dir.empty()) return;
    if (keep) {
        std::printf("kept: %s\n", b.path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(b.dir, ec);
}

// Runs a program found on PATH with its standard input from `stdin_path`
// ("" for /dev/null) and its output to /dev/null, and answers the wall
// seconds; `ok` says whether it exited with a code of at most `ok_max`
// (grep-like tools answer 1 for "nothing found").
inline double time_program(std::vector<std::string> argv, const std::string& stdin_path, bool& ok, int ok_max = 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ok = false;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) <= ok_max;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `sql` in the sqlite3 shell on the file (read-only, rows written to
// /dev/null) and answers the wall seconds; `ok` says whether it ran cleanly.
inline double time_sqlite_shell(const std::string& db_path, std::string sql, bool& ok) {
    return time_program({"sqlite3", "-readonly", db_path, std::move(sql)}, "", ok);
}

}  // namespace quorvane::bench
