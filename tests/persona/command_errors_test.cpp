// The persona commands and the question sheet's answer their failures as a
// PersonaError up to the command boundary: the kind a caller can tell apart,
// and exactly the text the page is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "persona/archive.h"
#include "persona/export.h"
#include "persona/import.h"
#include "persona/store.h"
#include "support/home_kit.h"
#include "support/scoped_env.h"
#include "taiwa/taiwa.h"

using namespace quorvane;
using namespace quorvane::testing::home_kit;
using quorvane::persona::PersonaError;
using quorvane::testing::ScopedEnv;
using Kind = PersonaError::Kind;

namespace {

// The error of a result, or nothing when it succeeded.
template <class R>
std::optional<PersonaError> error_of(R r) {
    // Works for any result type that converts to true on success, so that calls returning
    // different values fit the one signature in Case.
    if (r) return std::nullopt;
    return std::move(r).error();
}

// One failure reached in two ways: `call` uses the C++ function directly and shows the error's
// kind, while `command` with `args` goes through the command boundary, where the text is all that
// is compared. Both must describe the same request, or the comparison of the two texts means
// nothing.
struct Case {
    const char* what;
    std::function<std::optional<PersonaError>()> call;
    const char* command;
    json args;
    Kind kind;
    std::string text;
};

// The direct call runs first and the command second in the same home, so a case must fail without
// changing anything that would make its second run answer differently. A call that unexpectedly
// succeeds trips the ASSERT, which returns from this function and leaves the remaining cases
// unrun.
void expect_each(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PersonaError> e = c.call();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(err_to_string(*e), c.text);
        Answer a = run(c.command, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.text);
    }
}

TEST(PersonaCommandErrors, EachKeepsItsKindAndTheTextItAnswers) {
    TempHome home;
    // This document is what the two blanks collide with. It also lets the preview case fail on its
    // folder instead of its name, and it is live but not archived, which is why taking it back
    // finds nothing.
    ASSERT_TRUE(persona::persona_write("顧客A", "本文").ok());
    const fs::path project = home.root() / "作業";
    // The folder has to exist so that the export from 無い fails on the missing document and not on
    // the project folder.
    fs::create_directories(project);
    const std::string missing = (home.root() / "無いフォルダ").string();
    // Some of the lambdas hold references to `missing` and `project`, so the table must be run
    // while this test body is still active.
    std::vector<Case> cases = {
        {"a name with a slash", [] { return error_of(persona::persona_read("a/b")); }, "persona_read",
         {{"name", "a/b"}}, Kind::InvalidName, "使えない名前です：a/b"},
        {"a document that is not there", [] { return error_of(persona::persona_read("無い")); }, "persona_read",
         {{"name", "無い"}}, Kind::NotFound, "見つかりません：無い"},
        {"a blank over a document", [] { return error_of(persona::persona_create_blank("顧客A")); },
         "persona_create_blank", {{"name", "顧客A"}}, Kind::AlreadyExists, "既にあります：顧客A"},
        {"the sheet's blank over a document", [] { return error_of(taiwa::taiwa_create_blank("顧客A")); },
         "taiwa_create_blank", {{"name", "顧客A"}}, Kind::AlreadyExists, "既にあります：顧客A"},
        {"an answer of no known kind", [] { return error_of(taiwa::taiwa_write_answer("顧客A", 1, "x", "y")); },
         "taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 1}, {"kind", "x"}, {"answer", "y"}}, Kind::Other,
         "kind は \"main\" か \"followup\"：x"},
        {"archiving what is not there", [] { return error_of(persona::persona_archive("無い")); }, "persona_archive",
         {{"name", "無い"}}, Kind::NotFound, "見つかりません：無い"},
        {"taking back what is not archived", [] { return error_of(persona::persona_unarchive("顧客A")); },
         "persona_unarchive", {{"name", "顧客A"}}, Kind::NotFound, "見つかりません：顧客A"},
        {"throwing away what is not there", [] { return error_of(persona::persona_delete("無い", false)); },
         "persona_delete", {{"name", "無い"}}, Kind::NotFound, "見つかりません：無い"},
        {"a preview into a missing folder",
         [&] { return error_of(persona::persona_export_preview("顧客A", missing, std::nullopt)); },
         "persona_export_preview", {{"name", "顧客A"}, {"projectDir", missing}}, Kind::NotFound,
         "見つかりません：" + missing},
        {"an export from a missing document",
         [&] { return error_of(persona::persona_export_to_claude("無い", project.string(), std::nullopt)); },
         "persona_export_to_claude", {{"name", "無い"}, {"projectDir", project.string()}}, Kind::NotFound,
         "見つかりません：無い"},
        {"an import from a relative folder", [] { return error_of(persona::persona_import_from_dir("作業")); },
         "persona_import_from_dir", {{"projectDir", "作業"}}, Kind::Other,
         "AI の作業フォルダは絶対パス（/ で始まる形）で指定してください：作業"},
    };
    expect_each(cases);
}

