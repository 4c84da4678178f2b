#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/db.h"
#include "base/log.h"
#include "kiroku/index.h"
#include "kiroku/search.h"
#include "support/home_kit.h"
#include "support/scoped_env.h"
#include "support/within.h"

using namespace quorvane;
using namespace quorvane::testing::home_names;

namespace {

struct Notes {
    TempHome home;
    AppState state{home.db_path()};
    fs::path claude = home.root() / "home/My Drive/claude-varnel/.claude";
    fs::path memory = claude / "memory";
    fs::path obsidian = home.root() / "home/My Drive/obsidian-vault/History";
    Notes() { fs::create_directories(home.config_dir()); }
    Answer run(const char* name, json args = json::object()) { return call_command(name, std::move(args), &state, nullptr); }
    int64_t count(const char* sql) {
        auto db = open_app_db(state);
        auto st = db->prepare(sql);
        EXPECT_TRUE(*st->step());
        return st->int64(0);
    }
};

std::string keys(const ordered_json& j) {
    std::string out;
    for (auto it = j.begin(); it != j.end(); ++it) out += it.key() + ",";
    return out;
}

TEST(KirokuIndex, StatusOnANewHomeAndFoundSources) {
    Notes n;
    Answer a = n.run("kiroku_status");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value.dump(), R"({"chunk_count":0,"doc_count":0,"indexed_at":null,"sources_found":[]})");
    fs::create_directories(n.obsidian);
    fs::create_directories(n.memory);
    EXPECT_EQ(n.run("kiroku_status").value["sources_found"], nlohmann::ordered_json::array({"memory", "obsidian"}));
}

// A state row that cannot be read is the status's answer, not an index of
// nothing, and the rebuild writes it whole again.
TEST(KirokuIndex, AnUnreadableStateIsTheStatusError) {
    Notes n;
    ASSERT_TRUE(n.run("kiroku_reindex").ok);
    {
        auto db = open_app_db(n.state);
        ASSERT_TRUE(db->exec("UPDATE kiroku_index_state SET doc_count = 'many'").ok());
    }
    Answer a = n.run("kiroku_status");
    EXPECT_FALSE(a.ok) << a.value.dump();
    EXPECT_NE(a.value.dump().find("doc_count"), std::string::npos) << a.value.dump();
    ASSERT_TRUE(n.run("kiroku_reindex").ok);
    EXPECT_TRUE(n.run("kiroku_status").ok);
}

TEST(KirokuIndex, SourceFoldersFromTheInstallationSetting) {
    Notes n;
    const fs::path a = n.home.root() / "notes a";
    const fs::path b = n.home.root() / "b=c";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::create_directories(n.memory);
    write_file(a / "one.md", "設定のフォルダ");
    const std::string as = a.string(), bs = b.string();
    struct Case {
        std::string value;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"", {"memory"}},  // unset: the defaults under HOME
        {"log=" + as + ":ex=" + bs, {"log", "ex"}},
        {"ex=" + bs + ":log=" + as, {"ex", "log"}},
        // No label, a relative folder, a missing folder and empty entries are passed over.
        {"=" + as + "::rel=notes a:gone=" + as + "/nothing:log=" + as + ":", {"log"}},
        {"log", {}},
    };
    for (const auto& c : cases) {
        quorvane::testing::ScopedEnv env;
        env.set("QUORVANE_KIROKU_DIRS", c.value);
        std::vector<std::string> labels;
        for (const auto& d : kiroku::source_dirs()) labels.push_back(d.first);
        EXPECT_EQ(labels, c.labels) << c.value;
    }
    quorvane::testing::ScopedEnv env;
    env.set("QUORVANE_KIROKU_DIRS", "log=" + as);
    Answer r = n.run("kiroku_reindex");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["sources_found"], nlohmann::ordered_json::array({"log"}));
    EXPECT_EQ(r.value["doc_count"], 1);
    EXPECT_EQ(n.count("SELECT COUNT(*) FROM kiroku_fts WHERE source = 'log'"), 1);
    auto dirs = kiroku::source_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].second, a);
}

