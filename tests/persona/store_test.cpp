/*
 * Exercises the persona commands through the same entry a caller uses, then checks the answers
 * against the files in the persona folder of a temporary home. Writes, blank documents and
 * question answers put documents there; reads, listings and the latest-body lookup take them out
 * again. Modification times decide the order of documents, so tests that depend on it set them by
 * hand. The last two tests use a time limit per call and cover the size bound and the folder's
 * save lock, where a refused save must leave the old document as it was.
 */
#include "persona/store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "support/call_within.h"
#include "support/home_kit.h"
#include "support/scoped_env.h"

using namespace quorvane;
using namespace quorvane::testing::home_kit;
using quorvane::testing::call_within;
using quorvane::testing::ScopedEnv;

namespace {

// Sets access and modification time alike, in whole seconds. Files written moments apart could
// otherwise tie or depend on timing. A failed assertion here returns from this helper only; the
// calling test goes on.
void set_mtime(const fs::path& p, time_t t) {
    struct utimbuf u{t, t};
    ASSERT_EQ(::utime(p.c_str(), &u), 0);
}

TEST(PersonaStore, ListOnANewHomeIsEmptyAndLeavesTheFolder) {
    TempHome home;
    Answer a = run("persona_list");
    ASSERT_TRUE(a.ok) << a.value.dump();
    // Compared with an empty array, so a null or an empty object would fail.
    EXPECT_EQ(a.value, nlohmann::ordered_json::array());
    EXPECT_TRUE(fs::is_directory(home.config_dir() / "persona"));
    EXPECT_TRUE(fs::is_empty(home.config_dir() / "persona"));
}

TEST(PersonaStore, NameRule) {
    TempHome home;
    // 64 characters of three bytes each, 192 bytes in all. This name is accepted and one more
    // character is refused, so the limit counts characters, not bytes.
    const std::string k64 = repeat("顧", 64);
    struct Case {
        std::string in;
        std::string file_or_error;  // the file name, or the command's error text
    } cases[] = {
        {" 顧客A.md ", "顧客A.md"},
        {"\u3000顧客A\u3000", "顧客A.md"},
        {"顧客A.MD", "顧客A.MD.md"},
        {k64, k64 + ".md"},
        {k64 + "顧", "使えない名前です：長すぎ：" + k64 + "顧"},
        {repeat("a", 62) + ".md", "使えない名前です：長すぎ：" + repeat("a", 62) + ".md"},
        {"a/b", "使えない名前です：a/b"},
        {"a\\b", "使えない名前です：a\\b"},
        {"a..b", "使えない名前です：a..b"},
        {".hidden", "使えない名前です：.hidden"},
        {"   ", "使えない名前です：（空）"},
        {"", "使えない名前です：（空）"},
    };
    // Outer blanks, the full-width space included, are trimmed before one lowercase .md ending is
    // dropped: \" 顧客A.md \" becomes 顧客A and is saved as 顧客A.md. An uppercase .MD stays part of the
    // name. Length is judged with the ending still on, so 62 letters plus .md count as 65 and are
    // refused.
    for (const auto& c : cases) {
        Answer a = run("persona_write", {{"name", c.in}, {"body", "x"}});
        if (c.file_or_error.starts_with("使えない")) {
            EXPECT_FALSE(a.ok) << c.in;
            EXPECT_EQ(a.value, c.file_or_error) << c.in;
            continue;
        }
        ASSERT_TRUE(a.ok) << c.in << " " << a.value.dump();
        fs::path p = home.config_dir() / "persona" / c.file_or_error;
        EXPECT_EQ(a.value["path"], p.string());
        EXPECT_EQ(read_file(p), "x");
    }
}

TEST(PersonaStore, WriteAnswersTheDocumentInKeyOrderAndReadsBack) {
    TempHome home;
    Answer w = run("persona_write", {{"name", " 顧客A.md "}, {"body", "一行目\n二行目"}});
    ASSERT_TRUE(w.ok) << w.value.dump();
    std::vector<std::string> keys;
    // Iteration follows the order in which the answer holds its keys, so a reordered answer fails
    // even with the same contents.
    for (auto it = w.value.begin(); it != w.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "body", "updated_at", "path"}));
    EXPECT_EQ(w.value["name"], "顧客A");
    // The value depends on the clock, so only its length is checked.
    EXPECT_EQ(w.value["updated_at"].get<std::string>().size(), 19u);
    // A finished save must leave no .writing file beside the document.
    EXPECT_FALSE(fs::exists(home.config_dir() / "persona" / "顧客A.md.writing"));

    Answer r = run("persona_read", {{"name", "顧客A"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["body"], "一行目\n二行目");

    // The error repeats the name as given, with its outer blanks, not the trimmed form.
    Answer missing = run("persona_read", {{"name", " 不在 "}});
    EXPECT_EQ(missing.value, "見つかりません： 不在 ");

    // These bytes can never be UTF-8. The read must fail rather than answer with replaced
    // characters.
    write_file(home.config_dir() / "persona" / "壊れ.md", "\xff\xfe");
    Answer bad = run("persona_read", {{"name", "壊れ"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.value.get<std::string>().starts_with("ファイルの読み書きに失敗：")) << bad.value;
}

TEST(PersonaStore, ListingKeepsDocumentsOnlyNewestFirst) {
    TempHome home;
    fs::path dir = home.config_dir() / "persona";
    // A folder whose name ends in .md. It must not be listed, either directly or through the
    // folderlink.md symlink made below.
    fs::create_directories(dir / "old.md");
    write_file(dir / "notes.txt", "n");
    write_file(dir / "b.md", "bb");
    write_file(dir / "a.md", "a");
    write_file(dir / ".x.md", "x");
    write_file(dir / "a.md.writing", "tmp");
    fs::create_symlink(dir / "gone.md", dir / "dangling.md");
    fs::create_symlink(dir / "old.md", dir / "folderlink.md");
    // Fixed times make the expected order certain: b is 100 seconds newer than a, and .x is far
    // older than both. The other five entries in the folder must drop out.
    set_mtime(dir / "a.md", 1700000000);
    set_mtime(dir / "b.md", 1700000100);
    set_mtime(dir / ".x.md", 1600000000);

    Answer a = run("persona_list");
    ASSERT_TRUE(a.ok) << a.value.dump();
    ASSERT_EQ(a.value.size(), 3u) << a.value.dump();
    EXPECT_EQ(a.value[0]["name"], "b");
    EXPECT_EQ(a.value[0]["size"], 2);
    EXPECT_EQ(a.value[1]["name"], "a");
    EXPECT_EQ(a.value[2]["name"], ".x");
    std::vector<std::string> keys;
    for (auto it = a.value[0].begin(); it != a.value[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "updated_at", "path"}));

    // Listed, but the name rule refuses it.
    EXPECT_EQ(run("persona_read", {{"name", ".x"}}).value, "使えない名前です：.x");
}

TEST(PersonaStore, LatestBodyIsTheNewestReadableDocument) {
    TempHome home;
    fs::path dir = home.config_dir() / "persona";
    // With no documents the command succeeds in the plain sense of an empty text.
    EXPECT_EQ(run("persona_latest_body").value, "");
    write_file(dir / "old.md", "古い");
    write_file(dir / "new.md", "新しい");
    set_mtime(dir / "old.md", 1700000000);
    set_mtime(dir / "new.md", 1700000100);
    EXPECT_EQ(run("persona_latest_body").value, "新しい");
    EXPECT_EQ(persona::latest_body(dir), std::optional<std::string>("新しい"));

    // A lone lead byte is broken UTF-8, and this file is made the newest. The lookup does not fall
    // back to new.md: the function gives nullopt and the command turns that into an empty text.
    write_file(dir / "bad.md", "\xc3");
    set_mtime(dir / "bad.md", 1700000200);
    EXPECT_EQ(run("persona_latest_body").value, "");
    EXPECT_EQ(persona::latest_body(dir), std::nullopt);
}

TEST(PersonaStore, CreateBlankWritesTheTemplateAndNeverReplaces) {
    TempHome home;
    Answer a = run("persona_create_blank", {{"name", "顧客B"}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    const std::string body = a.value["body"];
    EXPECT_TRUE(body.starts_with("# ペルソナ：顧客B\n\n> このファイルは AI-Orin との対話で少しずつ育てます。\n"));
    size_t items = 0, placeholders = 0;
    // The leading newline ties each match to the start of a line. Stepping one position past a
    // match keeps the loop moving without skipping a neighbour. Both totals are 33, the sum of the
    // section counts 12, 7, 6, 3 and 5 checked in the sections test.
    for (size_t at = 0; (at = body.find("\n### ", at)) != std::string::npos; ++at) ++items;
    for (size_t at = 0; (at = body.find("\n（まだ決めていません）\n", at)) != std::string::npos; ++at) ++placeholders;
    EXPECT_EQ(items, 33u);
    EXPECT_EQ(placeholders, 33u);
    EXPECT_TRUE(body.ends_with("### このペルソナの核心（1行）\n\n（まだ決めていません）\n\n"));

    fs::path p = home.config_dir() / "persona" / "顧客B.md";
    write_file(p, "手で書いた中身");
    // The .md ending is dropped from the name, so this reaches the same file as 顧客B. The
    // hand-written body must survive the refusal.
    Answer again = run("persona_create_blank", {{"name", "顧客B.md"}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "既にあります：顧客B.md");
    EXPECT_EQ(read_file(p), "手で書いた中身");
}

TEST(PersonaStore, SectionsAreFiveWithTheirItemCounts) {
    Answer a = run("persona_sections");
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.value.size(), 5u);
    std::vector<size_t> counts;
    // Each section is a pair with its title at index 0 and its list of items at index 1.
    for (const auto& s : a.value) counts.push_back(s[1].size());
    EXPECT_EQ(counts, (std::vector<size_t>{12, 7, 6, 3, 5}));
    EXPECT_EQ(a.value[0][0], "デモグラフィック");
    EXPECT_EQ(a.value[2][1][2], "誰にも言えないが、ひそかに求めているものは?");
}

TEST(PersonaStore, ConfigFolderThatCannotBeFoundIsTheResolverText) {
    TempHome home;
    Answer a;
    {
        ScopedEnv env;
        // Both variables have to go, because the config folder can be derived from HOME when
        // XDG_CONFIG_HOME is absent.
        env.unset("XDG_CONFIG_HOME").unset("HOME");
        a = run("persona_list");
    }
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("app_config_dir 解決失敗: ")) << a.value;
}

// A document is saved only while every read can take it back: one past the
// read bound is refused before anything is written, and the document that
// was there stays readable and stays the newest one the advisor sends.
TEST(PersonaStore, ADocumentPastTheReadBoundIsRefusedAndTheOldOneStays) {
    TempHome home;
    const auto limit = std::chrono::seconds(60);
    const std::string refusal =
        "ファイルの読み書きに失敗：ファイルが大きすぎます（8 MiB まで）。このまま保存すると読めなくなるため、"
        "保存しませんでした（元の文書はそのままです）。文書を短くするか、いくつかに分けてください";
    ASSERT_TRUE(call_within("persona_write", {{"name", "顧客A"}, {"body", "前の本文"}}, limit).ok);

    // Exactly 8,388,608 bytes. The bound is inclusive: this size must save and read back whole.
    const std::string at_bound(8u << 20, 'a');
    Answer fits = call_within("persona_write", {{"name", "ちょうど"}, {"body", at_bound}}, limit);
    // Cuts the failure text to 200 bytes, since the answer may carry the whole 8 MiB body.
    ASSERT_TRUE(fits.ok) << fits.value.dump().substr(0, 200);
    EXPECT_EQ(call_within("persona_read", {{"name", "ちょうど"}}, limit).value["body"].get<std::string>().size(),
              at_bound.size());

    ASSERT_TRUE(call_within("persona_write", {{"name", "顧客A"}, {"body", "前の本文"}}, limit).ok);
    Answer big = call_within("persona_write", {{"name", "顧客A"}, {"body", std::string(9u << 20, 'b')}}, limit);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.value, refusal);
    // A refused save must not block the next one in the same folder.
    Answer blank = call_within("persona_create_blank", {{"name", "新規"}}, limit);
    ASSERT_TRUE(blank.ok);
    EXPECT_EQ(read_file(home.config_dir() / "persona" / "顧客A.md"), "前の本文");
    EXPECT_EQ(call_within("persona_read", {{"name", "顧客A"}}, limit).value["body"], "前の本文");

    // Answers that grow the question sheet past the bound, one by one.
    const std::string answer(3u << 20, 'c');
    for (int no : {1, 2}) {
        Answer a = call_within("taiwa_write_answer", {{"name", "対話"}, {"qNo", no}, {"kind", "main"}, {"answer", answer}},
                               limit);
        ASSERT_TRUE(a.ok) << no;
    }
    const std::string before = read_file(home.config_dir() / "persona" / "対話.md");
    Answer third =
        call_within("taiwa_write_answer", {{"name", "対話"}, {"qNo", 3}, {"kind", "main"}, {"answer", answer}}, limit);
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.value, refusal);
    EXPECT_EQ(read_file(home.config_dir() / "persona" / "対話.md"), before);
    EXPECT_TRUE(call_within("persona_read", {{"name", "対話"}}, limit).ok);
    // Moves the other documents back in time so that 対話 is clearly the newest, then shows that a
    // sheet of over 6 MiB still comes back complete.
    for (const char* other : {"顧客A.md", "ちょうど.md", "新規.md"}) set_mtime(home.config_dir() / "persona" / other, 1700000000);
    EXPECT_EQ(call_within("persona_latest_body", json::object(), limit).value, before);
}

// A save waits for another one of the folder a bounded time: a holder that
// keeps the lock (another process, stuck) makes the save refuse, and every
// command behind it goes on.
TEST(PersonaStore, ASaveGivesUpOnALockHeldElsewhereAndNamesALockThatIsNoFile) {
    TempHome home;
    const fs::path dir = home.config_dir() / "persona";
    const fs::path lock_file = dir / ".quorvane-saves.lock";
    const auto limit = std::chrono::seconds(60);
    ASSERT_TRUE(call_within("persona_write", {{"name", "顧客A"}, {"body", "前の本文"}}, limit).ok);

    // Locks taken on another open file are another holder's, as another
    // process's would be.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::string held =
        "ファイルの読み書きに失敗：ほかの保存（もう一つ開いているクォルヴェインなど）がペルソナのフォルダを 10 秒使ったままのため、"
        "保存しませんでした（元の文書はそのままです）。しばらく待ってからもう一度お試しください";
    Answer w = call_within("persona_write", {{"name", "顧客A"}, {"body", "新しい本文"}}, limit);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.value, held);
    // Saving an answer takes the same folder lock as a plain write, so it gives up with the same
    // text.
    Answer t = call_within("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 1}, {"kind", "main"}, {"answer", "x"}}, limit);
    EXPECT_EQ(t.value, held);
    ::close(fd);
    // Closing the only descriptor of that open file released the lock, which lets the next write
    // through. Before it, the old body must still be there.
    EXPECT_EQ(read_file(dir / "顧客A.md"), "前の本文");
    EXPECT_TRUE(call_within("persona_write", {{"name", "顧客A"}, {"body", "新しい本文"}}, limit).ok);

    // A named pipe first, then a folder. Opening a pipe can block until its other end is opened,
    // so the time limit matters here: the save has to answer, not hang. In the second round the
    // removal finds nothing and simply returns false.
    for (bool pipe : {true, false}) {
        fs::remove(lock_file);
        if (pipe)
            ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
        else
            fs::create_directory(lock_file);
        Answer a = call_within("persona_write", {{"name", "顧客A"}, {"body", "三つ目"}}, limit);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "ファイルの読み書きに失敗：ペルソナのフォルダの保存の錠「" + lock_file.string() +
                               "」が普通のファイルではありません（リンク・名前付きパイプ・フォルダなど）。"
                               "これを別の場所へ移してから、もう一度お試しください")
            << pipe;
        // The body is the one saved after the lock was released; neither refused write may touch
        // it.
        EXPECT_EQ(read_file(dir / "顧客A.md"), "新しい本文");
        fs::remove(lock_file);
    }
}

}  // namespace
