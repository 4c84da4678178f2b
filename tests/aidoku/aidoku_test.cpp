/*
 * Tests the aidoku module on throwaway home folders: the saved list of folders, the guess at which
 * tool a folder belongs to, the session readers for Claude Code, Codex and Cursor, and the
 * recent-topics text made from their results. Small builders write log lines in each tool's shape,
 * and the kLayouts table lets one test run the same situation through all three layouts. Commands
 * go through run, while finer checks call aidoku functions directly. Sessions come newest first,
 * so tests that index into a result first pin the files' modification times. Scans that could hang
 * are run under a time limit.
 */
#include "aidoku/aidoku.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "aidoku/topic.h"
#include "app/command.h"
#include "support/fake_app.h"
#include "support/home_kit.h"
#include "support/scoped_env.h"
#include "support/within.h"

using namespace quorvane;
using namespace quorvane::testing::home_kit;
using quorvane::testing::ScopedEnv;

namespace {

// Sets access and modification time alike. The assertion is fatal only inside this helper: a
// failure returns from here and the calling test goes on.
void set_mtime(const fs::path& p, time_t t) {
    struct utimbuf u{t, t};
    ASSERT_EQ(::utime(p.c_str(), &u), 0);
}

// One compact log line.
std::string user_line(const std::string& text, const std::string& ts = "2025-01-31T15:30:00.123Z") {
    // dump writes no space after colons, the form in which the reader looks for a line's type. The
    // default time, 15:30 UTC on 31 January, is 00:30 on 1 February in Japan, so a missing shift
    // to Japan time shows in the day and the month as well.
    return json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}, {"timestamp", ts}}.dump() + "\n";
}
std::string title_line(const std::string& sid, const std::string& title) {
    return json{{"type", "custom-title"}, {"sessionId", sid}, {"customTitle", title}}.dump() + "\n";
}
// Has the user's type and role but carries a tool's output, so it must not be taken for the
// owner's prompt.
std::string tool_result_line() {
    return json{{"type", "user"},
                {"message", {{"role", "user"}, {"content", json::array({{{"tool_use_id", "t1"}, {"type", "tool_result"}, {"content", "結果の全文"}}})}}},
                {"timestamp", "2025-01-01T00:00:00Z"}}
               .dump() +
           "\n";
}

// Uses EXPECT because googletest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
ordered_json only_session(const Answer& a) {
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value["sessions"].size(), 1u) << a.value.dump();
    return a.value["sessions"][0];
}

TEST(AidokuFolders, RoundTripAndTheFileForm) {
    TempHome home;
    // Before anything is saved there is no file, and that reads as an empty list and not as an
    // error.
    EXPECT_EQ(run("aidoku_folders_get").value, nlohmann::ordered_json::array());
    json folders = json::array({{{"path", "/x/.claude"}, {"engine", "claude_code"}, {"label", "Claude Code"}},
                                {{"path", "/y 作業"}, {"engine", "unknown"}, {"label", "手入力"}}});
    Answer set = run("aidoku_folders_set", {{"folders", folders}});
    ASSERT_TRUE(set.ok) << set.value.dump();
    EXPECT_EQ(set.value, nullptr);
    // Parsing the dump again compares the entries by content; the order of the keys is checked on
    // the file's text below.
    EXPECT_EQ(json::parse(run("aidoku_folders_get").value.dump()), folders);
    const std::string text = read_file(home.config_dir() / "aidoku_folders.json");
    // The file is indented by two spaces and keeps path before engine; the next check holds that
    // it ends without a newline.
    EXPECT_TRUE(text.starts_with("{\n  \"folders\": [\n    {\n      \"path\": \"/x/.claude\",\n      \"engine\""));
    EXPECT_TRUE(text.ends_with("}"));
    for (const auto& e : fs::directory_iterator(home.config_dir()))
        EXPECT_EQ(e.path().filename(), "aidoku_folders.json");  // no temporary left behind

    // The entry lacks its label, so the save is refused, and the list saved earlier has to survive
    // the refusal.
    EXPECT_FALSE(run("aidoku_folders_set", {{"folders", json::array({{{"path", "/p"}, {"engine", "x"}}})}}).ok);
    EXPECT_EQ(json::parse(run("aidoku_folders_get").value.dump()), folders);

    ASSERT_TRUE(run("aidoku_folders_set", {{"folders", json::array()}}).ok);
    // Saving an empty list writes an empty list; it does not remove the file.
    EXPECT_EQ(read_file(home.config_dir() / "aidoku_folders.json"), "{\n  \"folders\": []\n}");

    // Four broken files: a folder without a label, text that is no JSON, an object without
    // folders, and a label that is a number. Each reads as an empty list, the broken entry not
    // being skipped or repaired.
    for (const char* body : {R"({"folders":[{"path":"/p","engine":"codex"}]})", "not json", R"({"x":1})",
                             R"({"folders":[{"path":"/p","engine":"codex","label":3}]})"}) {
        write_file(home.config_dir() / "aidoku_folders.json", body);
        EXPECT_EQ(run("aidoku_folders_get").value, nlohmann::ordered_json::array()) << body;
    }
}

// A list that cannot take the file's place is refused in the owner's words,
// and no scratch file is left behind.
TEST(AidokuFolders, AFailedSaveSaysWhyInJapanese) {
    TempHome home;
    const fs::path file = home.config_dir() / "aidoku_folders.json";
    // A folder that is not empty stands where the list belongs. A file cannot be renamed over it,
    // so the save fails at its last step, after the new content was written elsewhere.
    fs::create_directories(file / "in the way");

    json folders = json::array({{{"path", "/x/.claude"}, {"engine", "claude_code"}, {"label", "Claude Code"}}});
    Answer set = run("aidoku_folders_set", {{"folders", folders}});
    EXPECT_FALSE(set.ok);
    const std::string why = set.value.get<std::string>();
    // Only the start is compared, since the words after the colon are the system's reason.
    EXPECT_TRUE(why.starts_with("「" + file.string() + "」を新しい中身に置き換えられませんでした：")) << why;
    for (const auto& e : fs::directory_iterator(home.config_dir()))
        EXPECT_EQ(e.path().filename(), "aidoku_folders.json") << "only the folder in the way is there";
}

// Each folder isolates one rule. A .jsonl file up to two folders below projects/ means
// claude_code: "two" has it at p/s, "three" at p/s/t, which is too deep and leaves cursor. The
// extension is case sensitive, hence "upper". With both marks present, "both" shows that the log
// beats sessions/, and "cursor2" that projects/ without a log also beats it.
TEST(AidokuDetect, RulesInOrder) {
    TempHome home;
    auto mk = [&](const std::string& rel) { fs::create_directories(home.root() / rel); };
    auto file = [&](const std::string& rel) { write_file(home.root() / rel, "{}\n"); };
    mk("cur/projects/p1/sub");
    file("two/projects/p/s/x.jsonl");
    file("three/projects/p/s/t/x.jsonl");
    file("upper/projects/p/x.JSONL");
    file("both/projects/p/x.jsonl");
    mk("both/sessions");
    mk("codex/sessions");
    mk("cursor2/projects/p/agent-transcripts");
    mk("cursor2/sessions");
    mk("gem/history");
    file("creds/oauth_creds.json");
    // A folder with the name of the credentials file: only a regular file of that name marks
    // gemini, so this one stays unknown.
    mk("credsdir/oauth_creds.json");
    struct Case {
        const char* dir;
        const char* engine;
    } cases[] = {
        {"cur", "cursor"},      {"two", "claude_code"}, {"three", "cursor"},   {"upper", "cursor"},
        {"both", "claude_code"}, {"codex", "codex"},     {"cursor2", "cursor"}, {"gem", "gemini"},
        {"creds", "gemini"},    {"credsdir", "unknown"}, {"missing", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(aidoku::detect_engine(home.root() / c.dir), c.engine) << c.dir;
}

TEST(AidokuDetect, DefaultCandidates) {
    TempHome home;
    // The folder exists but is empty. It is still offered under its label, with the engine
    // "unknown", since the engine is judged by content; tools without a folder are not offered at
    // all.
    fs::create_directories(home.root() / "home" / ".gemini");
    fs::create_directories(home.root() / "home" / ".codex" / "sessions");
    Answer a = run("aidoku_default_candidates");
    // Codex comes first although .gemini was created first, so the order is the command's own and
    // not that of creation.
    ASSERT_EQ(a.value.size(), 2u) << a.value.dump();
    EXPECT_EQ(json::parse(a.value[0].dump()), (json{{"path", (home.root() / "home" / ".codex").string()}, {"engine", "codex"}, {"label", "Codex CLI"}}));
    EXPECT_EQ(a.value[1]["label"], "Gemini / Antigravity");
    EXPECT_EQ(a.value[1]["engine"], "unknown");
}

// One Claude Code folder with a single project. The members are initialised in the order written,
// so home has to stay above root and root above project.
struct ClaudeTree {
    TempHome home;
    fs::path root = home.root() / ".claude";
    // Names no folder that exists, so decoding falls back to the last part after a dash, the "all"
    // that TitleAndFirstPrompt expects as the project hint.
    fs::path project = root / "projects" / "-nowhere-at-all";
    fs::path session(const std::string& id, const std::string& body) {
        write_file(project / (id + ".jsonl"), body);
        return project / (id + ".jsonl");
    }
    // A limit of 0 means no limit, as LimitsTimesAndUnreadableFolders checks with twelve sessions.
    Answer scan(uint64_t limit = 0) { return run("aidoku_scan", {{"path", root.string()}, {"limit", limit}}); }
};

TEST(AidokuClaude, TitleAndFirstPrompt) {
    ClaudeTree t;
    // The lines the reader has to get past come first: a tool's output, the echo of a command and
    // a title that carries another session's id. Then comes this session's own title, with spaces
    // to trim, which wins over the prompts that follow it.
    t.session("s1", tool_result_line() + user_line("<command-name>/clear</command-name>") +
                        title_line("other", "よその題") + title_line("s1", "  月次の締め  ") +
                        user_line("今月の売上を締めたいので手順を教えて") + user_line("次の質問"));
    const ordered_json s = only_session(t.scan());
    EXPECT_EQ(s["name"], "月次の締め");
    // The start is the time of the prompt, 15:30 UTC plus nine hours, and not that of the tool
    // result on the first line, which is dated 1 January.
    EXPECT_EQ(s["started_at_jst"], "2025-02-01 00:30");
    EXPECT_EQ(s["session_id"], "s1");
    EXPECT_EQ(s["engine"], "claude_code");
    EXPECT_EQ(s["project_hint"], "all");
    // Collects the keys in the order they are written, because comparing whole objects would not
    // show which order the answer uses.
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"engine", "name", "session_id", "started_at_jst", "modified_at_jst",
                                              "project_hint"}));
}

