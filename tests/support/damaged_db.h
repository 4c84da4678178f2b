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
