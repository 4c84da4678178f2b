#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"
#include "support/within.h"

using namespace quorvane;
using quorvane::testing::names_in;
using quorvane::testing::read_file;
using quorvane::testing::TempHome;
using quorvane::testing::with_file_size_limit;
using quorvane::testing::within;
using quorvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

std::vector<fs::path> scratch_files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".writing")) out.push_back(e.path());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Runs `body` in a child process and answers how it ended: its exit code,
// or 128 + the signal that ended it.
int in_child(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

constexpr int kStoppedBeforePlace = 42;
void end_before_place(const fs::path&) { ::_exit(kStoppedBeforePlace); }

struct Writer {
    const char* name;
    Result<void, FileError> (*write)(const fs::path&, std::string_view, unsigned);
    bool old_file;  // the target exists before the write
};
const Writer kWriters[] = {
    {"replace_file", replace_file, true},
    {"create_file", create_file, false},
};

// A writer killed once its scratch file is whole: the target is as it was,
// the scratch file holds the new bytes, and the next write of the same
// target removes it. Look-alikes of other files stay.
TEST(Files, AWriteStoppedBeforeTheRenameLeavesTheOldFileAndTheNextWriteClearsIt) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        TempHome home;
        const fs::path dir = home.root() / "settings";
        fs::create_directories(dir);
        const fs::path target = dir / "顧客.json";
        if (w.old_file) {
            ASSERT_TRUE(replace_file(target, "old", 0600).ok());
        }
        write_file(dir / "他.json.tmp.AbC123.writing", "another file's scratch");
        fs::create_symlink(dir / "nowhere", dir / "顧客.json.tmp.XyZ789.writing");

        int ended = in_child([&] {
            files_for_tests::set_before_place(end_before_place);
            (void)w.write(target, "new", 0600);
        });
        ASSERT_EQ(ended, kStoppedBeforePlace);

        if (w.old_file) {
            EXPECT_EQ(read_file(target), "old");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
        std::vector<fs::path> left;
        for (const fs::path& p : scratch_files_in(dir))
            if (fs::is_regular_file(fs::symlink_status(p)) && p.filename().string().starts_with("顧客.json"))
                left.push_back(p);
        ASSERT_EQ(left.size(), 1u) << "the stopped write's scratch file";
        EXPECT_EQ(read_file(left[0]), "new");
        EXPECT_EQ(mode_of(left[0]), 0600u);

        auto again = w.write(target, "newer", 0600);
        ASSERT_TRUE(again.ok()) << to_text(again.error());
        EXPECT_EQ(read_file(target), "newer");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"他.json.tmp.AbC123.writing", "顧客.json",
                                                           "顧客.json.tmp.XyZ789.writing"}));
    }
}

int g_reached[2] = {-1, -1};  // the child writes a byte once its scratch file is whole
int g_go_on[2] = {-1, -1};    // the parent writes a byte to let it rename

void wait_before_place(const fs::path&) {
    char c = 1;
    if (::write(g_reached[1], &c, 1) != 1) ::_exit(3);
    if (::read(g_go_on[0], &c, 1) != 1) ::_exit(4);
}