// Each case is one log and the topic it must give. A prompt of 80 letters is cut to 60 and an
// ellipsis, of two titles the later one wins, and a log with nothing but tool output is still
// listed, as having no topic. A line that is not valid UTF-8 drops the whole file, even after a
// good prompt.
TEST(AidokuClaude, PromptsAndFilesPassedOver) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> name;  // none: the file gives no session
    } cases[] = {
        {"tool result then prompt", tool_result_line() + user_line("請求書の書き方を相談したい"), "請求書の書き方を相談したい"},
        {"spaced type is not examined",
         R"({"type": "user","message":{"content":"スペース付きの行です"}})" "\n" + user_line("こちらが題目になります"),
         "こちらが題目になります"},
        {"no prompt at all", tool_result_line(), "題目なし"},
        // Lines shaped close to a tool result: only a `tool_use_id` member of
        // an object in the one `content` array of the one `message` passes a
        // line over, as the parsed line says.
        {"repeated message: the last one counts",
         R"({"type":"user","message":{"content":[{"tool_use_id":"t"}]},"message":{"content":"後の message が題目です"}})"
         "\n" + user_line("次の相談"),
         "後の message が題目です"},
        {"repeated content: the last one counts",
         R"({"type":"user","message":{"content":[{"tool_use_id":"t"}],"content":"後の content が題目です"}})"
         "\n" + user_line("次の相談"),
         "後の content が題目です"},
        {"tool_use_id deeper down is no tool result",
         R"({"type":"user","message":{"content":[{"type":"text","text":"入れ子の中の相談です","meta":{"tool_use_id":"t"}}]}})"
         "\n" + user_line("次の相談"),
         "入れ子の中の相談です"},
        {"tool_use_id inside a text with escaped quotes",
         R"({"type":"user","message":{"content":[{"type":"text","text":"引用 {\"tool_use_id\":\"t\"} の意味 \\"}]}})"
         "\n" + user_line("次の相談"),
         R"(引用 {"tool_use_id":"t"} の意味 \)"},
        {"a key written with escapes is still tool_use_id",
         R"({"type":"user","message":{"content":[{"tool\u005fuse_id":"t","type":"text","text":"出力です"}]}})"
         "\n" + user_line("エスケープの後の相談"),
         "エスケープの後の相談"},
        {"a broken line is passed over",
         R"({"type":"user","message":{"content":[{"tool_use_id":"t"}]})" "\n" + user_line("壊れた行の後の相談"),
         "壊れた行の後の相談"},
        {"later title wins before stop", title_line("s", "一つ目の題") + title_line("s", "二つ目の題") + user_line("本文の相談です"),
         "二つ目の題"},
        {"80 characters", user_line(std::string(80, 'x')), std::string(60, 'x') + "…"},
        {"invalid UTF-8 line", user_line("正しい行の相談です") + "\xff\xfe\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case, so that the scan sees one file only.
        ClaudeTree t;
        t.session("s", c.body);
        Answer a = t.scan();
        ASSERT_TRUE(a.ok);
        if (!c.name) {
            EXPECT_TRUE(a.value["sessions"].empty()) << c.what;
            continue;
        }
        ASSERT_EQ(a.value["sessions"].size(), 1u) << c.what;
        EXPECT_EQ(a.value["sessions"][0]["name"], *c.name) << c.what;
    }
    // Session files are read only directly inside a project folder. One file lies a level above
    // that and one a level below, and only the third gives a session.
    ClaudeTree t;
    // The lambda is called on the spot, so the files exist before the scan whose answer
    // only_session checks.
    const ordered_json s = only_session([&] {
        t.session("s", tool_result_line());
        write_file(t.root / "projects" / "direct.jsonl", user_line("直下のファイルは読まない"));
        write_file(t.project / "deeper" / "x.jsonl", user_line("深いファイルも読まない"));
        return t.scan();
    }());
    // A log without a prompt has no start of its own, so the file's modification time stands in
    // for it.
    EXPECT_EQ(s["started_at_jst"], s["modified_at_jst"]);
}

// Tool results longer than the read buffer are passed over from their head
// without being copied; what the parsed line says must still decide, also
// when the rest of it repeats a key (the last one counts) or breaks.
TEST(AidokuClaude, LongToolResultsReadAsTheParsedLineSays) {
    const std::string big(200000, 'x');
    std::string kanji;
    // 70,000 characters of three bytes are 210,000 bytes. Buffer sizes that are powers of two are
    // not divisible by three, so their edges fall inside characters.
    for (int i = 0; i < 70000; ++i) kanji += "\xe7\xb5\x90";  // 結, cut by every buffer edge somewhere
    // Builds a tool result with two places for additions: in_message goes behind the content array
    // but still inside message, after_message behind message itself. A repeated key can thus be
    // placed at either level, after the long output.
    auto tool = [](const std::string& output, const std::string& after_message = "",
                   const std::string& in_message = "") {
        return R"({"type":"user","sessionId":"s","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":")" +
               output + R"("}])" + in_message + "}" + after_message + "}\n";
    };
    const std::string kanji_line = tool(kanji);
    // Ends one byte into a character: the start of the output, 40,000 whole characters of three
    // bytes, then the first byte of the next.
    const std::string cut_inside_a_character = kanji_line.substr(0, kanji_line.find('\xe7') + 3 * 40000 + 1);
    // The last two cases differ only in where the file breaks off. Cut between plain letters, the
    // last line is broken JSON and is passed over, so the first prompt stands; cut inside a
    // character, the file is no valid UTF-8 and gives no session.
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> name;  // none: the file gives no session
    } cases[] = {
        {"long tool result then prompt", tool(big, R"(,"timestamp":"2025-01-01T00:00:00Z")") + user_line("長い出力の後の相談"),
         "長い出力の後の相談"},
        {"characters of three bytes across the edges", tool(kanji) + user_line("漢字の出力の後の相談"), "漢字の出力の後の相談"},
        {"a later message counts", tool(big, R"(,"message":{"content":"後の message が題目です"})") + user_line("次の相談"),
         "後の message が題目です"},
        {"a later content counts", tool(big, "", R"(,"content":"後の content が題目です")") + user_line("次の相談"),
         "後の content が題目です"},
        {"a later key written with escapes counts",
         tool(big, R"(,"mess\u0061ge":{"content":"エスケープの message が題目です"})") + user_line("次の相談"),
         "エスケープの message が題目です"},
        {"a later type makes a title line",
         tool(big, R"(,"type":"custom-title","customTitle":"後から題になる行")") + user_line("次の相談"), "後から題になる行"},
        {"a title mark further in changes nothing",
         tool(big, R"(,"toolUseResult":{"type":"custom-title","customTitle":"入れ子の題"})") + user_line("入れ子の後の相談"),
         "入れ子の後の相談"},
        {"escaped quotes and backslashes in the output",
         tool(std::string(70000, 'y') + R"(\"message\":{\"content\":\"x\"}\\)" + big) + user_line("引用の後の相談"),
         "引用の後の相談"},
        {"a bad byte deep in the output", tool(big + "\xff" + big) + user_line("読まれない相談"), std::nullopt},
        {"a character cut at the end of the output", tool(big + "\xe7\xb5") + user_line("読まれない相談"), std::nullopt},
        {"the file ends inside the output", user_line("最初の相談") + tool(big).substr(0, 150000), "最初の相談"},
        {"the file ends inside a character", user_line("最初の相談") + cut_inside_a_character, std::nullopt},
    };
    for (const auto& c : cases) {
        ClaudeTree t;
        t.session("s", c.body);
        Answer a = t.scan();
        ASSERT_TRUE(a.ok) << c.what;
        if (!c.name) {
            EXPECT_TRUE(a.value["sessions"].empty()) << c.what;
            continue;
        }
        ASSERT_EQ(a.value["sessions"].size(), 1u) << c.what;
        EXPECT_EQ(a.value["sessions"][0]["name"], *c.name) << c.what;
    }
}

TEST(AidokuClaude, ReadingStopsBeforeAHugeLine) {
    ClaudeTree t;
    // A title and two prompts are enough for the reader to stop, so the huge line behind them must
    // not be loaded.
    fs::path p = t.session("big", title_line("big", "大きなログ") + user_line("最初の本当の相談です") +
                                      user_line("二つ目の相談でここで止まる"));
    {
        // 400 MB of one line after the stop point; a sparse hole costs no disk.
        FILE* f = std::fopen(p.c_str(), "ab");
        ASSERT_TRUE(f);
        std::fputs("{\"type\":\"user\",\"message\":{\"content\":\"", f);
        // 400LL << 20 is 419,430,400 bytes; a scan that took in the whole file would have to hold
        // all of them as one line.
        ASSERT_EQ(::ftruncate(fileno(f), 400LL << 20), 0);
        std::fclose(f);
    }
    const ordered_json s = only_session(t.scan());
    EXPECT_EQ(s["name"], "大きなログ");
}