// The folder's save lock is the system's business: a lock that is no
// regular file stops the save as an I/O failure.
TEST(PersonaCommandErrors, ASaveLockThatIsNoFileIsAnIoFailure) {
    TempHome home;
    const fs::path lock = home.config_dir() / "persona" / ".quorvane-saves.lock";
    // Creates a folder at the lock's own path, and the persona folder above it as its parent.
    fs::create_directories(lock);
    const std::string text = "ファイルの読み書きに失敗：ペルソナのフォルダの保存の錠「" + lock.string() +
                             "」が普通のファイルではありません（リンク・名前付きパイプ・フォルダなど）。"
                             "これを別の場所へ移してから、もう一度お試しください";
    // No document 顧客A exists in this home, yet the answer is about the lock. The kind given is the
    // valid "main", since an unknown one would be answered as Other.
    expect_each({
        {"a write", [] { return error_of(persona::persona_write("顧客A", "本文")); }, "persona_write",
         {{"name", "顧客A"}, {"body", "本文"}}, Kind::Io, text},
        {"an answer", [] { return error_of(taiwa::taiwa_write_answer("顧客A", 1, "main", "y")); },
         "taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 1}, {"kind", "main"}, {"answer", "y"}}, Kind::Io, text},
    });
}

// Without a configuration folder every command that needs the persona
// folder answers the resolver's text, as ConfigDir.
TEST(PersonaCommandErrors, NoConfigFolderIsConfigDirForEveryCommand) {
    // The home is built before the variables are taken away. Locals are destroyed in reverse
    // order, so the ScopedEnv goes first and the TempHome after it.
    TempHome home;
    ScopedEnv env;
    env.unset("XDG_CONFIG_HOME").unset("HOME");
    // The folder is not created here. The export and import cases still expect ConfigDir, which
    // means the configuration folder has to be resolved before the project folder is looked at.
    const std::string project = (home.root() / "作業").string();
    std::vector<Case> cases;
    // Uses the command's name as the trace label too, and leaves the text empty because the loop
    // below fills it in.
    auto add = [&](const char* command, json args, std::function<std::optional<PersonaError>()> call) {
        cases.push_back({command, std::move(call), command, std::move(args), Kind::ConfigDir, ""});
    };
    add("persona_list", json::object(), [] { return error_of(persona::persona_list()); });
    add("persona_list_archived", json::object(), [] { return error_of(persona::persona_list_archived()); });
    add("persona_latest_body", json::object(), [] { return error_of(persona::persona_latest_body()); });
    add("persona_read", {{"name", "顧客A"}}, [] { return error_of(persona::persona_read("顧客A")); });
    add("persona_write", {{"name", "顧客A"}, {"body", "x"}},
        [] { return error_of(persona::persona_write("顧客A", "x")); });
    add("persona_create_blank", {{"name", "顧客A"}},
        [] { return error_of(persona::persona_create_blank("顧客A")); });
    add("persona_archive", {{"name", "顧客A"}}, [] { return error_of(persona::persona_archive("顧客A")); });
    add("persona_unarchive", {{"name", "顧客A"}}, [] { return error_of(persona::persona_unarchive("顧客A")); });
    // The command's arguments leave out `archived`, which stands for the false passed in the
    // direct call.
    add("persona_delete", {{"name", "顧客A"}}, [] { return error_of(persona::persona_delete("顧客A", false)); });
    // In the same way, leaving out targetRuleFiles matches the std::nullopt of the direct call,
    // here and in the export below.
    add("persona_export_preview", {{"name", "顧客A"}, {"projectDir", project}},
        [&] { return error_of(persona::persona_export_preview("顧客A", project, std::nullopt)); });
    add("persona_export_to_claude", {{"name", "顧客A"}, {"projectDir", project}},
        [&] { return error_of(persona::persona_export_to_claude("顧客A", project, std::nullopt)); });
    add("persona_import_from_dir", {{"projectDir", project}},
        [&] { return error_of(persona::persona_import_from_dir(project)); });
    add("taiwa_create_blank", {{"name", "顧客A"}}, [] { return error_of(taiwa::taiwa_create_blank("顧客A")); });
    add("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 1}, {"kind", "main"}, {"answer", "y"}},
        [] { return error_of(taiwa::taiwa_write_answer("顧客A", 1, "main", "y")); });
    // The resolver's own words follow the lead, whatever they are.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PersonaError> e = c.call();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, Kind::ConfigDir);
        // The lead is the one part of the text that is fixed. The whole text is then taken from
        // the direct call, and the command has to answer exactly the same, which is why this loop
        // does not go through expect_each.
        EXPECT_TRUE(err_to_string(*e).starts_with("app_config_dir 解決失敗: ")) << err_to_string(*e);
        c.text = err_to_string(*e);
        Answer a = run(c.command, c.args);
        EXPECT_EQ(a.value, c.text);
    }
}

}  // namespace
