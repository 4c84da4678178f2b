// After the window process gives up the right to raise priorities, neither it nor a program
// it starts can put a thread under real-time scheduling. Run by an ordinary user the right
// was never there; run by root it was, and the web view's message threads took it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/priority.h"

namespace quorvane::platform {
namespace {

// In a child process: 0 when every check passed, else the number of the first that failed.
int in_child(int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Priority, NoRealTimeThreadAfterGivingUpTheRight) {
    EXPECT_EQ(in_child([] {
                  if (!forgo_realtime_priority()) return 1;
                  sched_param p{};
                  p.sched_priority = 5;
                  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0) return 2;
                  // A program started afterwards (the web view's processes) cannot either.
                  if (std::system("exec chrt -r 5 true 2>/dev/null") == 0) return 3;
                  // Asked twice (a restart runs start-up again in the same process): still fine.
                  if (!forgo_realtime_priority()) return 4;
                  return 0;
              }),
              0);
}

}  // namespace
}  // namespace quorvane::platform
