#include "app/local_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/db.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::testing::TempHome;

namespace {

// Which advice a failed start gives hangs on this: a damaged file is moved
// aside, anything else is put right where it is.
TEST(LocalStore, TellsADamagedDatabaseFileFromOtherFailures) {
    TempHome home;
    auto good = home.root() / "good.db";
    {
        auto db = open_db(good.string());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(apply_migrations(*db).ok());
        ASSERT_TRUE(db->exec("INSERT INTO axis (source, axis_type, decided_at, content) VALUES ('t','t','t','t')").ok());
    }
    // The same database with its pages after the first overwritten.
    auto torn = home.root() / "torn.db";
    std::filesystem::copy_file(good, torn);
    {
        std::fstream f(torn, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        std::string junk(8192, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto text = home.root() / "notes.db";
    quorvane::testing::write_file(text, "this is a page of notes, not a database\n");
    std::filesystem::create_directories(home.root() / "folder.db");

    struct Case {
        std::filesystem::path path;
        bool damaged;
    };
    const Case cases[] = {
        {good, false}, {torn, true}, {text, true}, {home.root() / "missing.db", false}, {home.root() / "folder.db", false},
    };
    for (const auto& c : cases) EXPECT_EQ(database_damaged(c.path.string()), c.damaged) << c.path;

    EXPECT_TRUE(is_database_failure("open_db: DB エラー: x"));
    EXPECT_TRUE(is_database_failure("apply_migrations: DB エラー: x"));
    EXPECT_FALSE(is_database_failure("resolve_db_path: app_config_dir 解決失敗: x"));
    EXPECT_FALSE(is_database_failure("default_window_icon が無い"));
}

}  // namespace
