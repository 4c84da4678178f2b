#include "base/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/db.h"
#include "base/log.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::testing::TempHome;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 01000;  // nothing there
    return st.st_mode & 07777;
}

// The process's umask for one test: files and folders are made with the
// common default modes (0644, 0755) unless the code narrows them.
class CommonUmask {
public:
    CommonUmask() : old_(::umask(022)) {}
    ~CommonUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Writes a row so that the connection keeps its -wal and -shm files.
void write_a_row(Db& db) {
    ASSERT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);").ok());
}

TEST(KeepDbOwnerOnly, ANewDatabaseAndItsFolderAreTheOwnersAlone) {
    CommonUmask umask022;
    TempHome home;
    const fs::path db_file = home.db_path();
    auto db = open_db(db_file.string());
    ASSERT_TRUE(db.ok()) << db.error().display();
    write_a_row(*db);
    EXPECT_EQ(mode_of(home.config_dir()), 0700u);
    for (const char* tail : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(db_file.string() + tail), 0600u) << tail;
}

// A database an earlier version made (0644 in a 0755 folder, with its
// companions) is narrowed at the next open, while another connection of
// that version still has it open; its data stays.
TEST(KeepDbOwnerOnly, AnEarlierVersionsDatabaseIsNarrowedAtOpen) {
    CommonUmask umask022;
    TempHome home;
    fs::create_directories(home.config_dir());
    const fs::path db_file = home.db_path();
    auto earlier = Db::open(db_file.string());
    ASSERT_TRUE(earlier.ok());
    ASSERT_TRUE(earlier->exec("PRAGMA journal_mode=WAL;").ok());
    write_a_row(*earlier);
    ASSERT_EQ(mode_of(home.config_dir()), 0755u);
    for (const char* tail : {"", "-wal", "-shm"}) ASSERT_EQ(mode_of(db_file.string() + tail), 0644u) << tail;

    auto db = open_db(db_file.string());
    ASSERT_TRUE(db.ok()) << db.error().display();
    EXPECT_EQ(mode_of(home.config_dir()), 0700u);
    for (const char* tail : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(db_file.string() + tail), 0600u) << tail;
    auto st = db->prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 1);
}

// Only the application's own folder is narrowed, never a folder of the
// user's that holds a database by another name; a link in the database's
// place is not followed to what it points at; modes are never widened.
TEST(KeepDbOwnerOnly, OnlyWhatIsTheApplicationsIsNarrowed) {
    CommonUmask umask022;
    TempHome home;
    const fs::path theirs = home.root() / "shared";
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 0755);
    keep_db_owner_only(theirs / "quorvane.db");
    EXPECT_EQ(mode_of(theirs), 0755u);
    EXPECT_EQ(mode_of(theirs / "quorvane.db"), 0600u);

    const fs::path target = home.root() / "target.db";
    quorvane::testing::write_file(target, "");
    ::chmod(target.c_str(), 0644);
    fs::create_directories(home.config_dir());
    fs::create_symlink(target, home.db_path());
    keep_db_owner_only(home.db_path());
    EXPECT_EQ(mode_of(target), 0644u);
    fs::remove(home.db_path());

    quorvane::testing::write_file(home.db_path(), "");
    ::chmod(home.db_path().c_str(), 0400);
    keep_db_owner_only(home.db_path());
    EXPECT_EQ(mode_of(home.db_path()), 0400u);
}

// A link in the place of the application's folder or of the database is
// left as it is, and a diagnostic line names it: nothing else would tell
// why its mode stayed open.
TEST(KeepDbOwnerOnly, ALinkThatIsLeftAloneIsNamed) {
    CommonUmask umask022;
    TempHome home;
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel, std::string_view, std::string_view text) { lines.emplace_back(text); });

    const fs::path real_dir = home.root() / "elsewhere";
    fs::create_directories(real_dir);
    ::chmod(real_dir.c_str(), 0755);
    fs::create_directories(home.config_dir().parent_path());
    fs::create_directory_symlink(real_dir, home.config_dir());
    const fs::path target = home.root() / "target.db";
    quorvane::testing::write_file(target, "");
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, real_dir / "quorvane.db");
    keep_db_owner_only(home.db_path());
    set_log_sink(old);

    EXPECT_EQ(mode_of(real_dir), 0755u);
    EXPECT_EQ(mode_of(target), 0644u);
    const std::string tail = ": it is a link, and what it points at is left as it is";
    EXPECT_EQ(lines, (std::vector<std::string>{"owner-only mode not set on " + home.config_dir().string() + tail,
                                               "owner-only mode not set on " + home.db_path() + tail}));
}

}  // namespace
