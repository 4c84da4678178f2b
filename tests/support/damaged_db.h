// A database file that is no database, where a home keeps its own: what the
// commands meet on a damaged disk, and the check that each told it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/db.h"
#include "base/result.h"
#include "support/temp_home.h"

namespace quorvane::testing {

// Writes the bytes where the home's database lives; answers its path.
inline std::string write_damaged_db(const TempHome& home) {
    std::filesystem::create_directories(home.config_dir());
    const std::string path = home.db_path();
    { std::ofstream(path) << std::string(8192, 'z'); }
    return path;
}

// A database whose customer table is damaged while its indexes stand:
// `customers` customers (spread over many pages), then the table's first
// page overwritten. A count an index answers still reads; a count that
// must go through the table meets the damage. Answers the file's path.
inline std::string write_damaged_customer_table(const TempHome& home, int customers) {
    const std::string path = home.db_path();
    int64_t root = 0, page_size = 0;
    {
        auto db = open_app_db(AppState{path});
        EXPECT_TRUE(db.ok()) << db.error().display();
        if (!db) return path;
        for (int i = 1; i <= customers; ++i) {
            auto r = db->run("INSERT INTO customer (source, name, email, kuchiguse) VALUES ('t', ?1, ?2, ?3)",
                             "顧客" + std::to_string(i), "c" + std::to_string(i) + "@example.jp", std::string(600, 'k'));
            EXPECT_TRUE(r.ok()) << r.error().message;
        }
        EXPECT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE);").ok());
        root = query_one<int64_t>(*db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'customer'")
                   ->value_or(0);
        page_size = query_one<int64_t>(*db, "PRAGMA page_size")->value_or(0);
    }
    EXPECT_GT(root, 0);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((root - 1) * page_size);
    const std::string junk(static_cast<size_t>(page_size), 'z');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    return path;
}

// Each (name, result) failed with the text the opener answers for the file
// and carries the damaged file on its error.
template <class Cases>
void expect_each_tells_the_damaged_file(const Cases& cases, const std::string& path) {
    auto opened = open_app_db(AppState{path});
    ASSERT_FALSE(opened.ok());
    const std::string text = opened.error().display();
    for (const auto& [name, r] : cases) {
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), text) << name;
        EXPECT_EQ(r.error().damaged_file, path) << name;
    }
}

// Only the error of a result, for a table of commands whose answers differ
// in type while their failures do not.
template <class T, class E>
Result<Unit, E> error_of(Result<T, E> r) {
    if (!r) return err(std::move(r).error());
    return Unit{};
}

}  // namespace quorvane::testing
