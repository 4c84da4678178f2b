// Start-up of the real window beside a bare GTK 3 + WebKitGTK 4.1 program on
// the same assembled page. Each run starts the program, times the moment the
// page's first script has run (the script given to both: the window's test
// hook QUORVANE_TEST_PAGE_SCRIPT, the bare program's second argument; each
// program prints "page-test: page script ran" on its own stdout once the
// script has reached its first wait), waits 2 s and sums the resident memory of the program's
// process tree (the web and network processes included), then ends it. The
// two alternate, after one unmeasured warm-up run each. Run it under one
// virtual display and one D-Bus session:
//
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session --
//     build/quorvane_bench_startup [--runs 7] [--app build/quorvane]
//     [--bare build/quorvane_bench_startup_bare] [--page build/frontend/index.html]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_kit.h"

extern char** environ;

namespace fs = std::filesystem;
using quorvane::bench::median;

namespace {

constexpr const char* kMarker = "page-test: page script ran";

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Every process whose parent chain reaches `root`, and `root` itself.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> tree;
    for (const auto& [pid, _] : parent) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                tree.push_back(pid);
                break;
            }
        }
    }
    return tree;
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct Sample {
    bool ok = false;
    double seconds = 0;  // start to the page script's line
    double rss_mb = 0;   // summed over the tree, 2 s after
    int processes = 0;
};

Sample run_once(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    Sample s;
    int out[2];
    if (pipe(out) != 0) return s;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> envp, args;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = argv;
    for (auto& a : argv_store) args.push_back(a.data());
    args.push_back(nullptr);

    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return s;
    }
    std::string seen;
    auto deadline = t0 + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(kMarker) != std::string::npos) {
            s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            s.ok = true;
            break;
        }
    }
    if (s.ok) {
        // Keep reading so that a full pipe never stalls the program.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                if (read(out[0], buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // A program that ended in the meantime would count as using nothing.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before its memory was read\n", argv[0].c_str());
            s.ok = false;
            close(out[0]);
            return s;
        }
        for (pid_t p : process_tree(pid)) {
            s.rss_mb += static_cast<double>(rss_kb(p)) / 1024.0;
            ++s.processes;
        }
    }
    std::vector<pid_t> tree = process_tree(pid);
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (pid_t p : tree) kill(p, SIGKILL);
    close(out[0]);
    return s;
}

fs::path beside_self(const char* name) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / name;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 7;
    fs::path app = beside_self("quorvane"), bare = beside_self("quorvane_bench_startup_bare");
    fs::path page = beside_self("frontend") / "index.html";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--app" && i + 1 < argc) app = argv[++i];
        else if (a == "--bare" && i + 1 < argc) bare = argv[++i];
        else if (a == "--page" && i + 1 < argc) page = argv[++i];
        else {
            std::fprintf(stderr, "usage: quorvane_bench_startup [--runs N] [--app P] [--bare P] [--page P]\n");
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run -a dbus-run-session -- …\n");
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "quorvane-startup-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path work = tmpl;
    fs::path script = work / "script.js";
    // Reaches its first wait at once and never answers: the window's hook
    // would end the program on an answer, and the memory is read 2 s later.
    // The resolver is kept on the page: a promise nothing can reach is
    // collected, and the window takes that for a failed script and ends.
    std::ofstream(script) << "await new Promise(function (resolve) { window.__benchHold = resolve; });\n";
    fs::create_directories(work / "home");
    std::vector<std::string> app_env = {"HOME=" + (work / "home").string(),
                                        "XDG_CONFIG_HOME=" + (work / "config").string(),
                                        "XDG_DATA_HOME=" + (work / "data").string(),
                                        "QUORVANE_TEST_PAGE_SCRIPT=" + script.string()};
    std::vector<std::string> app_argv = {fs::absolute(app).string()};
    std::vector<std::string> bare_argv = {fs::absolute(bare).string(), fs::absolute(page).string(), script.string()};

    std::printf("load average before: %s\n", load_average().c_str());
    // One unmeasured run each: the app's first start sets up its files.
    Sample wa = run_once(app_argv, app_env), wb = run_once(bare_argv, {"HOME=" + (work / "home").string()});
    if (!wa.ok || !wb.ok) {
        std::fprintf(stderr, "warm-up failed (app %s, bare %s)\n", wa.ok ? "ok" : "no page script",
                     wb.ok ? "ok" : "no page script");
        return 1;
    }
    std::vector<double> app_s, bare_s, app_mb, bare_mb;
    for (int i = 0; i < runs; ++i) {
        Sample a = run_once(app_argv, app_env);
        Sample b = run_once(bare_argv, {"HOME=" + (work / "home").string()});
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        std::printf("run %d: window %.3f s %.1f MB (%d processes)   bare %.3f s %.1f MB (%d processes)\n", i + 1,
                    a.seconds, a.rss_mb, a.processes, b.seconds, b.rss_mb, b.processes);
        app_s.push_back(a.seconds);
        bare_s.push_back(b.seconds);
        app_mb.push_back(a.rss_mb);
        bare_mb.push_back(b.rss_mb);
    }
    double ta = median(app_s), tb = median(bare_s), ma = median(app_mb), mb = median(bare_mb);
    std::printf("\nmedian of %d      start to page script   RSS of the tree 2 s after\n", runs);
    std::printf("window           %8.3f s              %8.1f MB\n", ta, ma);
    std::printf("bare program     %8.3f s              %8.1f MB\n", tb, mb);
    std::printf("ratio            %8.2f×  %s         %8.2f×  %s\n", ta / tb, ta / tb <= 1.1 ? "(≤ 1.1)" : "(> 1.1)",
                ma / mb, ma / mb <= 1.1 ? "(≤ 1.1)" : "(> 1.1)");
    std::printf("load average after: %s\n", load_average().c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