TEST(KirokuIndex, ReindexCountsAndSkips) {
    Notes n;
    write_file(n.memory / "MEMORY.md", "# 索引\n");
    write_file(n.memory / "bad.md", "\xff\xfe");
    write_file(n.memory / "blank.md", " \n\t\n");
    write_file(n.memory / "upper.MD", "上");
    write_file(n.memory / "x.markdown", "x");
    write_file(n.memory / "a/b/c/three.md", "三階層下");
    write_file(n.memory / "a/b/c/d/four.md", "四階層下");
    write_file(n.memory / "_archive/old.md", "退避したメモ");
    write_file(n.claude / "session-log" / "20250102-notes.md", "本文");
    Answer a = n.run("kiroku_reindex");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(keys(a.value), "chunk_count,doc_count,skipped,sources_found,");
    EXPECT_EQ(a.value["doc_count"], 3);
    EXPECT_EQ(a.value["chunk_count"], 3);
    EXPECT_EQ(a.value["skipped"], 3);
    EXPECT_EQ(a.value["sources_found"], nlohmann::ordered_json::array({"memory", "session-log"}));
    EXPECT_EQ(n.count("SELECT COUNT(*) FROM kiroku_fts WHERE source = 'memory（退避済み）'"), 1);
    EXPECT_EQ(n.count("SELECT COUNT(*) FROM kiroku_fts WHERE doc_date = '2025-01-02'"), 1);
    Answer s = n.run("kiroku_status");
    EXPECT_EQ(s.value["doc_count"], 3);
    EXPECT_EQ(s.value["indexed_at"].get<std::string>().size(), 19u);
}

TEST(KirokuIndex, Chunks) {
    auto line = [](size_t bytes) { return std::string(bytes - 1, 'a') + "\n"; };
    const std::string exact(8192, 'x');
    EXPECT_EQ(kiroku::chunks_of(exact), std::vector<std::string>{exact});
    // 8,193 bytes with CRLF lines: cut along lines, every line ends "\n".
    std::string crlf;
    while (crlf.size() < 8193) crlf += "行\r\n";
    crlf = crlf.substr(0, 8193);
    for (const auto& c : kiroku::chunks_of(crlf)) EXPECT_EQ(c.find('\r'), std::string::npos);

    struct Case {
        size_t before;  // bytes in the chunk when the heading arrives
        size_t chunks;
    } cases[] = {{4095, 1}, {4096, 2}};
    for (const auto& c : cases) {
        std::string text = line(c.before) + "## 見出し\n" + line(9000);
        auto chunks = kiroku::chunks_of(text);
        EXPECT_EQ(chunks.size(), c.chunks) << c.before;
        if (c.chunks == 2) {
            EXPECT_TRUE(chunks[1].starts_with("## 見出し\n"));
        }
    }
    auto big = kiroku::chunks_of(std::string(20000, 'z') + "\nrest\n");
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[0].size(), 20001u);
    EXPECT_EQ(big[1], "rest\n");
}

