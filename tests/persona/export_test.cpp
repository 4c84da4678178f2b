/*
 * Checks the export of a stored persona into a project folder, first as a preview and then as the
 * real run. Project supplies a temporary home, a project folder and one persona, and its args()
 * gives both commands the same request. The preview's plan is compared action by action, often
 * through plan_of(), and then the files are read back: the rule files, context/persona.md and the
 * backup folder. The remaining tests cover refusals, such as links out of the project and rule
 * files without the needed permission, several of which check that the refusal comes before the
 * first write.
 */
#include "persona/export.h"
#include "support/home_kit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>


using namespace quorvane;
using namespace quorvane::testing::home_kit;

namespace {

// A project folder beside a home that already holds the persona 顧客A. `home` has to stay the first
// member, because `dir` is initialised from it.
struct Project {
    TempHome home;
    fs::path dir = home.root() / "proj";
    Project(const std::string& body = "ペルソナ本文") {
        fs::create_directories(dir);
        EXPECT_TRUE(run("persona_write", {{"name", "顧客A"}, {"body", body}}).ok);
    }
    // With the default, targetRuleFiles is sent as JSON null, which leaves the choice to the
    // command: it works on the rule files it finds. An array names the wanted ones.
    json args(json targets = nullptr) const {
        return {{"name", "顧客A"}, {"projectDir", dir.string()}, {"targetRuleFiles", targets}};
    }
    std::string path(const char* rel) const { return (dir / rel).string(); }
};

// kind and path of every action, "kind path".
std::vector<std::string> plan_of(const json& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a["kind"].get<std::string>() + " " + a["path"].get<std::string>());
    return out;
}

