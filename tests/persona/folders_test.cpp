// The persona store, archive, export and import against what a user's
// folders may hold: pipes, links to devices and out of the folder, names
// that lead to another file, names too long for the file system, and
// project folders that are no project folders. Each command answers within
// a deadline, with its answer or a refusal, and writes nothing outside the
// home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "persona/files.h"
#include "support/folder_kit.h"
#include "support/scoped_env.h"

using namespace quorvane;
using namespace quorvane::testing::folder_kit;
using quorvane::testing::ScopedEnv;

namespace {

// What a folder holds: every entry with its content or link target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // An error ends the walk and leaves what was gathered so far, so a missing folder gives an
    // empty map. Paths are kept relative to `dir`, which makes two snapshots of it directly
    // comparable.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        std::string key = p.lexically_relative(dir).string();
        // The link test has to come first: is_regular_file() follows links, so a link to a file
        // would otherwise be recorded by its target's content. Pipes and folders end up as
        // "(other)" without being opened, since opening a pipe for reading can block until
        // somebody writes.
        if (it->is_symlink())
            out[key] = "-> " + fs::read_symlink(p).string();
        else if (it->is_regular_file())
            out[key] = read_file(p);
        else
            out[key] = "(other)";
    }
    return out;
}

// A set, so the checks do not depend on the order of the listing.
std::set<std::string> names_of(const json& list) {
    std::set<std::string> out;
    for (const auto& m : list) out.insert(m["name"].get<std::string>());
    return out;
}

// A temporary home with a project folder inside it and a folder outside it
// that nothing may touch.
struct Folders {
    // Declared first because the three paths below are initialised from it. Nothing is created
    // until the constructor runs.
    TempHome home;
    fs::path persona = home.config_dir() / "persona";
    fs::path proj = home.root() / "home" / "proj";
    fs::path outside = home.root() / "outside";
    Folders() {
        // Made by hand and not left to the first command, so that a case can put pipes and links
        // into the folder before any command has run.
        fs::create_directories(persona);
        fs::create_directories(proj);
        fs::create_directories(outside);
        // The text that would change if a command wrote through a link. A case that links to this
        // file relies on it existing.
        write_file(outside / "victim.md", "外のファイル\n");
    }
    // A null target list leaves the choice of rule files to the export.
    json to_proj(json targets = nullptr) const {
        return {{"name", "顧客A"}, {"projectDir", proj.string()}, {"targetRuleFiles", targets}};
    }
};

// A failing ASSERT leaves this function but not its caller, so the case would go on without the
// pipe, with the failure recorded.
void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p; }

// One row of the table below. `build` and `more` may be null. `args` is a function because the
// paths in it exist only once the row's Folders has been made. `more` gets the folders and the
// command's answer, for checks beyond success and the opening of the text.
struct Case {
    const char* what;
    std::function<void(Folders&)> build;
    std::string command;
    std::function<json(Folders&)> args;
    bool ok;
    std::string answer_starts;  // for a refusal: how its text begins
    std::function<void(Folders&, const json&)> more;
};

// The openings of the refusals. The constants below that start with kIo depend on being defined
// after it, since these strings are initialised in the order they are written.
const std::string kIo = "ファイルの読み書きに失敗：";
const std::string kNotRegular = kIo + "普通のファイルではありません";
const std::string kTooLong = "使えない名前です：長すぎ：";
const std::string kOutside = kIo + "プロジェクトフォルダの外を指しています";