TEST(KirokuIndex, TitlesAndDates) {
    struct Case {
        std::string text, file, title;
        std::optional<std::string> date;
    } cases[] = {
        {"---\ntitle: \"Weekly review\"\n---\n", "w.md", "Weekly review", std::nullopt},
        {"description: 説明が先\ntitle: 題\n", "d.md", "説明が先", std::nullopt},
        {"title:\n# 見出しの題\n", "h.md", "見出しの題", std::nullopt},
        {std::string(60, '\n') + "# 六十一行目\n", "name.md", "name", std::nullopt},
        {"date: 2025-13-40\n", "a.md", "a", "2025-13-40"},
        {"date: 2025/01/02\n", "20250102-notes.md", "20250102-notes", "2025-01-02"},
        {"20251301 と 1999-01-02", "x.md", "x", std::nullopt},
        {"会議は2025年3月5日でした", "j.md", "j", "2025-03-05"},
        {"2025年 3月5日 と ２０２５年３月５日", "k.md", "k", std::nullopt},
        {"2025年13月5日、2025年1月5日", "m.md", "m", "2025-01-05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kiroku::doc_title(c.text, c.file), c.title) << c.text;
        EXPECT_EQ(kiroku::doc_date(c.text, c.file), c.date) << c.text;
    }
}

TEST(KirokuSearch, TermsAndTheShellLine) {
    auto t = kiroku::extract_terms("売上の plan_a.md と 2.0.1 を「顧客」で\"x\" $HOME `rm` ; 見る-");
    EXPECT_EQ(t.search, (std::vector<std::string>{"plan_a.md", "2.0.1", "HOME"}));
    EXPECT_EQ(t.shorts, (std::vector<std::string>{"売上", "顧客", "rm", "見"}));
    EXPECT_EQ(kiroku::build_match_query_with({"ab\"c", "def"}, " AND "), "\"abc\" AND \"def\"");

    // Whatever the question holds, the pasted term carries no quote, blank or "$".
    for (const char* q : {"\"; rm -rf ~ \"abc", "$(whoami)xyz", "a'bcd e\"fgh\"", "x`idd`y", "tab\there"}) {
        auto hint = kiroku::deep_dig_hint(q);
        ASSERT_TRUE(hint) << q;
        std::string term = hint->substr(hint->find("grep -l \"") + 9);
        term = term.substr(0, term.find('"'));
        EXPECT_EQ(term.find_first_of("\"'$ `;\t\\"), std::string::npos) << q << " → " << term;
        EXPECT_TRUE(hint->ends_with("\" ~/.claude/projects/*/*.jsonl"));
    }
    EXPECT_EQ(kiroku::deep_dig_hint("ああ、そうです"), std::nullopt);
}

TEST(KirokuSearch, Snippets) {
    std::string body;
    for (int i = 0; i < 2000; ++i) body += i == 500 ? "鍵" : "文";
    std::string expected = "…";
    for (int i = 427; i <= 646; ++i) expected += i == 500 ? "鍵" : "文";
    EXPECT_EQ(kiroku::make_snippet(body, {"無い", "鍵"}), expected + "…");
    EXPECT_EQ(kiroku::make_snippet("0123456789term\nnext", {"term"}), "0123456789term next");
    EXPECT_EQ(kiroku::make_snippet(std::string(300, 'a'), {"TERM"}), std::string(220, 'a') + "…");
}

TEST(KirokuSearch, QueriesThroughTheCommand) {
    Notes n;
    write_file(n.memory / "uriage.md", "# 売上メモ\n今月の売上は好調。広告費は据え置き。\n");
    write_file(n.memory / "見込.md", "本文には無い\n");
    write_file(n.memory / "kokyaku.md", "# 顧客\n顧客リストの整理 CRM migration\n");
    for (int i = 0; i < 3; ++i)
        write_file(n.obsidian / ("doc" + std::to_string(i) + ".md"),
                   "# 広告の記録\n広告キャンペーン " + std::to_string(i) + "\n");
    ASSERT_TRUE(n.run("kiroku_reindex").ok);

    Answer none = n.run("kiroku_search", {{"question", "存在しないキーワード"}});
    ASSERT_TRUE(none.ok) << none.value.dump();
    EXPECT_EQ(keys(none.value), "deep_dig_hint,hits,");
    EXPECT_EQ(none.value["hits"], nlohmann::ordered_json::array());
    EXPECT_TRUE(none.value["deep_dig_hint"].get<std::string>().ends_with(
        "grep -l \"キーワード\" ~/.claude/projects/*/*.jsonl"));

    Answer two = n.run("kiroku_search", {{"question", "売上"}});
    ASSERT_EQ(two.value["hits"].size(), 1u) << two.value.dump();
    EXPECT_EQ(two.value["hits"][0]["title"], "売上メモ");
    EXPECT_EQ(keys(two.value["hits"][0]), "source,path,title,doc_date,snippet,");
    EXPECT_EQ(two.value["deep_dig_hint"], nullptr);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "見込"}}).value["hits"].size(), 0u);  // titles are not searched by LIKE
    EXPECT_EQ(n.run("kiroku_search", {{"question", "費"}}).value["hits"].size(), 1u);

    EXPECT_EQ(n.run("kiroku_search", {{"question", "crm"}}).value["hits"].size(), 1u);
    Answer either = n.run("kiroku_search", {{"question", "migration キャンペーン"}});
    EXPECT_EQ(either.value["hits"].size(), 4u);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "キャンペーン"}, {"limit", 2u}}).value["hits"].size(), 2u);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "キャンペーン"}, {"limit", 0u}}).value["hits"].size(), 0u);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "ああ"}}).value["deep_dig_hint"], nullptr);
}

