/*
 * Checks how a file the page offers reaches the download folder: whether its address may be saved
 * at all, what name is left of the suggested one, how a taken name is numbered, and how a path is
 * claimed on disk. The first three are worked out from their arguments alone and are tested as
 * tables. Claiming touches real folders, so those tests work under a temporary home.
 */
#include "platform/download.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/temp_home.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(Download, OnlyThePagesOwnAddressesAreSaved) {
    struct Case {
        const char* uri;
        bool allowed;
    };
    // Only the app's origin passes, plain or behind blob:. The row with localhostx differs from it
    // by one letter at the end, so comparing the beginning is not enough.
    const Case cases[] = {
        {"blob:quorvane://localhost/57adc07a-b4c0-4a03-a535-2263e57ab73f", true},
        {"quorvane://localhost/mihon.js", true},
        {"blob:quorvane://localhostx/57adc07a", false},
        {"blob:https://example.invalid/57adc07a", false},
        {"blob:null/57adc07a", false},
        {"https://example.invalid/customer.csv", false},
        {"file:///etc/passwd", false},
        {"data:text/csv,a", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(download_allowed(c.uri), c.allowed) << c.uri;
}

TEST(Download, TheSuggestedNameStaysOneFileInTheFolder) {
    struct Case {
        // A std::string and not a char pointer, since one of the names has a NUL in the middle and
        // would be cut there.
        std::string suggested;
        std::string name;
    };
    const std::string long_stem(300, 'a');
    const std::string kana = "顧";  // three bytes
    std::string many_kana;
    for (int i = 0; i < 100; ++i) many_kana += kana;
    // The limit is 200 bytes with the extension: ".csv" takes 4 and leaves 196 for the stem. A
    // three-byte character fits 65 times into that, hence 195 bytes and a name of 199. A name with
    // nothing usable left becomes "download".
    const Case cases[] = {
        {"customer.csv", "customer.csv"},
        {"quorvane_mihon_20260910.json", "quorvane_mihon_20260910.json"},
        {"顧客 一覧.csv", "顧客 一覧.csv"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.csv", "evil.csv"},
        {"a/b\\c.csv", "c.csv"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {" . .hidden. . ", "hidden"},
        {"line\nbreak\t.csv", "linebreak.csv"},
        {std::string("nul\0.csv", 8), "nul.csv"},
        {long_stem + ".csv", std::string(196, 'a') + ".csv"},
        // cut between characters, never inside one
        {many_kana + ".csv", many_kana.substr(0, 195) + ".csv"},
    };
    for (const Case& c : cases) {
        std::string got = download_file_name(c.suggested);
        EXPECT_EQ(got, c.name) << c.suggested;
        EXPECT_LE(got.size(), 200u) << c.suggested;
        EXPECT_EQ(got.find('/'), std::string::npos) << c.suggested;
    }
}

TEST(Download, NumberedNamesKeepTheExtension) {
    struct Case {
        const char* name;
        int n;
        const char* want;
    };
    // Number 1 means the plain name. Only the last extension stays behind the number, as
    // archive.tar.gz shows.
    const Case cases[] = {
        {"customer.csv", 1, "customer.csv"},
        {"customer.csv", 2, "customer (2).csv"},
        {"customer.csv", 12, "customer (12).csv"},
        {"README", 3, "README (3)"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST(Download, ASaveNeverReplacesAFileAlreadyThere) {
    testing::TempHome home;
    fs::path folder = home.root() / "Downloads" / "new";  // made when missing
    auto first = claim_download_path(folder, "customer.csv");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, folder / "customer.csv");
    testing::write_file(*first, "kept");

    auto second = claim_download_path(folder, "customer.csv");
    ASSERT_TRUE(second.ok()) << second.error();
    // The first name is taken, so the count goes on at 2.
    EXPECT_EQ(*second, folder / "customer (2).csv");
    EXPECT_EQ(testing::read_file(*first), "kept");

    // a link in the folder under the next name is not followed or replaced
    fs::path outside = home.root() / "outside.csv";
    testing::write_file(outside, "outside");
    fs::create_symlink(outside, folder / "customer (3).csv");
    auto third = claim_download_path(folder, "customer.csv");
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(*third, folder / "customer (4).csv");
    EXPECT_EQ(testing::read_file(outside), "outside");
    // The test wrote nothing to this path, so claiming itself made the empty file, which holds the
    // name against later claims.
    EXPECT_EQ(fs::file_size(*third), 0u);
}

TEST(Download, AFolderThatCannotBeWrittenIsToldInJapanese) {
    testing::TempHome home;
    testing::write_file(home.root() / "plain", "x");
    auto not_folder = claim_download_path(home.root() / "plain", "customer.csv");
    ASSERT_FALSE(not_folder.ok());
    // A plain file stands where the folder should be, so it fails before any name is tried.
    EXPECT_NE(not_folder.error().find("フォルダを作れませんでした"), std::string::npos) << not_folder.error();

    // Permission bits do not hold root back, so the locked folder below would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    fs::path folder = home.root() / "locked";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto locked = claim_download_path(folder, "customer.csv");
    // Given back before the assertion, which may end the test, so that the folder can be removed
    // afterwards.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(locked.ok());
    EXPECT_NE(locked.error().find("保存できませんでした"), std::string::npos) << locked.error();
}

}  // namespace
}  // namespace quorvane::platform