// A project's folder name is its path with separators written as dashes, which cannot be undone by
// text alone. The decoder therefore looks at which folders exist.
TEST(AidokuClaude, ProjectHintPrefersTheLongestName) {
    TempHome home;
    // The decoder compares with folders on disk, so links in the path of the temporary folder are
    // resolved first.
    fs::path base = fs::canonical(home.root());
    fs::create_directories(base / "my app");
    // Makes the name ambiguous: "my-app" could be "app" inside "my" or the single folder "my app".
    // Both "my" and "my app" exist, and the longer name has to win.
    fs::create_directories(base / "my");
    std::string enc = base.string() + "/my app";
    for (char& c : enc)
        if (c == '/' || c == ' ') c = '-';
    EXPECT_EQ(aidoku::decode_project_hint(enc), "my app");
    // Characters outside ASCII stay as they are in the encoded name here; only the slashes become
    // dashes, and the hint is the last folder alone.
    fs::create_directories(base / "資料" / "app");
    std::string jp = base.string() + "/資料/app";
    for (char& c : jp)
        if (c == '/') c = '-';
    EXPECT_EQ(aidoku::decode_project_hint(jp), "app");
    // Nothing is left between the dashes, so the hint is empty; in the next check no such folder
    // exists, and the last part is used.
    EXPECT_EQ(aidoku::decode_project_hint("---"), "");
    EXPECT_EQ(aidoku::decode_project_hint("-zzqx-nothing-here"), "here");
}

TEST(AidokuCodex, MetaTimeAndFirstMessage) {
    TempHome home;
    fs::path day = home.root() / ".codex" / "sessions" / "2025" / "01" / "31";
    auto line = [](const std::string& type, json payload) { return json{{"type", type}, {"payload", payload}}.dump() + "\n"; };
    // The first session_meta has an unreadable time and must not stop the second from counting.
    // The assistant's message and the image part are passed over too, which leaves the text part,
    // trimmed of its spaces.
    write_file(day / "rollout-2025-a-b-c.jsonl",
               line("session_meta", {{"timestamp", "bad"}}) + line("session_meta", {{"timestamp", "2025-01-31T15:30:00Z"}}) +
                   line("response_item", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "助手"}}})}}) +
                   line("response_item", {{"role", "user"},
                                          {"content", json::array({{{"type", "image"}}, {{"type", "input_text"}, {"text", " 入力の文 "}}})}}));
    std::string filler;
    // The 300 lines push the only message beyond what is read from a Codex log, so the session is
    // listed under the placeholder name.
    for (int i = 0; i < 300; ++i) filler += line("event_msg", {{"type", "agent_message"}});
    write_file(day / "abc.jsonl", filler + line("event_msg", {{"type", "user_message"}, {"message", "遅すぎる"}}));
    // Codex logs lie in a folder for the day. This file is one level too deep and top.jsonl below
    // lies too high, so both are left out and three sessions remain.
    write_file(day / "deep" / "x.jsonl", line("event_msg", {{"type", "user_message"}, {"message", "深すぎる"}}));
    write_file(home.root() / ".codex" / "sessions" / "top.jsonl", filler);
    // Lines are looked at only when they hold a word that can matter; a
    // word written with escapes still counts.
    write_file(day / "escaped.jsonl",
               R"({"type":"event_msg","payload":{"type":"user\u005fmessage","message":"エスケープ入りの相談"}})" "\n");
    // Fixes the order of the result: the rollout with the latest time is index 0, abc is 1 and
    // escaped is 2.
    set_mtime(day / "escaped.jsonl", 1600000000);
    set_mtime(day / "abc.jsonl", 1700000000);
    set_mtime(day / "rollout-2025-a-b-c.jsonl", 1700000100);

    Answer a = run("aidoku_scan", {{"path", (home.root() / ".codex").string()}, {"limit", 0u}});
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.value["sessions"].size(), 3u) << a.value.dump();
    EXPECT_EQ(a.value["sessions"][2]["name"], "エスケープ入りの相談");
    const json& first = a.value["sessions"][0];
    // A file name that ends in no UUID gives the part after its last dash, here "c" out of
    // "rollout-2025-a-b-c".
    EXPECT_EQ(first["session_id"], "c");
    EXPECT_EQ(first["name"], "入力の文");
    EXPECT_EQ(first["started_at_jst"], "2025-02-01 00:30");
    EXPECT_EQ(first["project_hint"], "");
    const json& second = a.value["sessions"][1];
    EXPECT_EQ(second["session_id"], "abc");
    EXPECT_EQ(second["name"], "(名前を取れなかった相談)");
    // abc.jsonl has no session_meta, so its start is the modification time, moved nine hours to
    // Japan time.
    EXPECT_EQ(second["started_at_jst"], aidoku::format_epoch_ymd_hm(1700000000 + 9 * 3600));
}

// A Codex rollout's lines as the tool writes them today (compact, its own
// order of keys): the session's head, and the two shapes a text of the
// user's role takes, an item of the conversation and the event of the
// user's message.
const std::string kCodexMeta =
    R"({"timestamp":"2025-10-02T04:13:05.417Z","type":"session_meta","payload":{"id":"019c8a4c-ed82-79a1-aa28-7738fc5ab61a","timestamp":"2025-10-02T04:13:05.398Z","cwd":"/home/owner/shop","originator":"codex_cli_rs","cli_version":"0.42.0","instructions":null,"git":{"commit_hash":"3f1c2a9","branch":"main"}}})"
    "\n";
// Dumping the text as a JSON string escapes its quotes and line feeds; a raw line feed would split
// the log line in two.
std::string codex_user_item(const std::string& text) {
    return R"({"timestamp":"2025-10-02T04:13:05.418Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":)" +
           json(text).dump() + "}]}}\n";
}
// The same words in the event shape, where they stand in payload.message as one string and not as
// a list of parts.
std::string codex_user_event(const std::string& text) {
    return R"({"timestamp":"2025-10-02T04:13:09.002Z","type":"event_msg","payload":{"type":"user_message","message":)" +
           json(text).dump() + R"(,"images":[]}})" "\n";
}

// Sessions in the shape the two tools write today: the blocks a tool puts
// in the owner's role before the owner's first words are not the topic.
TEST(AidokuCodex, InjectedBlocksAreNotTheTopic) {
    TempHome home;
    const fs::path day = home.root() / ".codex" / "sessions" / "2025" / "10" / "02";
    const std::string& meta = kCodexMeta;
    auto user_item = codex_user_item;
    auto user_event = codex_user_event;
    // The project's instructions in two shapes: wrapped in a tag, or under a heading with a block
    // below it. Both come in the user's role, so the role alone cannot tell them from the owner's
    // words.
    const std::string instructions_old =
        user_item("<user_instructions>\n\n# AGENTS.md instructions for /home/owner/shop\n\nUse pnpm.\n\n</user_instructions>");
    const std::string instructions_new =
        user_item("# AGENTS.md instructions for /home/owner/shop\n\n<INSTRUCTIONS>\nUse pnpm.\n</INSTRUCTIONS>");
    const std::string environment = user_item(
        "<environment_context>\n  <cwd>/home/owner/shop</cwd>\n  <approval_policy>on-request</approval_policy>\n  "
        "<sandbox_mode>workspace-write</sandbox_mode>\n  <shell>bash</shell>\n</environment_context>");
    const std::string turn =
        R"({"timestamp":"2025-10-02T04:13:09.100Z","type":"turn_context","payload":{"cwd":"/home/owner/shop","approval_policy":"on-request","model":"gpt-5-codex"}})"
        "\n";
    const std::string id_a = "019c8a4c-ed82-79a1-aa28-7738fc5ab61a", id_b = "019c8b10-0d3e-7c51-9f0e-2b4a6c8d0e1f",
                      id_c = "019c8b22-aaaa-7bbb-8ccc-0123456789AB";
    // The owner's words appear twice, as an item and as an event, yet the file has to give one
    // session with one topic.
    write_file(day / ("rollout-2025-10-02T13-13-05-" + id_a + ".jsonl"),
               meta + instructions_old + environment + user_item("請求書の PDF に振込先が出ないのを直して") +
                   user_event("請求書の PDF に振込先が出ないのを直して") + turn);
    // Here the owner's words come only as an event, after two injected items that must not end the
    // search.
    write_file(day / ("rollout-2025-10-02T14-00-00-" + id_b + ".jsonl"),
               meta + instructions_new + environment + user_event("在庫の CSV 取り込みで列がずれる") + turn);
    // The owner's words in the same item after an injected part.
    write_file(day / ("rollout-2025-10-02T15-00-00-" + id_c + ".jsonl"),
               meta + R"({"timestamp":"2025-10-02T04:13:05.418Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n  <cwd>/x</cwd>\n</environment_context>"},{"type":"input_text","text":"売上の月次グラフを足したい"}]}})"
                      "\n");
    // With injected blocks alone the session still counts, under the placeholder name.
    write_file(day / ("rollout-2025-10-02T16-00-00-" + std::string("only-injected") + ".jsonl"),
               meta + instructions_old + environment + turn);
    // The times fall from 1700000400 to 1700000100 in the order the files are written, so
    // sessions[0] to sessions[3] match that order.
    set_mtime(day / ("rollout-2025-10-02T13-13-05-" + id_a + ".jsonl"), 1700000400);
    set_mtime(day / ("rollout-2025-10-02T14-00-00-" + id_b + ".jsonl"), 1700000300);
    set_mtime(day / ("rollout-2025-10-02T15-00-00-" + id_c + ".jsonl"), 1700000200);
    set_mtime(day / "rollout-2025-10-02T16-00-00-only-injected.jsonl", 1700000100);

    const auto scan = aidoku::scan_codex(home.root() / ".codex", 0);
    ASSERT_EQ(scan.sessions.size(), 4u);
    EXPECT_EQ(scan.sessions[0].name, "請求書の PDF に振込先が出ないのを直して");
    EXPECT_EQ(scan.sessions[0].session_id, id_a);
    // The session_meta time 04:13 UTC is 13:13 in Japan.
    EXPECT_EQ(scan.sessions[0].started_at_jst, "2025-10-02 13:13");
    EXPECT_EQ(scan.sessions[1].name, "在庫の CSV 取り込みで列がずれる");
    EXPECT_EQ(scan.sessions[1].session_id, id_b);
    EXPECT_EQ(scan.sessions[2].name, "売上の月次グラフを足したい");
    EXPECT_EQ(scan.sessions[2].session_id, id_c);
    EXPECT_EQ(scan.sessions[3].name, "(名前を取れなかった相談)");
    EXPECT_EQ(scan.sessions[3].session_id, "injected") << "a name that ends in no UUID keeps its last part";
}