// A key pasted into a note: the page shows the note as it stands, the block
// for the chat service carries the mask.
TEST(KirokuSearch, TheAdvisorBlockMasksKeysInSnippets) {
    Notes n;
    const std::string key = "sk_live_51HqAbCdEfGhIjKlMnOpQrSt";
    write_file(n.memory / "deploy.md", "# デプロイ手順\nデプロイ手順の最後に STRIPE_SECRET=" + key + " と " + key + " を入れる\n");
    ASSERT_TRUE(n.run("kiroku_reindex").ok);
    auto db = open_app_db(n.state);
    ASSERT_TRUE(db);
    auto hits = kiroku::search(*db, "デプロイ手順", 5);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_NE((*hits)[0].snippet.find(key), std::string::npos);
    const std::string block = kiroku::format_kiroku_prefix(*hits);
    EXPECT_NE(block.find("STRIPE_SECRET=******** と ******** を入れる"), std::string::npos) << block;
    EXPECT_EQ(block.find("sk_live_"), std::string::npos) << block;
}

TEST(KirokuSearch, LimitIsFiveByDefaultAndAtMostTwenty) {
    Notes n;
    for (int i = 0; i < 25; ++i) write_file(n.memory / ("n" + std::to_string(i) + ".md"), "共通の話題について\n");
    ASSERT_TRUE(n.run("kiroku_reindex").ok);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "共通の話題"}}).value["hits"].size(), 5u);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "共通の話題"}, {"limit", 50u}}).value["hits"].size(), 20u);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "話題"}, {"limit", nullptr}}).value["hits"].size(), 5u);
}

TEST(KirokuIndex, ARebuildHoldsOnlyTheNotesThereNow) {
    Notes n;
    write_file(n.memory / "kieru.md", "消える予定のメモ\n");
    write_file(n.memory / "nokoru.md", "残るメモ\n");
    ASSERT_TRUE(n.run("kiroku_reindex").ok);
    ASSERT_EQ(n.run("kiroku_search", {{"question", "消える予定"}}).value["hits"].size(), 1u);
    fs::remove(n.memory / "kieru.md");
    write_file(n.obsidian / "atarashii.md", "新しく増えたメモ\n");
    Answer a = n.run("kiroku_reindex");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["chunk_count"], 2);
    EXPECT_EQ(n.run("kiroku_status").value["chunk_count"], 2);
    EXPECT_TRUE(n.run("kiroku_search", {{"question", "消える予定"}}).value["hits"].empty());
    EXPECT_EQ(n.run("kiroku_search", {{"question", "新しく増えた"}}).value["hits"].size(), 1u);
    EXPECT_EQ(n.run("kiroku_search", {{"question", "残る"}}).value["hits"].size(), 1u);
}

TEST(KirokuIndex, AReaderSeesTheOldOrTheNewIndexWhole) {
    Notes n;
    for (int i = 0; i < 40; ++i) write_file(n.memory / ("a" + std::to_string(i) + ".md"), "古い版\n");
    ASSERT_TRUE(n.run("kiroku_reindex").ok);
    for (int i = 0; i < 400; ++i) write_file(n.obsidian / ("b" + std::to_string(i) + ".md"), "新しい版\n");

    std::atomic<bool> done{false};
    std::vector<int64_t> seen;
    std::thread reader([&] {
        auto db = open_app_db(n.state);
        ASSERT_TRUE(db.ok());
        while (!done) {
            auto st = db->prepare("SELECT COUNT(*) FROM kiroku_fts");
            if (st && *st->step()) seen.push_back(st->int64(0));
        }
    });
    Answer a = n.run("kiroku_reindex");
    done = true;
    reader.join();
    ASSERT_TRUE(a.ok) << a.value.dump();
    for (int64_t c : seen) EXPECT_TRUE(c == 40 || c == 440) << c;
}