// The clean-up of one write never takes the scratch file of a writer that
// is still at work: that writer's rename goes through afterwards.
TEST(Files, AScratchFileOfALiveWriterIsLeftAlone) {
    TempHome home;
    const fs::path target = home.root() / "window.json";
    ASSERT_TRUE(replace_file(target, "first").ok());
    ASSERT_EQ(::pipe(g_reached), 0);
    ASSERT_EQ(::pipe(g_go_on), 0);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(g_go_on[1]);
        files_for_tests::set_before_place(wait_before_place);
        ::_exit(replace_file(target, "child").ok() ? 0 : 5);
    }
    ::close(g_go_on[0]);
    // However this test ends, the child is let go: its read then answers.
    struct LetGo {
        ~LetGo() {
            for (int fd : {g_reached[0], g_reached[1], g_go_on[1]}) ::close(fd);
        }
    } let_go;
    char c = 0;
    ASSERT_EQ(within(kDeadline, "the child's scratch file is written", [&] { return ::read(g_reached[0], &c, 1); }),
              1);
    ASSERT_EQ(scratch_files_in(home.root()).size(), 1u);

    auto mine = replace_file(target, "parent");
    ASSERT_TRUE(mine.ok()) << to_text(mine.error());
    EXPECT_EQ(read_file(target), "parent");
    EXPECT_EQ(scratch_files_in(home.root()).size(), 1u) << "the live writer's scratch file was removed";

    ASSERT_EQ(::write(g_go_on[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's write failed";
    EXPECT_EQ(read_file(target), "child");
    EXPECT_TRUE(scratch_files_in(home.root()).empty());
}

// A failed write keeps the old file whole and leaves no scratch file, and
// says which step failed in the owner's words.
TEST(Files, AFailedReplaceKeepsTheOldFileAndLeavesNoScratch) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& target)> arrange;
        std::string bytes;
        FileError::Step step;
        std::string path_has;  // the file the text names
        std::string text_has;
    };
    const std::vector<Case> cases = {
        {"the disk refuses more bytes", [](const fs::path&) {}, std::string(64 * 1024, 'x'), FileError::Step::Write,
         "data.json.tmp.", ".writing」に書き込めませんでした："},
        {"a folder holding a file is at the target",
         [](const fs::path& t) {
             fs::remove(t);
             fs::create_directories(t);
             write_file(t / "inside", "kept");
         },
         "new", FileError::Step::Place, "/data.json", "/data.json」を新しい中身に置き換えられませんでした："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path target = home.root() / "data.json";
        ASSERT_TRUE(replace_file(target, "old").ok());
        c.arrange(target);
        const std::vector<std::string> before = names_in(home.root());

        auto r = with_file_size_limit(4096, [&] { return replace_file(target, c.bytes); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().step, c.step);
        EXPECT_EQ(r.error().kind, FileError::Kind::Os);
        const std::string text = to_text(r.error());
        EXPECT_NE(r.error().path.string().find(c.path_has), std::string::npos) << r.error().path;
        EXPECT_NE(text.find(c.text_has), std::string::npos) << text;
        // What happened and what to do, the system's words in brackets.
        EXPECT_TRUE(text.ends_with("：" + os_error_text(r.error().cause))) << text;
        EXPECT_TRUE(text.ends_with("（" + r.error().cause.message() + "）")) << text;
        EXPECT_EQ(names_in(home.root()), before);
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(read_file(target), "old");
        } else {
            EXPECT_EQ(read_file(target / "inside"), "kept");
        }
    }
}

// The new file has the mode asked for whatever the old one had, and a link
// at the target is replaced itself, never written through.
TEST(Files, AReplacedFileTakesTheModeAskedForAndALinkIsNotFollowed) {
    TempHome home;
    const fs::path dir = home.root() / "config";
    fs::create_directories(dir);
    const fs::path victim = dir / "victim";
    const fs::path target = dir / "credentials.json";
    write_file(victim, "victim");
    fs::create_symlink(victim, target);

    ASSERT_TRUE(replace_file(target, "secret", 0600).ok());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(read_file(target), "secret");
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_EQ(mode_of(target), 0600u);

    ASSERT_TRUE(replace_file(target, "shared").ok());
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"credentials.json", "victim"}));
}

// A name as long as a folder entry may be still gets a scratch file.
TEST(Files, ALongNameIsReplacedToo) {
    TempHome home;
    std::string name;
    for (int i = 0; i < 83; ++i) name += "あ";
    name += ".md";
    ASSERT_EQ(name.size(), 252u);
    const fs::path dir = home.root() / "persona";
    fs::create_directories(dir);
    const fs::path target = dir / name;
    ASSERT_TRUE(replace_file(target, "one").ok());
    auto r = replace_file(target, "two");
    ASSERT_TRUE(r.ok()) << to_text(r.error());
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{name}));
}