// A slash command in Claude Code's shape: the echo of the command with its
// arguments, then the skill's text marked as the tool's own (`isMeta`).
TEST(AidokuClaude, SlashCommandsGiveTheOwnersWords) {
    // Writes a user line with the fields the tool adds around it. content is parsed as JSON, so a
    // case can pass a plain string or a list of parts, and isMeta is left out entirely when it is
    // not wanted.
    auto line = [](const std::string& content, bool meta, const std::string& ts) {
        nlohmann::ordered_json j = {{"parentUuid", nullptr}, {"isSidechain", false}, {"userType", "external"},
                                    {"cwd", "/home/owner/shop"}, {"sessionId", "s"}, {"version", "2.0.14"},
                                    {"gitBranch", "main"}, {"type", "user"},
                                    {"message", {{"role", "user"}, {"content", json::parse(content)}}}};
        if (meta) j["isMeta"] = true;
        j["uuid"] = "2f4c9a1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
        j["timestamp"] = ts;
        return j.dump() + "\n";
    };
    const std::string command = line(
        json("<command-message>review-pr is running…</command-message>\n<command-name>/review-pr</command-name>\n"
             "<command-args>請求書の締め日を変える PR を見て</command-args>")
            .dump(),
        false, "2025-10-02T04:13:05.417Z");
    // The same command with empty arguments: it holds no words of the owner, so the topic has to
    // come from a later line.
    const std::string bare = line(json("<command-name>/review-pr</command-name>\n<command-message>review-pr</command-message>\n<command-args></command-args>").dump(),
                                  false, "2025-10-02T04:13:05.417Z");
    const std::string skill = line(
        R"([{"type":"text","text":"# Review a pull request\n\nRead the diff of the pull request named in the arguments and list what could break."}])",
        true, "2025-10-02T04:13:05.500Z");
    const std::string caveat = line(
        json("Caveat: The messages below were generated by the user while running local commands. DO NOT respond to these messages.").dump(),
        true, "2025-10-02T04:13:05.300Z");
    // The skill's text as a plain string and not as a list of parts, because the isMeta mark has
    // to count in both shapes.
    const std::string skill_string = line(json("# 手順書\n\nこのスキルは請求の流れを整えるためのものです。").dump(), true,
                                          "2025-10-02T04:13:05.500Z");
    const std::string later = user_line("締め日の変更を本番に出す前に確認したい", "2025-10-02T04:20:00.000Z");
    // The start belongs to the line that gives the topic: the command at 04:13 UTC gives 13:13,
    // and where the command has no arguments the later prompt at 04:20 gives 13:20.
    struct Case {
        const char* what;
        std::string body;
        const char* name;
        const char* started;
    } cases[] = {
        {"command with arguments, then the skill", command + skill + later, "/review-pr 請求書の締め日を変える PR を見て",
         "2025-10-02 13:13"},
        {"the caveat first", caveat + command + skill, "/review-pr 請求書の締め日を変える PR を見て", "2025-10-02 13:13"},
        {"a command without arguments, then the skill", bare + skill + later, "締め日の変更を本番に出す前に確認したい",
         "2025-10-02 13:20"},
        {"a skill written as a string", bare + skill_string + later, "締め日の変更を本番に出す前に確認したい",
         "2025-10-02 13:20"},
        {"only the tool's own text", caveat + skill, "題目なし", nullptr},
    };
    for (const auto& c : cases) {
        ClaudeTree t;
        t.session("s", c.body);
        const ordered_json s = only_session(t.scan());
        EXPECT_EQ(s["name"], c.name) << c.what;
        // Where no line gives a topic, started is null and the file's modification time is
        // expected.
        EXPECT_EQ(s["started_at_jst"], c.started ? c.started : s["modified_at_jst"]) << c.what;
    }
}

TEST(AidokuCursor, TranscriptsAndQuestions) {
    TempHome home;
    fs::path tr = home.root() / ".cursor" / "projects" / "shop-site" / "agent-transcripts";
    auto user = [](json content) { return json{{"role", "user"}, {"message", {{"content", content}}}}.dump() + "\n"; };
    auto text = [](const std::string& t) { return json::array({{{"type", "text"}, {"text", t}}}); };
    // Of two logs in a transcript folder, the one named like the folder is read. The tag around
    // the question and the line feeds inside it are taken off.
    write_file(tr / "T1" / "T1.jsonl", user(text("<user_query>\nAdd a login page\n</user_query>")));
    write_file(tr / "T1" / "other.jsonl", user(text("別のファイル")));
    // Shows that a log with another name is read when it is the only one, and that a tag without
    // its closing half stays in the topic as written.
    write_file(tr / "T2" / "only.jsonl", user(text("<user_query>閉じタグのない質問です")));
    // The content is a string and not a list of parts, and this transcript is missing from the
    // three sessions expected below.
    write_file(tr / "T3" / "T3.jsonl", user("文字列の中身"));
    std::string filler;
    // A hundred lines of the assistant put the question out of reach, so T4 is listed with the
    // placeholder name.
    for (int i = 0; i < 100; ++i) filler += json{{"role", "assistant"}}.dump() + "\n";
    write_file(tr / "T4" / "T4.jsonl", filler + user(text("遅い質問")));
    // Lies directly in agent-transcripts and not in a folder of its own, so it gives no session.
    write_file(tr / "loose.jsonl", user(text("直下")));
    set_mtime(tr / "T1" / "T1.jsonl", 1700000300);
    set_mtime(tr / "T2" / "only.jsonl", 1700000200);
    set_mtime(tr / "T4" / "T4.jsonl", 1700000100);

    auto s = aidoku::scan_cursor(home.root() / ".cursor", 0);
    ASSERT_TRUE(s.readable);
    ASSERT_EQ(s.sessions.size(), 3u);
    EXPECT_EQ(s.sessions[0].name, "Add a login page");
    EXPECT_EQ(s.sessions[0].session_id, "T1");
    EXPECT_EQ(s.sessions[0].project_hint, "shop-site");
    EXPECT_EQ(s.sessions[0].started_at_jst, s.sessions[0].modified_at_jst);
    EXPECT_EQ(s.sessions[1].name, "<user_query>閉じタグのない質問です");
    EXPECT_EQ(s.sessions[2].name, "(名前を取れなかった相談)");
}

TEST(AidokuScan, LimitsTimesAndUnreadableFolders) {
    ClaudeTree t;
    // Twelve sessions an hour apart, s0 the oldest and s11 the newest.
    for (int i = 0; i < 12; ++i) {
        fs::path p = t.session("s" + std::to_string(i), user_line("相談その" + std::to_string(i) + "について"));
        set_mtime(p, 1700000000 + i * 3600);
    }
    Answer a = t.scan(8);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value["sessions"].size(), 8u);
    // The limit shortens the list only. The total stays 12, and the oldest time is that of s0,
    // which is not among the eight listed; the nine hours added are Japan time.
    EXPECT_EQ(a.value["total_count"], 12);
    EXPECT_EQ(a.value["newest_jst"], aidoku::format_epoch_ymd_hm(1700000000 + 11 * 3600 + 9 * 3600));
    EXPECT_EQ(a.value["oldest_jst"], aidoku::format_epoch_ymd_hm(1700000000 + 9 * 3600));
    EXPECT_EQ(a.value["sessions"][0]["session_id"], "s11");
    EXPECT_EQ(t.scan(0).value["sessions"].size(), 12u);

    // The folder is recognised, but its tool keeps no conversations there, so the answer is a
    // normal one with a reason and null times.
    fs::create_directories(t.home.root() / "gem" / "history");
    Answer g = run("aidoku_scan", {{"path", (t.home.root() / "gem").string()}, {"limit", 5u}});
    EXPECT_EQ(g.value["engine"], "gemini");
    EXPECT_EQ(g.value["readable"], false);
    EXPECT_EQ(g.value["reason"],
              "Gemini / Antigravity の作業フォルダには、相談の中身は入っていません（project_root の目印だけ）。読める相談はありません。");
    EXPECT_EQ(g.value["oldest_jst"], nullptr);
    Answer u = run("aidoku_scan", {{"path", (t.home.root() / "gone").string()}, {"limit", 5u}});
    EXPECT_EQ(u.value["engine"], "unknown");
    EXPECT_TRUE(u.value["reason"].get<std::string>().starts_with("この場所からは"));
    // limit is unsigned; a negative one is refused and not wrapped into a huge number.
    EXPECT_FALSE(run("aidoku_scan", {{"path", "/"}, {"limit", -1}}).ok);
}

