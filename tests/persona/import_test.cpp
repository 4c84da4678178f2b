/*
 * Runs the persona_import_from_dir command on small project trees built inside a temporary home,
 * then looks at both the answer and the persona folder under the config directory. The answer's
 * imported and skipped lists show what was taken, in what order and why the rest was refused,
 * while reading the copies back shows which source won. Later runs in the same home see the files
 * copied by earlier ones.
 */
#include "persona/import.h"
#include "support/home_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>


using namespace quorvane;
using namespace quorvane::testing::home_kit;

namespace {

// Keeps list order, so comparing the result with a literal vector checks the sequence as well as
// the contents. A missing or non-string value fails the conversion instead of being passed over.
std::vector<std::string> field(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e[key]);
    return out;
}

TEST(PersonaImport, ContextThenTopLevelThenRuleFilesAndNothingTwice) {
    TempHome home;
    fs::path proj = home.root() / "proj";
    write_file(proj / "context" / "persona.md", "ctx");
    write_file(proj / "README.md", "readme");
    // The last byte is not valid UTF-8. Six letters plus that byte give the 7 bytes expected
    // below, and the copy must keep it unchanged.
    write_file(proj / "CLAUDE.md", "claude\xff");
    write_file(proj / ".cursorrules", "rules");
    write_file(proj / "notes.MD", "upper");
    write_file(proj / "notes.txt", "txt");
    write_file(proj / (std::string(65, 'n') + ".md"), "long");

    Answer a = run("persona_import_from_dir", {{"projectDir", proj.string()}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(field(a.value["imported"], "name"), (std::vector<std::string>{"persona", "README", "CLAUDE"}));
    EXPECT_EQ(a.value["imported"][2]["bytes"], 7);
    EXPECT_EQ(a.value["scanned_dir"], proj.string());
    fs::path dir = home.config_dir() / "persona";
    EXPECT_EQ(a.value["imported"][0]["dest_path"], (dir / "persona.md").string());
    EXPECT_EQ(read_file(dir / "CLAUDE.md"), "claude\xff");
    // notes.MD and notes.txt appear in neither list: files without a lowercase .md ending are
    // passed over without a reason.
    EXPECT_EQ(field(a.value["skipped"], "reason"),
              (std::vector<std::string>{"使えない名前です：長すぎ：" + std::string(65, 'n'), "使えない名前です：.cursorrules"}));

    Answer b = run("persona_import_from_dir", {{"projectDir", proj.string()}});
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(b.value["imported"].empty());
    auto reasons = field(b.value["skipped"], "reason");
    // Exactly one fails both when an existing copy goes unreported and when one file is reported
    // twice.
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "同名のペルソナが既にあります：persona"), 1);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "同名のペルソナが既にあります：README"), 1);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "同名のペルソナが既にあります：CLAUDE"), 1);
}

TEST(PersonaImport, ASameNameInContextAndTopLevelIsCopiedOnce) {
    TempHome home;
    fs::path proj = home.root() / "proj";
    // The two bodies differ, so the final read tells which file was copied.
    write_file(proj / "context" / "plan.md", "context 版");
    write_file(proj / "plan.md", "top 版");
    Answer a = run("persona_import_from_dir", {{"projectDir", proj.string()}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(field(a.value["imported"], "name"), (std::vector<std::string>{"plan"}));
    EXPECT_EQ(field(a.value["skipped"], "reason"), (std::vector<std::string>{"同名のペルソナが既にあります：plan"}));
    EXPECT_EQ(read_file(home.config_dir() / "persona" / "plan.md"), "context 版");
}

TEST(PersonaImport, MissingProjectCopiesNothingButMakesThePersonaFolder) {
    TempHome home;
    std::string gone = (home.root() / "gone").string();
    Answer a = run("persona_import_from_dir", {{"projectDir", gone}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "見つかりません：" + gone);
    EXPECT_TRUE(fs::is_directory(home.config_dir() / "persona"));
}

}  // namespace
