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
// aside, anything else is put right where it is. The error says which, as
// the store met it, and keeps the file.
TEST(LocalStore, TellsADamagedDatabaseFileFromOtherFailures) {
    TempHome home;
    const std::filesystem::path db = home.db_path();
    std::filesystem::create_directories(db.parent_path());

    auto fresh = prepare_local_store();
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    std::filesystem::remove(db);
    std::filesystem::remove(db.string() + "-wal");
    std::filesystem::remove(db.string() + "-shm");

    quorvane::testing::write_file(db, "this is a page of notes, not a database\n");
    auto notes = prepare_local_store();
    ASSERT_FALSE(notes.ok());
    EXPECT_TRUE(notes.error().on_database());
    EXPECT_TRUE(notes.error().damaged()) << notes.error();
    EXPECT_EQ(notes.error().db_path, db.string());
    EXPECT_EQ(notes.error().display().rfind("open_db: DB エラー: ", 0), 0u) << notes.error();

    std::filesystem::remove(db);
    std::filesystem::create_directories(db);
    auto folder = prepare_local_store();
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.error().on_database());
    EXPECT_FALSE(folder.error().damaged()) << folder.error();
    EXPECT_EQ(folder.error().display().rfind("open_db: ", 0), 0u) << folder.error();

    const LocalStoreError where{LocalStoreError::Step::ResolvePath, StoreError::plain("app_config_dir 解決失敗: x"), {}};
    EXPECT_FALSE(where.on_database());
    EXPECT_FALSE(where.damaged());
    EXPECT_EQ(where.display(), "resolve_db_path: app_config_dir 解決失敗: x");
}

}  // namespace