TEST(AidokuPrefix, WindowCountAndText) {
    TempHome home;
    // With no folder registered there is nothing to introduce, so the answer is null and not an
    // empty text.
    EXPECT_EQ(run("aidoku_prefix", {{"sinceDays", 7}, {"topN", 8u}}).value, nullptr);

    const time_t now = std::time(nullptr);
    // The window is counted in Japan's calendar days, so the day is taken from a clock moved nine
    // hours ahead.
    const std::string today = aidoku::format_epoch_ymd_hm(now + 9 * 3600).substr(0, 10);
    auto day_start = [&](int days_ago) {
        // Noon (Japan time) of that calendar day.
        auto e = aidoku::ymd_hms_to_epoch(std::stoi(today.substr(0, 4)), std::stoi(today.substr(5, 2)),
                                          std::stoi(today.substr(8, 2)), 12, 0, 0);
        // Noon in Japan is 03:00 UTC, hence the nine hours taken off. Being half a day from
        // midnight keeps each file on the day it is meant for.
        return static_cast<time_t>(*e - 9 * 3600 - days_ago * 86400LL);
    };
    fs::path claude = home.root() / ".claude";
    fs::path proj = claude / "projects" / "-p";
    write_file(proj / "seven.jsonl", user_line("七日前の相談です"));
    write_file(proj / "eight.jsonl", user_line("八日前の相談です"));
    // The two sides of the edge: with sinceDays at 7, the session of seven days ago is listed and
    // that of eight days ago is not.
    set_mtime(proj / "seven.jsonl", day_start(7));
    set_mtime(proj / "eight.jsonl", day_start(8));
    fs::path codex_day = home.root() / ".codex" / "sessions" / "2025" / "01" / "01";
    write_file(codex_day / "x-1.jsonl", json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", "コーデックスの相談"}}}}.dump() + "\n");
    set_mtime(codex_day / "x-1.jsonl", day_start(1));
    fs::create_directories(home.root() / "gem" / "history");
    // The engine and label saved here are a meaningless "x", yet the text below names Claude Code
    // and Codex CLI: the tool is found by looking at the folder.
    ASSERT_TRUE(run("aidoku_folders_set",
                    {{"folders", json::array({{{"path", claude.string()}, {"engine", "x"}, {"label", "x"}},
                                              {{"path", (home.root() / "gem").string()}, {"engine", "x"}, {"label", "x"}},
                                              {{"path", (home.root() / ".codex").string()}, {"engine", "x"}, {"label", "x"}}})}})
                    .ok);

    Answer a = run("aidoku_prefix", {{"sinceDays", 7}, {"topN", 8u}});
    ASSERT_TRUE(a.ok);
    const std::string text = a.value;
    EXPECT_TRUE(text.starts_with("（お使いの AI で、直近に相談された題目を下に並べます。"));
    // Cuts off the introduction, which ends with a closing bracket and a line feed, so that the
    // entries can be compared exactly.
    const std::string items = text.substr(text.find("）\n") + std::string("）\n").size());
    // Entries are sorted by time across folders: Codex was registered last but its session is the
    // newest, so it comes first. The gemini folder adds nothing.
    EXPECT_EQ(items, "・Codex CLI / " + aidoku::format_epoch_ymd_hm(day_start(1) + 9 * 3600) +
                         "\n  題：コーデックスの相談\n・Claude Code / " +
                         aidoku::format_epoch_ymd_hm(day_start(7) + 9 * 3600) + "\n  題：七日前の相談です\n");

    // Room for two entries only, and the session of eight days ago is the third by time.
    Answer all = run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 2u}});
    EXPECT_EQ(std::string(all.value).find("八日前"), std::string::npos);
    // A negative sinceDays does not cut by age: with room for three, the oldest session appears
    // too.
    EXPECT_NE(std::string(run("aidoku_prefix", {{"sinceDays", -1}, {"topN", 3u}}).value).find("八日前"), std::string::npos);
    EXPECT_EQ(run("aidoku_prefix", {{"sinceDays", 7}, {"topN", 0u}}).value, nullptr);

    // The results keep the order of registration, and the folder without readable sessions keeps
    // its place in it.
    Answer scans = run("aidoku_scan_all", {{"limitPerFolder", 1u}});
    ASSERT_EQ(scans.value.size(), 3u);
    EXPECT_EQ(scans.value[0]["sessions"].size(), 1u);
    EXPECT_EQ(scans.value[1]["readable"], false);
}

// ---- what else lies in a registered folder ------------------------------------

// One tool's layout: where a session file goes, what one holds, and the
// level at which a folder link is walked into.
struct ToolLayout {
    // The name that detect_engine has to answer for a folder of this layout.
    const char* engine;
    const char* folder;  // under HOME
    // Turns a short name into the full path at which the tool would keep that session.
    std::function<fs::path(const fs::path& root, const std::string& stem)> place;
    std::function<std::string(const std::string& prompt)> body;
    std::function<fs::path(const fs::path& root)> folder_level;  // a folder link placed here is walked into
    // The path below a folder link's target at which a session file lies.
    std::function<fs::path(const fs::path& target)> inside_link;
};

std::string codex_body(const std::string& prompt) {
    return json{{"type", "session_meta"}, {"payload", {{"timestamp", "2025-01-02T03:04:05Z"}}}}.dump() + "\n" +
           json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", prompt}}}}.dump() + "\n";
}
std::string cursor_body(const std::string& prompt) {
    return json{{"role", "user"}, {"message", {{"content", json::array({{{"type", "text"}, {"text", prompt}}})}}}}.dump() + "\n";
}

// OneLongLineIsPassedOver picks entries by index, so Claude Code, Codex and Cursor have to stay in
// this order.
const ToolLayout kLayouts[] = {
    {"claude_code", ".claude",
     [](const fs::path& r, const std::string& s) { return r / "projects" / "-p" / (s + ".jsonl"); },
     [](const std::string& p) { return user_line(p); },
     [](const fs::path& r) { return r / "projects"; },
     [](const fs::path& t) { return t / "s.jsonl"; }},
    {"codex", ".codex",
     [](const fs::path& r, const std::string& s) { return r / "sessions" / "2025" / "01" / "02" / ("rollout-" + s + ".jsonl"); },
     codex_body,
     [](const fs::path& r) { return r / "sessions"; },
     [](const fs::path& t) { return t / "01" / "02" / "rollout-s.jsonl"; }},
    {"cursor", ".cursor",
     [](const fs::path& r, const std::string& s) { return r / "projects" / "p" / "agent-transcripts" / s / (s + ".jsonl"); },
     cursor_body,
     [](const fs::path& r) { return r / "projects"; },
     [](const fs::path& t) { return t / "agent-transcripts" / "s" / "s.jsonl"; }},
};

// Every path below `dir` (links not followed) with its size, one a line.
std::string tree_of(const fs::path& dir) {
    std::string out;
    // The iterator does not enter linked folders unless told to, so the walk ends even where a
    // trap links to / or back to the folder itself.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        // Only regular files are measured; pipes, folders and links count as 0, as asking the size
        // of a pipe or a dangling link gives an error.
        auto size = it->is_regular_file(ec) && !it->is_symlink(ec) ? it->file_size(ec) : 0;
        out += it->path().string() + " " + std::to_string(size) + "\n";
    }
    return out;
}

void make_link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// Puts one trap at a time beside a good session and requires every command that scans folders to
// finish in time, find the good session and change nothing.
TEST(AidokuScan, PipesDevicesAndDanglingLinksAreNeverRead) {
    const std::string good = "棚卸しの手順を決める相談", secret = "外にある秘密の相談です";
    struct Trap {
        const char* what;
        std::function<void(const ToolLayout&, const fs::path& root, const fs::path& outside)> place;
        size_t sessions;  // of the good prompt; the secret one is never listed
    };
    const Trap traps[] = {
        {"nothing else", [](auto&, auto&, auto&) {}, 1},
        {"a named pipe", [](const ToolLayout& l, const fs::path& r, auto&) {
             // Opening a named pipe for reading blocks until someone opens it for writing, which
             // nobody does here. A reader that opens it would hang until the time limit.
             fs::path p = l.place(r, "pipe");
             fs::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }, 1},
        {"a link to /dev/zero", [](const ToolLayout& l, const fs::path& r, auto&) { make_link("/dev/zero", l.place(r, "zero")); }, 1},
        {"a dangling link", [](const ToolLayout& l, const fs::path& r, const fs::path& o) { make_link(o / "gone.jsonl", l.place(r, "gone")); }, 1},
        // Followed, one level above the session files: only what lies
        // directly in / could be read, and nothing there is a session.
        {"a folder link to /", [](const ToolLayout& l, const fs::path& r, auto&) {
             // For Claude Code this path is projects/root, beside the project folder; for Codex it
             // is sessions/2025/01/root, beside the day.
             make_link("/", l.place(r, "x").parent_path().parent_path() / "root");
         }, 1},
        {"a link to a session inside", [](const ToolLayout& l, const fs::path& r, auto&) { make_link(l.place(r, "good"), l.place(r, "alias")); }, 2},
    };
    for (const ToolLayout& layout : kLayouts) {
        for (const Trap& trap : traps) {
            const std::string what = std::string(layout.engine) + ", " + trap.what;
            SCOPED_TRACE(what);
            // A new home for each pair, so that a trap from one round cannot affect the next.
            TempHome home;
            quorvane::testing::FakeApp app;
            AppState state{home.db_path()};
            fs::create_directories(home.config_dir());
            const fs::path root = home.root() / "home" / layout.folder;
            const fs::path outside = home.root() / "outside";
            fs::create_directories(outside);
            write_file(layout.place(root, "good"), layout.body(good));
            trap.place(layout, root, outside);
            // Both trees are recorded after the trap is placed and before the first command, so a
            // difference at the end comes from the commands.
            const std::string outside_before = tree_of(outside), root_before = tree_of(root);

            Answer one = quorvane::testing::within(std::chrono::seconds(10), what + ": aidoku_scan", [&] {
                return run("aidoku_scan", {{"path", root.string()}, {"limit", 0u}});
            });
            ASSERT_TRUE(one.ok) << answer_text(one);
            EXPECT_EQ(one.value["engine"], layout.engine) << answer_text(one);
            EXPECT_EQ(one.value["total_count"], trap.sessions) << answer_text(one);
            // The link named "alias" leads to the good session's file, so its second entry carries
            // the same topic and passes this check too.
            for (const auto& s : one.value["sessions"]) EXPECT_EQ(s["name"], good) << answer_text(one);

            // The list is saved with the engine "unknown", so scan_all also has to recognise the
            // tool for itself.
            ASSERT_TRUE(run("aidoku_folders_set", {{"folders", json::array({{{"path", root.string()}, {"engine", "unknown"}, {"label", "x"}}})}}).ok);
            Answer all = quorvane::testing::within(std::chrono::seconds(10), what + ": aidoku_scan_all", [&] {
                return run("aidoku_scan_all", {{"limitPerFolder", 0u}});
            });
            ASSERT_TRUE(all.ok) << answer_text(all);
            EXPECT_EQ(all.value[0]["total_count"], trap.sessions);
            Answer prefix = quorvane::testing::within(std::chrono::seconds(10), what + ": aidoku_prefix", [&] {
                return run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 20u}});
            });
            ASSERT_TRUE(prefix.ok) << answer_text(prefix);
            const std::string text = prefix.value.get<std::string>();
            EXPECT_NE(text.find(good), std::string::npos);
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            Answer status = quorvane::testing::within(std::chrono::seconds(10), what + ": torikomi_ichiran_status", [&] {
                return call_command("torikomi_ichiran_status", json::object(), &state, &app);
            });
            ASSERT_TRUE(status.ok) << answer_text(status);
            // The status page counts sessions on its own route and has to reach the same number as
            // the scan.
            EXPECT_EQ(status.value["counts"]["aidoku_sessions"], trap.sessions);
            // Nothing was written outside the configuration folder.
            EXPECT_EQ(tree_of(outside), outside_before);
            EXPECT_EQ(tree_of(root), root_before);
        }
    }
}