TEST(PersonaExport, EmptyProjectCreatesContextPersonaAndClaude) {
    Project p;
    Answer prev = run("persona_export_preview", p.args());
    ASSERT_TRUE(prev.ok) << prev.value.dump();
    // The expected list is not alphabetical, so this also holds the order in which the keys are
    // answered.
    std::vector<std::string> keys;
    for (auto it = prev.value.begin(); it != prev.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source_persona", "target_dir", "actions", "backup_dir", "warnings"}));
    EXPECT_EQ(plan_of(prev.value["actions"]),
              (std::vector<std::string>{"create " + p.path("context"), "create " + p.path("context/persona.md"),
                                        "create " + p.path("CLAUDE.md")}));
    EXPECT_EQ(prev.value["actions"][0]["description"], "フォルダ「context/」を作る");
    EXPECT_EQ(prev.value["actions"][0]["content_preview"], nullptr);
    // The count is of characters, not bytes: ペルソナ本文 is 6 characters but 18 bytes in UTF-8.
    EXPECT_EQ(prev.value["actions"][1]["description"], "ペルソナ「顧客A」の中身（6 文字）を書く");
    EXPECT_EQ(prev.value["actions"][2]["content_preview"], "@context/persona.md");
    EXPECT_EQ(prev.value["backup_dir"], nullptr);
    EXPECT_EQ(prev.value["warnings"], nlohmann::ordered_json::array());
    // The preview must plan without writing. If it had made the folder, the export below would no
    // longer have three actions to perform.
    EXPECT_FALSE(fs::exists(p.dir / "context"));

    Answer done = run("persona_export_to_claude", p.args());
    ASSERT_TRUE(done.ok) << done.value.dump();
    EXPECT_EQ(done.value["performed_actions"].size(), 3u);
    EXPECT_EQ(done.value["backup_dir"], nullptr);
    // The written line ends with a newline, which the content preview above does not show.
    EXPECT_EQ(read_file(p.dir / "CLAUDE.md"), "@context/persona.md\n");
    EXPECT_EQ(read_file(p.dir / "context/persona.md"), "ペルソナ本文");
}

TEST(PersonaExport, TwoRuleFilesGetTheLineAfterABackup) {
    Project p;
    // Ends without a newline on purpose: appending directly would join the reference to the last
    // rule, so the export has to put a newline in between. AGENTS.md below already ends with one
    // and must not get a blank line.
    write_file(p.dir / "CLAUDE.md", "# rules\nno newline at end");
    write_file(p.dir / "AGENTS.md", "agents\n");
    Answer prev = run("persona_export_preview", p.args());
    ASSERT_TRUE(prev.ok) << prev.value.dump();
    EXPECT_EQ(plan_of(prev.value["actions"]),
              (std::vector<std::string>{"create " + p.path("context"), "create " + p.path("context/persona.md"),
                                        "append " + p.path("CLAUDE.md"), "append " + p.path("AGENTS.md")}));
    EXPECT_EQ(prev.value["actions"][2]["description"], "CLAUDE.md の末尾に参照の 1 行を足す");
    EXPECT_EQ(prev.value["warnings"], nlohmann::ordered_json::array({"使っている AI の規約ファイルが複数見つかりました（[\"CLAUDE.md\", \"AGENTS.md\"]）。"
                                                   "全部に参照の 1 行を足します。1 本だけに絞りたい場合は、下の一覧から外してください"}));
    EXPECT_TRUE(std::regex_match(prev.value["backup_dir"].get<std::string>(),
                                 std::regex(".*/Desktop/AI作業ゴミ箱/\\d{8}-\\d{6}_persona_export_顧客A_控え")));

    Answer done = run("persona_export_to_claude", p.args());
    ASSERT_TRUE(done.ok) << done.value.dump();
    EXPECT_EQ(read_file(p.dir / "CLAUDE.md"), "# rules\nno newline at end\n@context/persona.md\n");
    EXPECT_EQ(read_file(p.dir / "AGENTS.md"), "agents\n@context/persona.md\n");
    // Taken from the export's own answer and not from the preview, since the folder's name carries
    // a time stamp and the second may have turned between the two.
    fs::path backup = done.value["backup_dir"].get<std::string>();
    EXPECT_EQ(read_file(backup / "CLAUDE.md"), "# rules\nno newline at end");
    EXPECT_EQ(read_file(backup / "AGENTS.md"), "agents\n");

    // The second run finds the lines (context/persona.md now exists, so it
    // writes a stamped copy and refers to that one instead).
    Answer again = run("persona_export_preview", p.args(json::array({"CLAUDE.md"})));
    ASSERT_TRUE(again.ok);
    // The context folder exists by now, so no action creates it and the stamped persona file moves
    // up to position 0.
    const std::string stamped = again.value["actions"][0]["path"];
    EXPECT_TRUE(std::regex_match(stamped, std::regex(".*/context/persona\\.\\d{8}-\\d{6}\\.md"))) << stamped;
    // CLAUDE.md holds the line for context/persona.md, but the reference is now to the stamped
    // file, so this counts as a new line and not as a skip.
    EXPECT_EQ(again.value["actions"][1]["kind"], "append");
    EXPECT_EQ(again.value["warnings"].size(), 1u);
}

TEST(PersonaExport, ALineAlreadyThereIsSkippedWithoutBackup) {
    Project p;
    // Blanks before and after the line and a carriage return at its end must not hide it: the
    // comparison has to ignore the space around a line, or every export would add another one.
    write_file(p.dir / "CLAUDE.md", "rules\n   @context/persona.md  \r\n");
    Answer prev = run("persona_export_preview", p.args());
    ASSERT_TRUE(prev.ok);
    const json& last = prev.value["actions"].back();
    EXPECT_EQ(last["kind"], "skip");
    EXPECT_EQ(last["description"], "CLAUDE.md に既に「@context/persona.md」の行があります。追記しません");
    EXPECT_EQ(last["content_preview"], nullptr);
    // A skipped file is not changed, so there is nothing to keep a copy of and no backup folder is
    // announced.
    EXPECT_EQ(prev.value["backup_dir"], nullptr);
}

TEST(PersonaExport, ExistingClaudeIsNeverReplacedWhenTheNamedTargetIsMissing) {
    Project p;
    write_file(p.dir / "CLAUDE.md", "ユーザーの規約\n");
    Answer prev = run("persona_export_preview", p.args(json::array({"AGENTS.md"})));
    ASSERT_TRUE(prev.ok) << prev.value.dump();
    // AGENTS.md is named but missing. The plan must then append to the CLAUDE.md that exists,
    // since a "create" for it would put a new file over the user's rules.
    EXPECT_EQ(prev.value["actions"].back()["kind"], "append");
    EXPECT_EQ(prev.value["actions"].back()["path"], p.path("CLAUDE.md"));
    EXPECT_EQ(prev.value["warnings"],
              nlohmann::ordered_json::array({"指定された規約ファイル [\"AGENTS.md\"] は見つかりませんでした。実在するのは [\"CLAUDE.md\"] です"}));
    EXPECT_NE(prev.value["backup_dir"], nullptr);

    Answer done = run("persona_export_to_claude", p.args(json::array({"AGENTS.md"})));
    ASSERT_TRUE(done.ok) << done.value.dump();
    EXPECT_EQ(read_file(p.dir / "CLAUDE.md"), "ユーザーの規約\n@context/persona.md\n");
    EXPECT_EQ(read_file(fs::path(done.value["backup_dir"].get<std::string>()) / "CLAUDE.md"), "ユーザーの規約\n");
}

TEST(PersonaExport, LongBodyIsPreviewedShortAndWrittenWhole) {
    std::string body;
    // One character more than the preview shows. Each 字 takes 3 bytes in UTF-8, so the body is 603
    // bytes long.
    for (int i = 0; i < 201; ++i) body += "字";
    Project p(body);
    Answer prev = run("persona_export_preview", p.args());
    const std::string preview = prev.value["actions"][1]["content_preview"];
    // The cut falls after 200 whole characters, that is 600 bytes, and the ellipsis marks that
    // something was left out. Cutting by bytes could split a character.
    EXPECT_EQ(preview, body.substr(0, 200 * 3) + "…");
    EXPECT_EQ(prev.value["actions"][1]["description"], "ペルソナ「顧客A」の中身（201 文字）を書く");
    ASSERT_TRUE(run("persona_export_to_claude", p.args()).ok);
    EXPECT_EQ(read_file(p.dir / "context/persona.md"), body);
}

TEST(PersonaExport, BackupNamesCountUpAndNeverOverwrite) {
    TempHome home;
    fs::path f = home.root() / "CLAUDE.md", backup = home.root() / "bk";
    fs::create_directories(backup);
    // The source gets a new text before each copy, so the contents tell the copies apart: v0 takes
    // the plain name, v1 gets .1 and v2 gets .2.
    for (int i = 0; i < 3; ++i) {
        write_file(f, "v" + std::to_string(i));
        auto r = persona::cp_to_backup(f, backup);
        ASSERT_TRUE(r.ok());
    }
    EXPECT_EQ(read_file(backup / "CLAUDE.md"), "v0");
    EXPECT_EQ(read_file(backup / "CLAUDE.md.1"), "v1");
    EXPECT_EQ(read_file(backup / "CLAUDE.md.2"), "v2");
}

TEST(PersonaExport, WritesThroughLinksOutOfTheProjectAreRefused) {
    Project p;
    // Inside the temporary home but beside the project folder, so a link to it leads out of the
    // project.
    fs::path outside = p.home.root() / "elsewhere";
    fs::create_directories(outside);
    write_file(outside / "AGENTS.md", "外のファイル\n");
    fs::create_symlink(outside / "AGENTS.md", p.dir / "AGENTS.md");
    Answer a = run("persona_export_to_claude", p.args());
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("ファイルの読み書きに失敗：")) << a.value;
    EXPECT_EQ(read_file(outside / "AGENTS.md"), "外のファイル\n");

    Project q;
    // This time the folder itself is the link: writing context/persona.md would put the file into
    // `outside`, although the path looks as if it lay within the project.
    fs::create_symlink(outside, q.dir / "context");
    Answer b = run("persona_export_to_claude", q.args());
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(fs::exists(outside / "persona.md"));
}