// Whatever is at the place already (a file, a link, a dangling link) stays
// as it is, and no scratch file is left.
TEST(Files, CreateFileNeverReplaces) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& target, const fs::path& other)> arrange;
    };
    const std::vector<Case> cases = {
        {"a file", [](const fs::path& t, const fs::path&) { write_file(t, "there"); }},
        {"a link", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o, t); }},
        {"a dangling link", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "gone", t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path dir = home.root() / "persona";
        const fs::path other = home.root() / "other";
        fs::create_directories(dir);
        write_file(other, "other");
        const fs::path target = dir / "顧客A.md";
        c.arrange(target, other);

        auto r = create_file(target, "new");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().step, FileError::Step::Place);
        EXPECT_EQ(r.error().cause, std::errc::file_exists);
        EXPECT_EQ(to_text(r.error()), "「" + target.string() + "」には既に別のものがあります");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"顧客A.md"}));
        EXPECT_EQ(read_file(other), "other");
    }
    TempHome home;
    const fs::path fresh = home.root() / "new.md";
    ASSERT_TRUE(create_file(fresh, "body").ok());
    EXPECT_EQ(read_file(fresh), "body");
    EXPECT_EQ(mode_of(fresh), 0644u);
}

// What is no regular file of at most the bound is refused at once; a read
// that waited on it would never answer, so each runs under a deadline.
TEST(Files, ReadWholeFileRefusesAllButABoundedRegularFile) {
    TempHome home;
    const fs::path dir = home.root();
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directories(dir / "folder");
    write_file(dir / "eleven", "01234567890");
    write_file(dir / "ten", "0123456789");
    write_file(dir / "real", "real");
    fs::create_symlink(dir / "real", dir / "link");

    struct Case {
        const char* name;
        FollowLink follow;
        FileError::Kind kind;
        std::string text_tail;
    };
    const std::vector<Case> refused = {
        {"pipe", FollowLink::No, FileError::Kind::NotRegular, "」は普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）"},
        {"pipe", FollowLink::Yes, FileError::Kind::NotRegular, "」は普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）"},
        {"zero", FollowLink::No, FileError::Kind::Link, "」はリンクです（リンクの先は読みません）"},
        {"zero", FollowLink::Yes, FileError::Kind::NotRegular, "」は普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）"},
        {"folder", FollowLink::Yes, FileError::Kind::NotRegular, "」は普通のファイルではありません（名前付きパイプ・装置・フォルダは読みません）"},
        {"eleven", FollowLink::No, FileError::Kind::TooLarge, "」は大きすぎます（10 バイト まで）"},
        {"link", FollowLink::No, FileError::Kind::Link, "」はリンクです（リンクの先は読みません）"},
        {"missing", FollowLink::No, FileError::Kind::Os, "」を読めませんでした：No such file or directory"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.name) + (c.follow == FollowLink::Yes ? " followed" : ""));
        const fs::path p = dir / c.name;
        auto r = within(kDeadline, std::string("read ") + c.name, [&] { return read_whole_file(p, 10, c.follow); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().step, FileError::Step::Read);
        EXPECT_EQ(to_text(r.error()), "「" + p.string() + c.text_tail);
    }
    for (auto [name, follow, want] : {std::tuple{"ten", FollowLink::No, "0123456789"},
                                      std::tuple{"link", FollowLink::Yes, "real"}}) {
        auto r = within(kDeadline, std::string("read ") + name,
                        [&, n = name, f = follow] { return read_whole_file(dir / n, 10, f); });
        ASSERT_TRUE(r.ok()) << to_text(r.error());
        EXPECT_EQ(*r, want);
    }
}

}  // namespace
