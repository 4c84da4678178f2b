#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

#include "commands/app_paths.h"

extern char** environ;

namespace quorvane::platform {

std::optional<std::string> open_with_system(const std::string& url) {
    if (url.empty()) return std::string("開くアドレスが空です");
    // An address that starts with "-" would be read as an option of the opener.
    if (url[0] == '-') return std::string("開けないアドレスです：") + url;
    std::string program = setting("OPENER", "xdg-open");
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return program + " を起動できませんでした：" + std::strerror(rc);
    // The opener hands the address on and ends; reap it off this thread.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace quorvane::platform