// Takes the Folders without using it so that it can stand as the `build` of a row. The command
// finds the persona folder by way of the home in force.
void write_persona(Folders&) { ASSERT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", "本文"}}).ok); }

TEST(PersonaFolders, WhatTheFoldersHoldIsHandledWithoutHangOrStrayWrites) {
    const std::string emoji = "😀";
    // The two emoji rows rest on a limit of 255 bytes for one file name, with 4 bytes to an emoji.
    // 64 of them are 256 bytes before .md is added. 61 are 244 bytes and would fit with .md at
    // 247, but a trash folder puts a 15-byte stamp and _persona_ before the name, which makes 268.
    // The name therefore has to be refused when it is written, not when it is thrown away.
    const Case cases[] = {
        {"a pipe in the persona folder is refused, not waited on",
         [](Folders& f) { make_fifo(f.persona / "x.md"); }, "persona_read",
         [](Folders&) { return json{{"name", "x"}}; }, false, kNotRegular, nullptr},
        {"a link to /dev/zero is refused, not read for ever",
         [](Folders& f) { fs::create_symlink("/dev/zero", f.persona / "z.md"); }, "persona_read",
         [](Folders&) { return json{{"name", "z"}}; }, false, kNotRegular, nullptr},
        {"the newest document skips what cannot be read",
         [](Folders& f) {
             make_fifo(f.persona / "x.md");
             write_persona(f);
         },
         "persona_latest_body", [](Folders&) { return json::object(); }, true, "",
         [](Folders&, const json& v) { EXPECT_EQ(v, "本文"); }},
        {"x.md.md is not listed as x.md, which names another file",
         [](Folders& f) {
             write_file(f.persona / "x.md.md", "二重");
             write_file(f.persona / "x.md", "本物");
         },
         "persona_list", [](Folders&) { return json::object(); }, true, "",
         [](Folders&, const json& v) { EXPECT_EQ(names_of(v), (std::set<std::string>{"x"})); }},
        {"a name with blanks around it is not listed as the trimmed name",
         [](Folders& f) {
             write_file(f.persona / " y.md", "空白つき");
             write_file(f.persona / "y.md", "本物");
         },
         "persona_list", [](Folders&) { return json::object(); }, true, "",
         [](Folders&, const json& v) { EXPECT_EQ(names_of(v), (std::set<std::string>{"y"})); }},
        {"64 emoji pass the character count but not the file system", nullptr, "persona_write",
         [&](Folders&) { return json{{"name", repeat(emoji, 64)}, {"body", "x"}}; }, false, kTooLong, nullptr},
        {"61 emoji would make a trash folder name the file system refuses", nullptr, "persona_write",
         [&](Folders&) { return json{{"name", repeat(emoji, 61)}, {"body", "x"}}; }, false, kTooLong, nullptr},
        {"a leftover scratch link is not written through",
         [](Folders& f) { fs::create_symlink(f.outside / "victim.md", f.persona / "顧客A.md.writing"); },
         "persona_write", [](Folders&) { return json{{"name", "顧客A"}, {"body", "新しい本文"}}; }, true, "",
         [](Folders& f, const json&) { EXPECT_EQ(read_file(f.persona / "顧客A.md"), "新しい本文"); }},
        {"export: a CLAUDE.md that is a pipe is refused in the preview",
         [](Folders& f) {
             write_persona(f);
             make_fifo(f.proj / "CLAUDE.md");
         },
         "persona_export_preview", [](Folders& f) { return f.to_proj(); }, false, kNotRegular.substr(0, kIo.size()),
         nullptr},
        {"export: a CLAUDE.md that is a pipe is refused before anything is written",
         [](Folders& f) {
             write_persona(f);
             make_fifo(f.proj / "CLAUDE.md");
         },
         "persona_export_to_claude", [](Folders& f) { return f.to_proj(); }, false, kIo,
         [](Folders& f, const json& v) {
             // The row itself checks the general lead alone, so the reason is looked for anywhere
             // in the text.
             EXPECT_NE(v.get<std::string>().find("普通のファイルではありません"), std::string::npos) << v;
             // The folder is the first thing an export creates, so its absence shows that the pipe
             // was found before any write.
             EXPECT_FALSE(fs::exists(f.proj / "context"));
         }},
        {"export: a dangling CLAUDE.md link out of the project is refused",
         [](Folders& f) {
             write_persona(f);
             // The target does not exist. Writing through the link would create made.md outside
             // the project, so a check that looks at existing targets alone would miss it.
             fs::create_symlink(f.outside / "made.md", f.proj / "CLAUDE.md");
         },
         "persona_export_to_claude", [](Folders& f) { return f.to_proj(); }, false, kOutside,
         [](Folders& f, const json&) {
             EXPECT_FALSE(fs::exists(f.proj / "context")) << "written before the refusal";
         }},
        {"export: the preview refuses a link out of the project as the export does",
         [](Folders& f) {
             write_persona(f);
             fs::create_symlink(f.outside / "victim.md", f.proj / "AGENTS.md");
         },
         "persona_export_preview", [](Folders& f) { return f.to_proj(); }, false, kOutside, nullptr},
        {"export: the other rule files are not written when one is refused",
         [](Folders& f) {
             write_persona(f);
             // CLAUDE.md is a good target by itself and comes before AGENTS.md in the plan.
             // Checking and writing file by file would change it before the link is met, so every
             // target has to be checked first.
             write_file(f.proj / "CLAUDE.md", "規約\n");
             fs::create_symlink(f.outside / "victim.md", f.proj / "AGENTS.md");
         },
         "persona_export_to_claude", [](Folders& f) { return f.to_proj(); }, false, kOutside,
         [](Folders& f, const json&) {
             EXPECT_EQ(read_file(f.proj / "CLAUDE.md"), "規約\n");
             EXPECT_FALSE(fs::exists(f.proj / "context"));
             EXPECT_FALSE(fs::exists(f.home.root() / "home" / "Desktop")) << "a backup folder for nothing";
         }},
        {"export: AGENTS.md a link to CLAUDE.md gets one line in the one file",
         [](Folders& f) {
             write_persona(f);
             write_file(f.proj / "CLAUDE.md", "規約\n");
             // A relative link that stays within the project, so it is not refused. Both names
             // lead to one file, and treating them as two would add the line twice.
             fs::create_symlink("CLAUDE.md", f.proj / "AGENTS.md");
         },
         "persona_export_to_claude", [](Folders& f) { return f.to_proj(); }, true, "",
         [](Folders& f, const json& v) {
             EXPECT_EQ(read_file(f.proj / "CLAUDE.md"), "規約\n@context/persona.md\n");
             // The export must leave the link a link and not put a file of its own in its place.
             EXPECT_TRUE(fs::is_symlink(f.proj / "AGENTS.md"));
             const json& last = v["performed_actions"].back();
             EXPECT_EQ(last["kind"], "skip");
             EXPECT_EQ(last["description"], "AGENTS.md は CLAUDE.md と同じファイルです。参照の 1 行は 1 回だけ足します");
         }},
        {"export: a target list naming CLAUDE.md twice adds one line",
         [](Folders& f) {
             write_persona(f);
             write_file(f.proj / "CLAUDE.md", "規約\n");
         },
         "persona_export_to_claude", [](Folders& f) { return f.to_proj(json::array({"CLAUDE.md", "CLAUDE.md"})); },
         true, "",
         [](Folders& f, const json&) { EXPECT_EQ(read_file(f.proj / "CLAUDE.md"), "規約\n@context/persona.md\n"); }},
        {"export: a relative project folder is refused", write_persona, "persona_export_preview",
         [](Folders&) { return json{{"name", "顧客A"}, {"projectDir", "proj"}, {"targetRuleFiles", nullptr}}; },
         false, "AI の作業フォルダは絶対パス（/ で始まる形）で指定してください：proj", nullptr},
        {"export: a project folder that is a plain file is refused",
         [](Folders& f) {
             write_persona(f);
             // The file is there and the path is absolute, so the refusal can come only from its
             // not being a folder.
             write_file(f.proj / "notes.txt", "メモ");
         },
         "persona_export_to_claude",
         [](Folders& f) {
             return json{{"name", "顧客A"}, {"projectDir", (f.proj / "notes.txt").string()}, {"targetRuleFiles", nullptr}};
         },
         false, "AI の作業フォルダではなくファイルを指しています。フォルダを指定してください：",
         [](Folders& f, const json&) { EXPECT_EQ(read_file(f.proj / "notes.txt"), "メモ"); }},
        {"export: the persona folder is no project folder", write_persona, "persona_export_to_claude",
         [](Folders& f) {
             return json{{"name", "顧客A"}, {"projectDir", f.persona.string()}, {"targetRuleFiles", nullptr}};
         },
         false, "ペルソナの保存フォルダは AI の作業フォルダにできません。",
         [](Folders& f, const json&) {
             // A CLAUDE.md written here would lie among the stored personas, where its .md ending
             // could make it look like one of them.
             EXPECT_FALSE(fs::exists(f.persona / "CLAUDE.md"));
             EXPECT_FALSE(fs::exists(f.persona / "context"));
         }},
        {"import: the persona folder is no project folder", write_persona, "persona_import_from_dir",
         [](Folders& f) { return json{{"projectDir", f.persona.string()}}; }, false,
         "ペルソナの保存フォルダは AI の作業フォルダにできません。", nullptr},
        {"import: a relative project folder is refused", nullptr, "persona_import_from_dir",
         [](Folders&) { return json{{"projectDir", "proj"}}; }, false,
         "AI の作業フォルダは絶対パス（/ で始まる形）で指定してください：proj", nullptr},
        {"import: a context/ link out of the project is not copied",
         [](Folders& f) {
             fs::create_directories(f.proj / "context");
             // One file that leads out and one that does not: the link has to be reported as
             // skipped while its neighbour is still imported.
             fs::create_symlink(f.outside / "victim.md", f.proj / "context" / "secret.md");
             write_file(f.proj / "context" / "mine.md", "自分の");
         },
         "persona_import_from_dir", [](Folders& f) { return json{{"projectDir", f.proj.string()}}; }, true, "",
         [](Folders& f, const json& v) {
             EXPECT_EQ(names_of(v["imported"]), (std::set<std::string>{"mine"}));
             // Asserted before the list is indexed, because the next check reads its first entry.
             ASSERT_EQ(v["skipped"].size(), 1u) << v;
             EXPECT_EQ(v["skipped"][0]["reason"], "プロジェクトフォルダの外を指すリンクです。取り込みません");
             EXPECT_FALSE(fs::exists(f.persona / "secret.md"));
         }},
        {"import: a context folder that is a link out of the project is not copied",
         [](Folders& f) { fs::create_symlink(f.outside, f.proj / "context"); }, "persona_import_from_dir",
         [](Folders& f) { return json{{"projectDir", f.proj.string()}}; }, true, "",
         [](Folders& f, const json& v) {
             // The files seen through the link look like ordinary ones, so the folder has to be
             // checked as well as each file in it.
             EXPECT_EQ(v["imported"], json::array());
             EXPECT_FALSE(fs::exists(f.persona / "victim.md"));
         }},
        {"import: a pipe and a /dev/zero link are passed over",
         [](Folders& f) {
             // Neither entry may be read: the pipe could block and the device has no end. The
             // import still succeeds with the one real file.
             make_fifo(f.proj / "p.md");
             fs::create_symlink("/dev/zero", f.proj / "z.md");
             write_file(f.proj / "real.md", "本物");
         },
         "persona_import_from_dir", [](Folders& f) { return json{{"projectDir", f.proj.string()}}; }, true, "",
         [](Folders&, const json& v) { EXPECT_EQ(names_of(v["imported"]), (std::set<std::string>{"real"})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new home, so nothing left by one row can affect the next.
        Folders f;
        if (c.build) c.build(f);
        // Taken after `build` and before the command, so that any difference is the command's
        // doing.
        auto outside_before = snapshot(f.outside);
        Answer a = run(c.command, c.args(f));
        EXPECT_EQ(a.ok, c.ok) << a.value.dump();
        if (!c.ok) {
            // Asserted because the next line reads the value as a string. A failure here ends the
            // whole test, including the rows not yet run.
            ASSERT_TRUE(a.value.is_string()) << a.value.dump();
            EXPECT_TRUE(a.value.get<std::string>().starts_with(c.answer_starts)) << a.value.get<std::string>();
        }
        if (c.more) c.more(f, a.value);
        EXPECT_EQ(snapshot(f.outside), outside_before) << "written outside the home";
        // The snapshot covers the `outside` folder alone. This looks at the top of the temporary
        // root, where a stray file or folder next to the known ones would show. `data` is allowed
        // but not required.
        std::set<std::string> top;
        for (const auto& e : fs::directory_iterator(f.home.root())) top.insert(e.path().filename().string());
        EXPECT_TRUE(top == (std::set<std::string>{"home", "config", "outside"}) ||
                    top == (std::set<std::string>{"home", "config", "data", "outside"}));
    }
}

TEST(PersonaFolders, TheLongestNameThatPassesIsWrittenArchivedThrownAwayAndExported) {
    Folders f;
    // 54 emoji are 216 bytes: every name made from it stays within 255.
    const std::string name = repeat("😀", 54);
    ASSERT_TRUE(run("persona_write", {{"name", name}, {"body", "本文"}}).ok);
    EXPECT_FALSE(run("persona_write", {{"name", name + "😀"}, {"body", "本文"}}).ok);
    Answer exp = run("persona_export_to_claude",
                     {{"name", name}, {"projectDir", f.proj.string()}, {"targetRuleFiles", nullptr}});
    ASSERT_TRUE(exp.ok) << exp.value.dump();
    // Gives the second export a rule file without the line. It has to be changed, so a backup
    // folder with the longest name is really made.
    write_file(f.proj / "AGENTS.md", "規約\n");
    Answer again = run("persona_export_to_claude",
                       {{"name", name}, {"projectDir", f.proj.string()}, {"targetRuleFiles", nullptr}});
    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_NE(again.value["backup_dir"], nullptr);
    // Two archivings: the second takes the time-stamped name.
    ASSERT_TRUE(run("persona_archive", {{"name", name}}).ok);
    // The name is free again after the first archiving. Archiving this second document meets the
    // first one and has to take the longer stamped name, which must fit as well.
    ASSERT_TRUE(run("persona_write", {{"name", name}, {"body", "二代目"}}).ok);
    Answer arc = run("persona_archive", {{"name", name}});
    ASSERT_TRUE(arc.ok) << arc.value.dump();
    Answer gone = run("persona_delete", {{"name", name}, {"archived", true}});
    ASSERT_TRUE(gone.ok) << gone.value.dump();
    // Both documents went to the archive, so without the archived flag there is no live one left
    // to throw away.
    Answer twice = run("persona_delete", {{"name", name}});
    EXPECT_EQ(twice.value, "見つかりません：" + name);
}

TEST(PersonaFolders, ARefusedExportLeavesNothingToPileUpOnTheRetry) {
    Folders f;
    write_persona(f);
    fs::create_symlink(f.outside / "made.md", f.proj / "CLAUDE.md");
    // Several tries, because a persona file left by a refused one would make the next choose a
    // stamped name and fill the folder with copies.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(run("persona_export_to_claude", f.to_proj()).ok);
    // Removes the link itself and not what it points to, so the project is left without a rule
    // file.
    fs::remove(f.proj / "CLAUDE.md");
    ASSERT_TRUE(run("persona_export_to_claude", f.to_proj()).ok);
    std::set<std::string> in_context;
    for (const auto& e : fs::directory_iterator(f.proj / "context")) in_context.insert(e.path().filename().string());
    // Had a refused try left its persona.md behind, a stamped copy would now lie next to it.
    EXPECT_EQ(in_context, (std::set<std::string>{"persona.md"}));
    EXPECT_EQ(read_file(f.proj / "CLAUDE.md"), "@context/persona.md\n");
}

TEST(PersonaFolders, TrashRootFollowsHome) {
    // No TempHome here: the test compares the computed path and creates no folder for it.
    ScopedEnv env;
    env.set("HOME", "/home/a");
    EXPECT_EQ(persona::trash_root(), std::filesystem::path("/home/a/Desktop/AI作業ゴミ箱"));
    env.unset("HOME");
    EXPECT_EQ(persona::trash_root(), std::filesystem::path("/tmp/Desktop/AI作業ゴミ箱"));
    // The byte 0xff cannot occur in UTF-8. Such a HOME is treated like a missing one, and the path
    // falls back to /tmp.
    env.set("HOME", "/home/\xff");
    EXPECT_EQ(persona::trash_root(), std::filesystem::path("/tmp/Desktop/AI作業ゴミ箱"));
}

}  // namespace