// Mode bits of the file at `p`.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// A rule file whose owner took the write permission off is not replaced
// behind their back: the export is refused before anything is written,
// whoever runs it (the mode bits count, not the right to write, which an
// administrator always has). A read-only file that holds the line already
// needs no write.
TEST(PersonaExport, ARuleFileMadeReadOnlyIsLeftAsItsOwnerMadeIt) {
    // `mode` is set after the text has been written, and `refused` tells whether that mode must
    // stop the export.
    struct Case {
        const char* name;
        const char* text;
        fs::perms mode;
        bool refused;
    };
    const fs::perms ro = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // The modes in octal are 0444, 0400, 0466, 0444 and 0644. In the third row the group and
    // others may write but the owner may not, and it is still refused: the owner's bit decides.
    // The fourth has the mode of the first but already holds the line, so no write is needed.
    const Case cases[] = {
        {"CLAUDE.md", "ユーザーの規約\n", ro, true},
        {"AGENTS.md", "agents\n", fs::perms::owner_read, true},
        {"CLAUDE.md", "ユーザーの規約\n", ro | fs::perms::group_write | fs::perms::others_write, true},
        {"CLAUDE.md", "rules\n@context/persona.md\n", ro, false},
        {"CLAUDE.md", "ユーザーの規約\n", ro | fs::perms::owner_write, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        Project p;
        write_file(p.dir / c.name, c.text);
        fs::permissions(p.dir / c.name, c.mode);
        Answer prev = run("persona_export_preview", p.args());
        // Both commands run before anything is checked, because the preview has to refuse with the
        // same text as the export.
        Answer done = run("persona_export_to_claude", p.args());
        if (!c.refused) {
            EXPECT_TRUE(prev.ok) << prev.value.dump();
            EXPECT_TRUE(done.ok) << done.value.dump();
            continue;
        }
        const std::string want = std::string(c.name) + " は読み取り専用になっているため、参照の 1 行を足しません（" +
                                 p.path(c.name) + "）。足してよければ、書き込みの権限を戻してから"
                                 "（例：プロジェクトフォルダで chmod u+w " + c.name + "）、もう一度書き出してください";
        EXPECT_EQ(prev.value, want);
        EXPECT_EQ(done.value, want);
        EXPECT_EQ(read_file(p.dir / c.name), c.text);
        EXPECT_EQ(mode_of(p.dir / c.name), c.mode);
        EXPECT_FALSE(fs::exists(p.dir / "context")) << "nothing written";
        EXPECT_FALSE(fs::exists(p.home.root() / "Desktop/AI作業ゴミ箱")) << "no backup made";
    }
}

// Runs `f` on a thread of its own that has given up the capabilities by
// which an administrator reads any file (capabilities are each thread's
// own), so that the file's mode bits count for it as for anyone else.
template <class F>
auto without_read_override(F f) {
    // The result type must be default-constructible, since the thread assigns to it. The join
    // comes before the return, so the value is complete and the references the thread holds stay
    // valid.
    decltype(f()) out{};
    std::thread([&] {
        // A pid of 0 means the calling thread. Version 3 of the interface splits the capability
        // bits over two 32-bit structures, hence the array.
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &head, data) == 0) {
            // Both capabilities have numbers below 32, so their bits are in the first structure.
            // Dropping them from the effective set is enough for the kernel's permission checks. A
            // failing call is not reported, so the caller has to try for itself whether the file
            // can still be read.
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ::syscall(SYS_capset, &head, data);
        }
        out = f();
    }).join();
    return out;
}