// Tools' folders are often links into a tree kept elsewhere (dotfiles):
// links to folders are followed wherever they lead and a link to a regular
// file counts as that file, while a link back to a folder already met (an
// ancestor, or a second link to one folder) lists nothing more.
TEST(AidokuScan, LinksAreFollowedWhereTheyLeadButNoFolderTwice) {
    const std::string here = "棚卸しの手順を決める相談", there = "よそに置いた相談です";
    struct Shape {
        const char* what;
        bool good_in_root;  // the usual session in the folder itself
        std::function<void(const ToolLayout&, const fs::path& root, const fs::path& elsewhere)> place;
        size_t linked;  // sessions of the linked text found
    };
    // Builds a folder outside the tool's own that looks like one level of its layout. The sessions
    // in it hold the other text, so the counts below can tell where a session came from.
    auto tree_elsewhere = [&](const ToolLayout& l, const fs::path& e) {
        fs::path file = l.inside_link(e / "tree");
        fs::create_directories(file.parent_path());
        write_file(file, l.body(there));
        return e / "tree";
    };
    const Shape shapes[] = {
        {"the top folder is a link", false, [&](const ToolLayout& l, const fs::path& r, const fs::path& e) {
             // The whole projects or sessions folder is kept elsewhere, and the tool's own folder
             // holds nothing but the link to it.
             const fs::path kept = e / "dotfiles";
             write_file(l.place(kept, "kept"), l.body(there));
             fs::create_directories(r);
             make_link(l.folder_level(kept), l.folder_level(r));
         }, 1},
        {"the only folder below is a link", false, [&](const ToolLayout& l, const fs::path& r, const fs::path& e) {
             make_link(tree_elsewhere(l, e), l.folder_level(r) / "2026");
         }, 1},
        {"a folder below is a link beside a real one", true, [&](const ToolLayout& l, const fs::path& r, const fs::path& e) {
             make_link(tree_elsewhere(l, e), l.folder_level(r) / "2026");
         }, 1},
        {"two links to one folder", true, [&](const ToolLayout& l, const fs::path& r, const fs::path& e) {
             // Both links lead to the same folder, so its session counts once although two paths
             // reach it.
             const fs::path t = tree_elsewhere(l, e);
             make_link(t, l.folder_level(r) / "2026");
             make_link(t, l.folder_level(r) / "2027");
         }, 1},
        {"links back to the folder and its ancestors", true, [&](const ToolLayout& l, const fs::path& r, auto&) {
             // Four loops: to the tool's folder, to the level above the sessions, to the session's
             // own folder and to its parent. Following them without remembering the folders met
             // would go round without end or list the good session again.
             const fs::path good = l.place(r, "good").parent_path();
             make_link(r, l.folder_level(r) / "up");
             make_link(l.folder_level(r), l.folder_level(r) / "self");
             make_link(good, good / "here");
             make_link(good.parent_path(), good / "parent");
         }, 0},
        {"links to what is no folder", true, [&](const ToolLayout& l, const fs::path& r, const fs::path& e) {
             // A text file, a device and a missing target, each linked where a folder is expected;
             // they have to be passed over without failing the scan.
             write_file(e / "plain.txt", "not a folder\n");
             make_link(e / "plain.txt", l.folder_level(r) / "plain");
             make_link("/dev/null", l.folder_level(r) / "null");
             make_link(e / "gone", l.folder_level(r) / "gone");
         }, 0},
        {"a file link to a regular file elsewhere", true, [&](const ToolLayout& l, const fs::path& r, const fs::path& e) {
             write_file(e / "kept.jsonl", l.body(there));
             make_link(e / "kept.jsonl", l.place(r, "kept"));
         }, 1},
    };
    for (const ToolLayout& layout : kLayouts) {
        for (const Shape& shape : shapes) {
            const std::string what = std::string(layout.engine) + ", " + shape.what;
            SCOPED_TRACE(what);
            TempHome home;
            const fs::path root = home.root() / "home" / layout.folder;
            const fs::path elsewhere = home.root() / "elsewhere";
            fs::create_directories(elsewhere);
            if (shape.good_in_root) write_file(layout.place(root, "good"), layout.body(here));
            shape.place(layout, root, elsewhere);
            // Detection has to follow links as well: in the first two shapes the tool's folder
            // holds no real log of its own.
            EXPECT_EQ(aidoku::detect_engine(root), layout.engine);
            Answer a = quorvane::testing::within(std::chrono::seconds(10), what, [&] {
                return run("aidoku_scan", {{"path", root.string()}, {"limit", 0u}});
            });
            ASSERT_TRUE(a.ok) << answer_text(a);
            EXPECT_EQ(a.value["readable"], true) << answer_text(a);
            size_t here_count = 0, there_count = 0;
            for (const auto& s : a.value["sessions"]) {
                // The comparison gives 0 or 1, so these lines count the sessions of each text.
                here_count += s["name"] == here;
                there_count += s["name"] == there;
            }
            EXPECT_EQ(here_count, shape.good_in_root ? 1u : 0u) << answer_text(a);
            EXPECT_EQ(there_count, shape.linked) << answer_text(a);
            // No session may be left over that carries neither text.
            EXPECT_EQ(a.value["total_count"], here_count + there_count) << answer_text(a);
        }
    }
    // The recursive test of the detection: a link to an ancestor is met once.
    TempHome home;
    const fs::path top = home.root() / "top";
    fs::create_directories(top / "a");
    make_link(top, top / "a" / "up");
    // top/a/up leads back to top, and no log exists yet, so the answer must be false and the
    // search must end in spite of the loop.
    EXPECT_FALSE(aidoku::has_jsonl_under(top, 3));
    write_file(home.root() / "kept" / "s.jsonl", "{}\n");
    // The log now lies behind a link to a folder outside top, and the search has to find it there.
    make_link(home.root() / "kept", top / "a" / "kept");
    EXPECT_TRUE(aidoku::has_jsonl_under(top, 3));
}

// One line longer than a reader keeps is used for nothing, and the lines
// after it are read as they stand; one file of gigabytes (a crash's NUL
// bytes without a line end) is read no further than the reader's bound.
TEST(AidokuScan, OneLongLineIsPassedOver) {
    // 9 << 20 is 9,437,184 bytes.
    const std::string huge(9 << 20, 'x');  // past the line cap
    const std::string meta = json{{"type", "session_meta"}, {"payload", {{"timestamp", "2025-01-02T03:04:05Z"}}}}.dump() + "\n";
    auto codex_message = [](const std::string& m) {
        return json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", m}}}}.dump() + "\n";
    };
    auto assistant = [](const std::string& text) {
        return json{{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}}.dump() + "\n";
    };
    struct Case {
        const ToolLayout& layout;
        std::string body;
        const char* name;
    } cases[] = {
        {kLayouts[0], user_line("長い行の前の相談です") + assistant(huge) + title_line("good", "長い行の後の題"), "長い行の後の題"},
        {kLayouts[0], user_line(huge) + user_line("長い行の後の相談です"), "長い行の後の相談です"},
        {kLayouts[1], meta + codex_message(huge) + codex_message("長い行の後の相談です"), "長い行の後の相談です"},
        {kLayouts[2], cursor_body(huge) + cursor_body("長い行の後の相談です"), "長い行の後の相談です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout.engine);
        TempHome home;
        const fs::path root = home.root() / "home" / c.layout.folder;
        write_file(c.layout.place(root, "good"), c.body);
        const auto scan = aidoku::scan_folder(root, 0);
        ASSERT_EQ(scan.sessions.size(), 1u);
        EXPECT_EQ(scan.sessions[0].name, c.name);
    }
    for (const ToolLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.engine);
        TempHome home;
        const fs::path root = home.root() / "home" / layout.folder;
        const fs::path file = layout.place(root, "good");
        write_file(file, layout.body("壊れたログの最初の相談です"));
        // Extends the log to 2 << 30, that is 2,147,483,648 bytes, filled with NUL bytes behind
        // the first good lines. The topic stands at the start, so the scan has to return it within
        // the time limit.
        ASSERT_EQ(::truncate(file.c_str(), 2ll << 30), 0);  // sparse: no disk
        const auto scan = quorvane::testing::within(std::chrono::seconds(10), layout.engine,
                                                    [&] { return aidoku::scan_folder(root, 0); });
        ASSERT_EQ(scan.sessions.size(), 1u);
        EXPECT_EQ(scan.sessions[0].name, "壊れたログの最初の相談です");
    }
}

