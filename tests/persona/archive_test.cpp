/*
 * Runs the archive, unarchive and delete commands through run() and checks both what they answer
 * and which files are left on disk. Each test starts with a TempHome of its own, and the paths it
 * checks are built from that home. A document goes from the persona folder to アーカイブ and back, or
 * from either place to a dated folder in the trash on the Desktop. The rule held throughout is
 * that a move onto a taken name finds another name, so no earlier text is lost. The last test
 * checks the rename beneath that rule directly.
 */
#include "persona/archive.h"
#include "support/home_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>


using namespace quorvane;
using namespace quorvane::testing::home_kit;

namespace {

// Sorted, so that the checks can use fixed positions whatever order the listing comes in.
std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const auto& m : listing) out.push_back(m["name"]);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PersonaArchive, ArchivingTwiceKeepsBothAndNothingIsReplaced) {
    TempHome home;
    fs::path dir = home.config_dir() / "persona";
    EXPECT_EQ(run("persona_list_archived").value, nlohmann::ordered_json::array());
    // Listing an archive that does not exist yet answers an empty array and must not create the
    // folder as a side effect.
    EXPECT_FALSE(fs::exists(dir / "アーカイブ"));

    // Three moves onto a taken name within one second: 顧客A, 顧客A_<stamp>,
    // 顧客A_<stamp>_2 (or a later stamp when the second turned).
    for (const char* body : {"一回目", "二回目", "三回目"}) {
        ASSERT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", body}}).ok);
        Answer a = run("persona_archive", {{"name", "顧客A"}});
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_TRUE(a.value.get<std::string>().starts_with((dir / "アーカイブ" / "顧客A").string()));
    }
    Answer arc = run("persona_list_archived");
    auto listed = names(arc.value);
    ASSERT_EQ(listed.size(), 3u);
    // 顧客A is a prefix of both stamped names, so sorting puts it first.
    EXPECT_EQ(listed[0], "顧客A");
    const std::regex stamped("顧客A_\\d{8}-\\d{6}(_2)?");
    EXPECT_TRUE(std::regex_match(listed[1], stamped)) << listed[1];
    EXPECT_TRUE(std::regex_match(listed[2], stamped)) << listed[2];
    EXPECT_EQ(read_file(dir / "アーカイブ" / "顧客A.md"), "一回目");
    EXPECT_TRUE(run("persona_list").value.empty());
}

TEST(PersonaArchive, RestoreOntoAReusedNameKeepsBoth) {
    TempHome home;
    fs::path dir = home.config_dir() / "persona";
    ASSERT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", "古い"}}).ok);
    ASSERT_TRUE(run("persona_archive", {{"name", "顧客A"}}).ok);
    ASSERT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", "新しい"}}).ok);
    Answer back = run("persona_unarchive", {{"name", "顧客A"}});
    ASSERT_TRUE(back.ok) << back.value.dump();
    // The newer document holds the plain name, so the restored one lands elsewhere, and the answer
    // is the path it got.
    EXPECT_NE(back.value, (dir / "顧客A.md").string());
    EXPECT_EQ(read_file(back.value.get<std::string>()), "古い");
    EXPECT_EQ(read_file(dir / "顧客A.md"), "新しい");
    EXPECT_EQ(run("persona_unarchive", {{"name", "顧客A"}}).value, "見つかりません：顧客A");
}

TEST(PersonaArchive, ThrowAwayMovesIntoItsOwnTrashFolder) {
    TempHome home;
    fs::path dir = home.config_dir() / "persona";
    fs::path trash = home.root() / "home" / "Desktop" / "AI作業ゴミ箱";
    ASSERT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", "中身"}}).ok);
    ASSERT_TRUE(run("persona_archive", {{"name", "顧客A"}}).ok);

    EXPECT_EQ(run("persona_delete", {{"name", "顧客A"}}).value, "見つかりません：顧客A");
    // A null flag counts like a missing one: the live documents are searched, and 顧客A is in the
    // archive.
    EXPECT_EQ(run("persona_delete", {{"name", "顧客A"}, {"archived", nullptr}}).value, "見つかりません：顧客A");
    Answer a = run("persona_delete", {{"name", "顧客A"}, {"archived", true}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    const std::string got = a.value;
    EXPECT_TRUE(std::regex_match(got, std::regex(trash.string() + "/\\d{8}-\\d{6}_persona_顧客A/顧客A\\.md"))) << got;
    EXPECT_EQ(read_file(got), "中身");

    // The same name thrown away again within the second gets a folder of its own.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", "次"}}).ok);
        Answer again = run("persona_delete", {{"name", "顧客A"}, {"archived", false}});
        ASSERT_TRUE(again.ok) << again.value.dump();
        EXPECT_NE(again.value, got);
        EXPECT_EQ(read_file(again.value.get<std::string>()), "次");
    }
    EXPECT_EQ(read_file(got), "中身");
    // A flag that is neither a boolean nor null is refused instead of being read as true.
    EXPECT_EQ(run("persona_delete", {{"name", "顧客A"}, {"archived", "yes"}}).ok, false);
}

TEST(PersonaArchive, InvalidNamesTouchNothing) {
    TempHome home;
    for (const char* cmd : {"persona_archive", "persona_unarchive", "persona_delete"}) {
        Answer a = run(cmd, {{"name", "../x"}});
        EXPECT_EQ(a.value, "使えない名前です：../x") << cmd;
    }
    // The trash lies under Desktop, so its absence shows that the refused delete made no folder
    // there.
    EXPECT_FALSE(fs::exists(home.root() / "home" / "Desktop"));
}

TEST(PersonaArchive, RenameNoReplaceRefusesATakenName) {
    TempHome home;
    fs::path a = home.root() / "a", b = home.root() / "b";
    write_file(a, "A");
    write_file(b, "B");
    auto r = persona::rename_no_replace(a, b);
    ASSERT_TRUE(r.ok());
    // A taken target is a result holding false, not an error, so a caller must look at both ok()
    // and the value before it counts the file as moved.
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_file(a), "A");
    EXPECT_EQ(read_file(b), "B");
    auto moved = persona::rename_no_replace(a, home.root() / "c");
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(fs::exists(a));
}

}  // namespace