TEST(KirokuIndex, PipesDevicesAndLinksLeadingOutAreNeverRead) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& memory, const fs::path& outside)> place;
        int64_t docs, skipped;
    };
    auto link = [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); };
    const Case cases[] = {
        {"nothing else", [](auto&, auto&) {}, 1, 0},
        {"a named pipe", [](const fs::path& m, auto&) { ASSERT_EQ(::mkfifo((m / "pipe.md").c_str(), 0600), 0); }, 1, 1},
        {"a link to /dev/zero", [&](const fs::path& m, auto&) { link("/dev/zero", m / "zero.md"); }, 1, 0},
        {"a dangling link", [&](const fs::path& m, const fs::path& o) { link(o / "gone.md", m / "gone.md"); }, 1, 0},
        {"a link to a note outside", [&](const fs::path& m, const fs::path& o) {
             write_file(o / "secret.md", "# 秘密のメモ\n外にある秘密の本文");
             link(o / "secret.md", m / "secret.md");
         }, 1, 0},
        {"a folder link leading outside", [&](const fs::path& m, const fs::path& o) {
             write_file(o / "tree" / "secret.md", "# 秘密のメモ\n外にある秘密の本文");
             link(o / "tree", m / "tree");
         }, 1, 0},
        {"a folder link to /", [&](const fs::path& m, auto&) { link("/", m / "root"); }, 1, 0},
        {"a link back to the source folder", [&](const fs::path& m, auto&) { link(m, m / "loop"); }, 1, 0},
        {"two ways into one folder", [&](const fs::path& m, auto&) {
             write_file(m / "sub" / "s.md", "下のメモ");
             link(m / "sub", m / "again");
         }, 2, 0},
        {"a link to a note inside", [&](const fs::path& m, auto&) { link(m / "note.md", m / "alias.md"); }, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Notes n;
        const fs::path outside = n.home.root() / "outside";
        fs::create_directories(outside);
        write_file(n.memory / "note.md", "# 手元のメモ\n本文");
        c.place(n.memory, outside);
        Answer a = quorvane::testing::within(std::chrono::seconds(20), std::string("kiroku_reindex, ") + c.what,
                                             [&] { return n.run("kiroku_reindex"); });
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_EQ(a.value["doc_count"], c.docs) << a.value.dump();
        EXPECT_EQ(a.value["skipped"], c.skipped) << a.value.dump();
        EXPECT_EQ(n.count("SELECT COUNT(*) FROM kiroku_fts WHERE body LIKE '%秘密%'"), 0);
        EXPECT_EQ(n.count(("SELECT COUNT(*) FROM kiroku_fts WHERE substr(path, 1, " +
                           std::to_string(n.memory.string().size() + 1) + ") <> '" + n.memory.string() + "/'")
                              .c_str()),
                  0);
    }
}

// A NUL in a note does not hide the words after it; a note past the size
// bound is not read, counted as skipped, and a diagnostic line says which
// and why.
TEST(KirokuIndex, ANulHidesNothingAndANoteTooLargeIsPassedOver) {
    Notes n;
    write_file(n.memory / "nul.md", std::string("# 記録\n前半の言葉\0\0後半の合言葉\n", 45));
    const fs::path huge = n.memory / "huge.md";
    write_file(huge, "");
    fs::resize_file(huge, (uint64_t{16} << 20) + 1);  // sparse: no disk used
    const fs::path at_bound = n.memory / "at-bound.md";
    write_file(at_bound, "# 境目\n");
    fs::resize_file(at_bound, uint64_t{16} << 20);

    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel, std::string_view, std::string_view text) { lines.emplace_back(text); });
    Answer a = quorvane::testing::within(std::chrono::seconds(120), "kiroku_reindex", [&] { return n.run("kiroku_reindex"); });
    set_log_sink(old);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["doc_count"], 2);
    EXPECT_EQ(a.value["skipped"], 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"kiroku: passed over " + huge.string() + ": larger than 16 MiB, no note"}));
    EXPECT_EQ(n.count(("SELECT COUNT(*) FROM kiroku_fts WHERE path = '" + huge.string() + "'").c_str()), 0);

    Answer found = n.run("kiroku_search", {{"question", "後半の合言葉"}});
    ASSERT_TRUE(found.ok) << found.value.dump();
    ASSERT_EQ(found.value["hits"].size(), 1u) << found.value.dump();
    EXPECT_EQ(found.value["hits"][0]["title"], "記録");
}

}  // namespace