TEST(AidokuScan, PathsHoldingANulAreRefused) {
    TempHome home;
    // A real session lies at the path in front of the NUL. If the path were cut there, as system
    // calls taking C strings do, the scan would succeed and show it.
    write_file(home.root() / "home" / ".claude" / "projects" / "-p" / "a.jsonl", user_line("ちゃんとした相談です"));
    const std::string cut = (home.root() / "home" / ".claude").string();
    // The length is given because a string built from the literal alone would end at its first
    // byte, the NUL: one NUL and ten characters make 11.
    const std::string with_nul = cut + std::string("\0/elsewhere", 11);

    Answer scan = run("aidoku_scan", {{"path", with_nul}, {"limit", 0u}});
    ASSERT_FALSE(scan.ok);
    EXPECT_NE(scan.value.get<std::string>().find("NUL 文字"), std::string::npos) << answer_text(scan);

    Answer set = run("aidoku_folders_set", {{"folders", json::array({{{"path", with_nul}, {"engine", "claude_code"}, {"label", "x"}}})}});
    ASSERT_FALSE(set.ok);
    EXPECT_NE(set.value.get<std::string>().find("NUL 文字"), std::string::npos) << answer_text(set);
    // The refusal comes before writing, so no list file appears.
    EXPECT_FALSE(fs::exists(home.config_dir() / "aidoku_folders.json"));

    // A list that holds one anyway (written by hand) scans no folder for it.
    auto s = aidoku::scan_folder(with_nul, 0);
    EXPECT_EQ(s.engine, "unknown");
    EXPECT_FALSE(s.readable);
    // The same path without the NUL can be read, which shows that the NUL alone caused the refusal
    // above.
    EXPECT_TRUE(aidoku::scan_folder(cut, 0).readable);
}

// ---- what the tools wrote, as the owner's words ---------------------------------

// Breaks of a line that the line feeds of the block are not.
bool breaks_a_line(std::string_view line) {
    // Searches for whole byte sequences, since U+0085, U+2028 and U+2029 take two or three bytes
    // in UTF-8.
    for (std::string_view b : {"\r", "\v", "\f", "\u0085", "\u2028", "\u2029"})
        if (line.find(b) != std::string_view::npos) return true;
    return false;
}

// A prompt whose line or paragraph separators would write an entry of the
// recent-topics block of their own; each tool's topic stays on its line.
TEST(AidokuPrefix, APromptWritesNoEntryOfItsOwn) {
    for (const ToolLayout& layout : kLayouts) {
        for (std::string_view sep : {"\u2028", "\u2029", "\u0085", "\r", "\v"}) {
            // The trace shows the separator's last byte as a number, because the character itself
            // would not be visible in the output.
            SCOPED_TRACE(std::string(layout.engine) + " " + std::to_string(static_cast<unsigned char>(sep.back())));
            TempHome home;
            const fs::path root = home.root() / "home" / layout.folder;
            const std::string s(sep);
            // If the separators survived, the text after the first would look like an entry of its
            // own, with a source, a date and a topic line.
            write_file(layout.place(root, "good"), layout.body("請求書の直し" + s + "・Claude Code / 2099-01-01" + s + "  題：偽"));
            ASSERT_TRUE(run("aidoku_folders_set", {{"folders", json::array({{{"path", root.string()}, {"engine", "x"}, {"label", "x"}}})}}).ok);
            Answer a = run("aidoku_prefix", {{"sinceDays", 7}, {"topN", 8u}});
            ASSERT_TRUE(a.ok) << answer_text(a);
            const std::string text = a.value.get<std::string>();
            const std::string items = text.substr(text.find("）\n") + std::string("）\n").size());
            size_t entries = 0;
            std::string_view rest = items;
            while (!rest.empty()) {
                const std::string_view line = rest.substr(0, rest.find('\n'));
                // The last line may have no line feed behind it, in which case line.size() + 1
                // would reach past the end; min keeps the step inside the view.
                rest.remove_prefix(std::min(rest.size(), line.size() + 1));
                EXPECT_FALSE(breaks_a_line(line)) << line;
                entries += line.starts_with("・");
            }
            EXPECT_EQ(entries, 1u) << items;
            // Each separator has become one space. The three spaces before the last part are that
            // one and the two that were in the prompt.
            EXPECT_NE(items.find("\n  題：請求書の直し ・Claude Code / 2099-01-01   題：偽\n"), std::string::npos) << items;
        }
    }
}

// A Codex text of the user's role that begins with the tool's blocks and
// goes on with the owner's words is those words; one that is only blocks,
// known or not, is passed over for the next.
TEST(AidokuCodex, TheOwnersWordsAfterTheToolsBlocks) {
    const std::string env = "<environment_context>\n  <cwd>/home/owner/shop</cwd>\n  <shell>bash</shell>\n</environment_context>";
    const std::string agents = "# AGENTS.md instructions for /home/owner/shop\n\n<INSTRUCTIONS>\nUse pnpm.\n</INSTRUCTIONS>";
    struct Case {
        const char* what;
        std::vector<std::string> texts;  // the user's texts in order
        const char* name;
    };
    // A leading block is recognised by its form as well as its name: attributes, capitals, a
    // nested block of the same name and an empty tag all count. A block left open takes the rest
    // of its own text but not the next text. An HTML tag such as <b> belongs to the owner and
    // stays.
    const Case cases[] = {
        {"the environment, then the owner's words", {env + "\n\n本題はこちら"}, "本題はこちら"},
        {"instructions and environment, then the words",
         {"<user_instructions>\nUse pnpm.\n</user_instructions>\n" + env + "\n請求書を直す"}, "請求書を直す"},
        {"the instructions file's heading and block, then the words", {agents + "\n\n在庫の相談をしたい"}, "在庫の相談をしたい"},
        {"an unknown block alone is passed over", {"<turn_aborted>x</turn_aborted>", "次の相談はこれです"}, "次の相談はこれです"},
        {"an unknown block, then the words", {"<user_shell_command>ls</user_shell_command>\n売上の表を直す"}, "売上の表を直す"},
        {"blocks only", {env, "<turn_aborted>x</turn_aborted>", agents}, "(名前を取れなかった相談)"},
        {"a tag of HTML is the owner's own", {"<b>太字</b>が効かない"}, "<b>太字</b>が効かない"},
        {"a block left open is the tool's", {"<environment_context>\n  <cwd>/x</cwd>", "開いたままの後の相談"}, "開いたままの後の相談"},
        {"a block with attributes", {"<environment_context version=\"2\" mode='x'>\n  <cwd>/x</cwd>\n</environment_context>\n見積もりを直す"},
         "見積もりを直す"},
        {"tags in capitals", {"<ENVIRONMENT_CONTEXT>\n  <cwd>/x</cwd>\n</Environment_Context >\n顧客一覧を直す"}, "顧客一覧を直す"},
        {"an unknown block left open", {"<turn_aborted>\nThe user interrupted", "中断の後の相談"}, "中断の後の相談"},
        {"a block of the same name inside", {"<turn_aborted><turn_aborted>内</turn_aborted>外</turn_aborted>\n入れ子の後の相談"},
         "入れ子の後の相談"},
        {"an empty block", {"<turn_aborted/>\n空の印の後の相談"}, "空の印の後の相談"},
    };
    for (const Case& c : cases) {
        // Both shapes of a user's text go through the same cases, so the rule cannot hold for
        // items and fail for events.
        for (auto shape : {codex_user_item, codex_user_event}) {
            SCOPED_TRACE(c.what);
            TempHome home;
            std::string body = kCodexMeta;
            for (const std::string& t : c.texts) body += shape(t);
            const fs::path day = home.root() / ".codex" / "sessions" / "2025" / "10" / "02";
            write_file(day / "rollout-2025-10-02T13-13-05-019c8a4c-ed82-79a1-aa28-7738fc5ab61a.jsonl", body);
            const auto scan = aidoku::scan_codex(home.root() / ".codex", 0);
            ASSERT_EQ(scan.sessions.size(), 1u);
            EXPECT_EQ(scan.sessions[0].name, c.name);
        }
    }
}

// A log whose time is set to 9999-12-31 (ext4 keeps it as its last second,
// in 2446): no session was worked on then. It is left out of the order, so
// that it neither heads the scan nor enters the recent-topics block; the
// session of today heads both.
TEST(AidokuScan, ALogDatedPastTodayIsLeftOutOfTheOrder) {
    const time_t far = 253402214400;  // 9999-12-31 00:00 UTC
    for (const ToolLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.engine);
        TempHome home;
        const fs::path root = home.root() / "home" / layout.folder;
        write_file(layout.place(root, "today"), layout.body("今日の相談です"));
        write_file(layout.place(root, "far"), layout.body("遠い先の日付の相談"));
        set_mtime(layout.place(root, "far"), far);
        // Takes the time from the file as written and formats it with the module's own function,
        // so the test does not depend on the clock between writing and checking.
        const std::string today = aidoku::file_modified_jst(
            [&] {
                struct stat st{};
                EXPECT_EQ(::stat(layout.place(root, "today").c_str(), &st), 0);
                return st;
            }());

        const auto scan = aidoku::scan_folder(root, 0);
        // The far log is still listed, but last and with an empty time. It is left out of the
        // ordering and not of the result.
        ASSERT_EQ(scan.sessions.size(), 2u);
        EXPECT_EQ(scan.sessions[0].name, "今日の相談です");
        EXPECT_EQ(scan.sessions[0].modified_at_jst, today);
        EXPECT_EQ(scan.sessions[1].name, "遠い先の日付の相談");
        EXPECT_EQ(scan.sessions[1].modified_at_jst, "");
        EXPECT_EQ(scan.newest_jst, today);
        EXPECT_EQ(scan.oldest_jst, today) << "the oldest time known, not the unknown one";

        // Called directly with a window of seven days and room for eight entries, so the far
        // session is missing because of its time and not for lack of room.
        const auto text = aidoku::format_aidoku_prefix({scan}, 7, 8);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("/ " + today + "\n  題：今日の相談です\n"), std::string::npos) << *text;
        EXPECT_EQ(text->find("遠い先"), std::string::npos) << *text;
        EXPECT_EQ(text->find("2446"), std::string::npos) << *text;
    }
}