TEST(PersonaExport, ARuleFileThatCannotBeReadSaysWhatToDo) {
    Project p;
    write_file(p.dir / "CLAUDE.md", "ユーザーの規約\n");
    // Leaves mode 0200, so the file may be written but not read. The refusal therefore comes from
    // reading, not from the read-only rule.
    fs::permissions(p.dir / "CLAUDE.md", fs::perms::owner_write);
    // The trial open and the command have to run in the same thread, because the capabilities were
    // given up for that thread alone.
    auto [readable, prev] = without_read_override([&] {
        int fd = ::open((p.dir / "CLAUDE.md").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return std::pair(fd >= 0, run("persona_export_preview", p.args()));
    });
    // If the trial open succeeded, the mode bits do not hold the reader back here and the refusal
    // cannot be brought about.
    if (readable) GTEST_SKIP() << "this machine lets the test read a file without read permission";
    EXPECT_FALSE(prev.ok);
    EXPECT_EQ(prev.value, "ファイルの読み書きに失敗：" + p.path("CLAUDE.md") +
                              "：CLAUDE.md を読む権限がないため、参照の行が既にあるかを確かめられません。"
                              "読めるように権限を戻してから（例：プロジェクトフォルダで chmod u+r CLAUDE.md）、"
                              "もう一度書き出してください。（Permission denied）");
    EXPECT_FALSE(fs::exists(p.dir / "context")) << "nothing written";
}

TEST(PersonaExport, MissingProjectOrPersona) {
    Project p;
    std::string gone = (p.home.root() / "gone").string();
    EXPECT_EQ(run("persona_export_preview", {{"name", "顧客A"}, {"projectDir", gone}}).value, "見つかりません：" + gone);
    EXPECT_EQ(run("persona_export_to_claude", {{"name", "誰"}, {"projectDir", p.dir.string()}}).value, "見つかりません：誰");
    // Detection differs from the export on a missing folder: it answers an empty list instead of a
    // refusal.
    EXPECT_EQ(run("persona_detect_rule_files", {{"projectDir", gone}}).value, nlohmann::ordered_json::array());
    write_file(p.dir / ".clinerules", "");
    write_file(p.dir / "GEMINI.md", "");
    // A folder with a rule file's name is not a rule file and must be left out, while the two
    // empty files count.
    fs::create_directories(p.dir / "AGENTS.md");
    // GEMINI.md comes before .clinerules although it was created later and sorts after it, so the
    // order is the command's own and not that of creation or of the alphabet.
    EXPECT_EQ(run("persona_detect_rule_files", {{"projectDir", p.dir.string()}}).value,
              nlohmann::ordered_json::array({"GEMINI.md", ".clinerules"}));
}

}  // namespace
