// The program ending while calls that mask credentials still run on the
// shared pool and on the sync lane, as when the window quits (or is told to
// end) during the page's last calls. Each round is a process of its own that
// starts the calls, waits until they are masking, and ends the way the
// window ends. Every round must end with the status it was given, never by a
// signal (a call matching over tables the exit has torn down).
//   quorvane_mask_at_exit   (exit 0: every round ended cleanly)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/runtime.h"
#include "base/credential_mask.h"

namespace {

constexpr int kRounds = 40;
constexpr int kTasks = 12;
constexpr int kLaneJobs = 4;
constexpr int kEndStatus = 7;

// A text as a pasted coding-tool note, with keys of several issuers and
// named values, long enough that one masking takes a while.
std::string sample_text() {
    std::string t;
    for (int i = 0; i < 200; ++i) {
        t += "メモ " + std::to_string(i) + ": password=Xk9pQ2mLr7 token: \"ghp_" + std::string(36, 'a' + i % 26) +
             "\" AKIAABCDEFGHIJKLMNOP を使う。売上の集計は来月に回す。\n";
    }
    return t;
}

struct Started {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

// Never destroyed: the calls still running at the end report here.
Started& started() {
    static Started* s = new Started;
    return *s;
}

void mask_once(const std::string& text) {
    if (quorvane::mask_credentials(text).find("ghp_") != std::string::npos) std::abort();
}

// Told once the call has masked the text once (the mask's tables are then
// built), it goes on masking: some calls end soon after the end is asked,
// some never do.
void masking(const std::string& text, bool endless) {
    mask_once(text);
    {
        std::lock_guard<std::mutex> lock(started().mu);
        ++started().count;
    }
    started().cv.notify_all();
    for (int i = 0; endless || i < 20; ++i) mask_once(text);
}

// The ways a round ends: the calls end soon after the end is asked; they
// never end, and the end waits for them a little; or a task pauses between
// rounds of its work, as the daily sync does, and the end would wait for an
// hour (the test's time limit catches a pause that is not cut short).
enum class Kind { Ending, Endless, Pausing };

[[noreturn]] void one_round(int round) {
    const std::string text = sample_text();
    const auto kind = static_cast<Kind>(round % 3);
    const bool endless = kind == Kind::Endless;
    if (kind == Kind::Pausing) {
        quorvane::spawn_task([] {
            while (quorvane::pause_for(std::chrono::hours(24))) {
            }
        });
    }
    for (int i = 0; i < kTasks; ++i) quorvane::spawn_task([text, endless] { masking(text, endless); });
    for (int i = 0; i < kLaneJobs; ++i) quorvane::run_in_order([text, endless] { masking(text, endless); });
    {
        // the lane runs its jobs one after the other: its first one has started
        std::unique_lock<std::mutex> lock(started().mu);
        started().cv.wait(lock, [] { return started().count >= kTasks + 1; });
    }
    switch (kind) {
        case Kind::Ending: quorvane::end_process(kEndStatus);
        case Kind::Endless: quorvane::end_process(kEndStatus, std::chrono::milliseconds(100));
        case Kind::Pausing: quorvane::end_process(kEndStatus, std::chrono::hours(1));
    }
    std::abort();
}

}  // namespace

int main() {
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 2;
        }
        if (pid == 0) one_round(round);
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) {
            std::perror("waitpid");
            return 2;
        }
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "round %d ended by signal %d (%s)\n", round, WTERMSIG(status), strsignal(WTERMSIG(status)));
            ++failed;
        } else if (WEXITSTATUS(status) != kEndStatus) {
            std::fprintf(stderr, "round %d ended with status %d\n", round, WEXITSTATUS(status));
            ++failed;
        }
    }
    if (failed) std::fprintf(stderr, "%d of %d rounds did not end cleanly\n", failed, kRounds);
    return failed ? 1 : 0;
}