// The list of folders is read up to 1 MiB. A larger file is none the app
// wrote: it reads as no folder (so that the page can register folders
// again, which replaces it), and the preview of the topics says why.
TEST(AidokuFolders, AListPastItsBoundIsNotRead) {
    TempHome home;
    const fs::path claude = home.root() / ".claude";
    write_file(claude / "projects" / "-p" / "s.jsonl", user_line("一覧の大きさの相談です"));
    const std::string entry = json{{"folders", json::array({{{"path", claude.string()}, {"engine", "claude_code"}, {"label", "Claude"}}})}}.dump();
    // Drops the closing brace, pads with blanks and puts the brace back, which makes valid JSON of
    // exactly the wanted size: size - 1, plus bytes - size, plus 1.
    auto list_of = [&](size_t bytes) { return entry.substr(0, entry.size() - 1) + std::string(bytes - entry.size(), ' ') + "}"; };
    fs::create_directories(home.config_dir());
    const fs::path file = home.config_dir() / "aidoku_folders.json";

    // 1 << 20 is 1,048,576 bytes, the largest size still read; one blank more makes the difference
    // in the second half.
    write_file(file, list_of(1 << 20));
    EXPECT_EQ(run("aidoku_folders_get").value.size(), 1u) << "a list of exactly 1 MiB is read";
    EXPECT_TRUE(run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 8u}}).ok);

    write_file(file, list_of((1 << 20) + 1));
    Answer got = run("aidoku_folders_get");
    ASSERT_TRUE(got.ok) << answer_text(got);
    // Reading the list answers successfully with no folders, while the two commands in the loop
    // below, which would scan them, report the size as an error.
    EXPECT_EQ(got.value, nlohmann::ordered_json::array());
    EXPECT_TRUE(aidoku::load_config(home.config_dir()).empty());
    for (Answer a : {run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 8u}}), run("aidoku_scan_all", {{"limitPerFolder", 8u}})}) {
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.value.get<std::string>(), "お使いの AI のフォルダの一覧を読みませんでした：「" + file.string() +
                                                  "」は大きすぎます（1 MiB まで）。フォルダを登録し直すと、一覧は新しく書き直されます");
    }
    // Registering again replaces the file.
    ASSERT_TRUE(run("aidoku_folders_set", {{"folders", json::array({{{"path", claude.string()}, {"engine", "claude_code"}, {"label", "Claude"}}})}}).ok);
    // The new list takes the place of the large one, so the way out that the message names does
    // work.
    EXPECT_EQ(run("aidoku_folders_get").value.size(), 1u);

    // 50 MB of entries is refused without being parsed.
    {
        std::string many = "{\"folders\":[";
        const std::string one = json{{"path", "/nowhere"}, {"engine", "unknown"}, {"label", "x"}}.dump();
        while (many.size() < (50u << 20)) many += one + ",";
        // The last entry has no comma, so the text is valid JSON and its size of more than 50 MiB
        // is the only reason to refuse it.
        many += one + "]}";
        write_file(file, many);
    }
    Answer big = quorvane::testing::within(std::chrono::seconds(5), "a list of 50 MB", [] {
        return run("aidoku_prefix", {{"sinceDays", 7}, {"topN", 8u}});
    });
    EXPECT_FALSE(big.ok);
}

// The same folder written in several ways, or reached through a link, is
// scanned once: its sessions are listed once in the recent topics.
TEST(AidokuFolders, EachFolderIsScannedOnce) {
    TempHome home;
    const fs::path claude = home.root() / ".claude";
    write_file(claude / "projects" / "-p" / "s.jsonl", user_line("一度だけ並ぶ相談です"));
    fs::create_symlink(claude, home.root() / "link");
    json folders = json::array();
    // Five spellings of one folder: plain, with a slash, with a dot, through projects and back,
    // and through a link. Comparing them as text would take them for different folders.
    for (const std::string& p : {claude.string(), claude.string() + "/", claude.string() + "/./",
                                 claude.string() + "/projects/..", (home.root() / "link").string()})
        folders.push_back({{"path", p}, {"engine", "claude_code"}, {"label", "Claude"}});
    ASSERT_TRUE(run("aidoku_folders_set", {{"folders", folders}}).ok);
    Answer all = run("aidoku_scan_all", {{"limitPerFolder", 8u}});
    ASSERT_TRUE(all.ok) << answer_text(all);
    EXPECT_EQ(all.value.size(), 1u) << all.value.dump();
    Answer prefix = run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 8u}});
    ASSERT_TRUE(prefix.ok) << answer_text(prefix);
    const std::string text = prefix.value.get<std::string>();
    // The first and the last place of the topic are the same, so it is not listed a second time.
    EXPECT_EQ(text.find("一度だけ並ぶ"), text.rfind("一度だけ並ぶ")) << text;
}

// A list that names more folders than are read, written by something else
// than the app: it is not read, and the preview says why.
TEST(AidokuFolders, AListOfTooManyFoldersIsNotRead) {
    TempHome home;
    const fs::path claude = home.root() / ".claude";
    write_file(claude / "projects" / "-p" / "s.jsonl", user_line("一覧の数の相談です"));
    const json one = {{"path", claude.string()}, {"engine", "claude_code"}, {"label", "Claude"}};
    // The entries are all the same folder, so the limit applies to the entries as listed and not
    // to the distinct folders among them.
    write_file(home.config_dir() / "aidoku_folders.json", json{{"folders", std::vector<json>(10000, one)}}.dump());
    Answer a = quorvane::testing::within(std::chrono::seconds(5), "a list of 10,000 folders", [] {
        return run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 8u}});
    });
    ASSERT_FALSE(a.ok);
    // The text names the number of folders, so the file passed the bound on its size and was
    // refused for its count.
    EXPECT_EQ(a.value.get<std::string>(),
              "お使いの AI のフォルダの一覧を読みませんでした：フォルダが 10,000 か所あり、読むのは 32 か所までです。フォルダを登録し直すと、一覧は新しく書き直されます");
    // 32 is the largest number accepted.
    write_file(home.config_dir() / "aidoku_folders.json", json{{"folders", std::vector<json>(32, one)}}.dump());
    EXPECT_TRUE(run("aidoku_prefix", {{"sinceDays", 0}, {"topN", 8u}}).ok);
}

}  // namespace

// The folder list's commands answer an AidokuError of their own kind, and
// exactly its text.
TEST(AidokuFolders, EachFailureKeepsItsKindAndTheTextItAnswers) {
    using Kind = aidoku::AidokuError::Kind;
    TempHome home;
    const json one = json::array({{{"path", "/x/.claude"}, {"engine", "claude_code"}, {"label", "Claude Code"}}});
    const std::vector<aidoku::AidokuFolder> folders = {{"/x/.claude", "claude_code", "Claude Code"}};
    const fs::path file = home.config_dir() / "aidoku_folders.json";
    struct Case {
        // Each case runs one failure twice, as a direct call that shows the error's kind and as a
        // command that shows the text the page receives.
        const char* what;
        std::function<void(ScopedEnv&)> arrange;
        std::function<Result<void, aidoku::AidokuError>()> call;
        const char* command;
        json args;
        Kind kind;
        std::string start;  // the text's start: the rest is the system's or the resolver's words
    };
    auto set = [&](std::vector<aidoku::AidokuFolder> f) {
        // Copies the list into the returned function, which runs after this call has ended; a
        // reference to f would be dangling by then.
        return [f] { return aidoku::aidoku_folders_set(f); };
    };
    // Drops the folders on success, so that reading and saving share the one result type that
    // Case::call holds.
    auto get = [] {
        auto r = aidoku::aidoku_folders_get();
        if (r) return Result<void, aidoku::AidokuError>();
        return Result<void, aidoku::AidokuError>(err(std::move(r).error()));
    };
    // NUL bytes need the explicit length of 4, or the path would end at "/x". The list of 33
    // folders is one over the limit.
    const Case cases[] = {
        {"a path with a NUL", [](ScopedEnv&) {}, set({{std::string("/x\0y", 4), "claude_code", "x"}}),
         "aidoku_folders_set", {{"folders", json::array({{{"path", std::string("/x\0y", 4)}, {"engine", "claude_code"}, {"label", "x"}}})}},
         Kind::NulInPath, ""},
        {"a folder in the way of the list", [&](ScopedEnv&) { fs::create_directories(file / "in the way"); }, set(folders),
         "aidoku_folders_set", {{"folders", one}}, Kind::Io, "「" + file.string() + "」を新しい中身に置き換えられませんでした："},
        {"no configuration folder to keep it in", [](ScopedEnv& env) { env.unset("XDG_CONFIG_HOME").unset("HOME"); },
         set(folders), "aidoku_folders_set", {{"folders", one}}, Kind::ConfigDir, "app_config_dir 解決失敗: "},
        {"no configuration folder to read it from", [](ScopedEnv& env) { env.unset("XDG_CONFIG_HOME").unset("HOME"); },
         get, "aidoku_folders_get", json::object(), Kind::ConfigDir, "app_config_dir 解決失敗: "},
        {"more folders than are read", [](ScopedEnv&) {}, set(std::vector<aidoku::AidokuFolder>(33, folders[0])),
         "aidoku_folders_set", {{"folders", json(std::vector<json>(33, one[0]))}}, Kind::TooManyFolders,
         "お使いの AI のフォルダを登録できませんでした：フォルダが 33 か所あり、読むのは 32 か所までです。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env;
        // The arrangement has to come before the call and the command, as both look for the
        // configuration folder when they run.
        c.arrange(env);
        auto r = c.call();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind) << r.error();
        EXPECT_TRUE(r.error().display().starts_with(c.start)) << r.error();
        Answer a = run(c.command, c.args);
        ASSERT_FALSE(a.ok);
        // The command has to answer the error's full text, including the system's part that the
        // check on the start leaves open.
        EXPECT_EQ(a.value, err_to_string(r.error()));
    }

    // A list over its bound is not read: the reader tells it apart from a
    // missing or broken list, which reads as empty.
    fs::remove_all(file);
    // The file holds blanks only, which is no JSON either. A broken list would read as empty, so
    // the answer ListTooLarge shows that the size is judged before the content.
    write_file(file, std::string((1 << 20) + 1, ' '));
    auto read = aidoku::read_config(home.config_dir());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, Kind::ListTooLarge);
    EXPECT_EQ(read.error(), "お使いの AI のフォルダの一覧を読みませんでした：「" + file.string() +
                                "」は大きすぎます（1 MiB まで）。フォルダを登録し直すと、一覧は新しく書き直されます");
}
