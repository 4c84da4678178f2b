#include "platform/opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "support/call_command.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// An opener program of the test's own, written as a shell script.
fs::path opener_script(const testing::TempHome& home, const std::string& name, const std::string& body) {
    fs::path p = home.root() / name;
    testing::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

// The window's host as far as the openers go: the system's opener.
class SystemOpenerApp : public AppHandle {
public:
    std::optional<std::string> open_url(const std::string& url) override { return open_with_system(url); }
    void emit(const std::string&, const nlohmann::json&) override {}
    std::string identifier() const override { return "com.orin.quorvane"; }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    void restart() override {}
};

// The opener's own answer is the answer: its exit status, how it ended, or
// that it could not start.
TEST(Opener, TheOpenersExitStatusIsItsAnswer) {
    testing::TempHome home;
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> text;  // the start of the error text, or none
    };
    const Case cases[] = {
        {"opened", "exit 0", std::nullopt},
        {"no-application", "exit 3", " がアドレスを開けませんでした（終了コード 3。"},
        {"failed", "exit 4", " がアドレスを開けませんでした（終了コード 4。"},
        {"killed", "kill -TERM $$", " がアドレスを開く途中で止まりました（シグナル 15）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path program = opener_script(home, c.name, c.body);
        testing::ScopedEnv env;
        env.set("QUORVANE_OPENER", program.string());
        auto r = open_with_system("https://example.invalid/a");
        ASSERT_EQ(r.has_value(), c.text.has_value()) << r.value_or("");
        if (r) {
            EXPECT_EQ(r->rfind(program.string() + *c.text, 0), 0u) << *r;
        }
    }
    testing::ScopedEnv env;
    env.set("QUORVANE_OPENER", (home.root() / "no-such-opener").string());
    auto missing = open_with_system("https://example.invalid/a");
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("を起動できませんでした"), std::string::npos) << *missing;
}

// An opener still running when the wait is over is the handler itself, run
// in the foreground: the address is open. It is reaped when it ends.
TEST(Opener, AnOpenerStillRunningAfterTheWaitHasOpened) {
    testing::TempHome home;
    fs::path fifo = home.root() / "hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path program = opener_script(home, "held", "cat \"" + fifo.string() + "\" >/dev/null\nexit 4");
    testing::ScopedEnv env;
    env.set("QUORVANE_OPENER", program.string());
    EXPECT_EQ(open_with_system("https://example.invalid/a", std::chrono::milliseconds(50)), std::nullopt);
    // Let it go: opening the pipe for writing and closing it ends its read.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

// A command that opens an address answers what the opener answered.
TEST(Opener, AnOpenCommandAnswersTheOpenersFailure) {
    testing::TempHome home;
    fs::path program = opener_script(home, "nothing-opens", "exit 3");
    testing::ScopedEnv env;
    env.set("QUORVANE_OPENER", program.string());
    SystemOpenerApp app;
    Answer a = testing::call_command("open_help", {{"screen", "top"}}, nullptr, &app);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>().rfind(program.string() + " がアドレスを開けませんでした（終了コード 3。", 0), 0u)
        << a.value;
}

}  // namespace
}  // namespace quorvane::platform
