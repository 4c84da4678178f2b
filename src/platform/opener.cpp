#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/app_paths.h"

extern char** environ;

namespace quorvane::platform {

namespace {

// What the watcher of one opener saw: nothing yet, or how it ended.
struct OpenerEnd {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    int status = 0;
};

std::optional<std::string> end_text(const std::string& program, int status) {
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0) return std::nullopt;
        return program + " がアドレスを開けませんでした（終了コード " + std::to_string(code) +
               "。開くアプリが見つからないか、開く操作が失敗しました）";
    }
    if (WIFSIGNALED(status))
        return program + " がアドレスを開く途中で止まりました（シグナル " + std::to_string(WTERMSIG(status)) + "）";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> open_with_system(const std::string& url, std::chrono::milliseconds wait) {
    if (url.empty()) return std::string("開くアドレスが空です");
    // An address that starts with "-" would be read as an option of the opener.
    if (url[0] == '-') return std::string("開けないアドレスです：") + url;
    std::string program = setting("OPENER", "xdg-open");
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return program + " を起動できませんでした：" + std::strerror(rc);
    // The watcher reaps the opener whenever it ends; the caller waits for it
    // at most `wait`.
    auto end = std::make_shared<OpenerEnd>();
    std::thread([pid, end] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(end->mu);
        end->ended = true;
        end->status = status;
        end->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(end->mu);
    if (!end->cv.wait_for(lock, wait, [&] { return end->ended; })) return std::nullopt;
    return end_text(program, end->status);
}

}  // namespace quorvane::platform
