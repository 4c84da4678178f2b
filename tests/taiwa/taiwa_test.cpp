/*
 * Runs the sheet commands by name and checks their answers along with the files they leave behind.
 * The question list is checked first, since its numbers 1 to 33 are what the write tests pass as
 * qNo. A write replaces one line under the heading that belongs to the question and returns the
 * whole sheet as body, from which line_under picks the line to compare. Tests that write create a
 * TempHome before their first command and look in its persona directory. Refusal tests also check
 * that the file is absent or keeps its old bytes.
 */
#include "support/home_kit.h"
#include "taiwa/taiwa.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>


using namespace quorvane;
using namespace quorvane::testing::home_kit;

namespace {

// A last line without a line feed still counts, because its end is taken to be the end of the
// text. The prefix must match from the first byte, so "## " does not count a "### " heading: the
// third byte differs.
size_t lines_starting(const std::string& text, const std::string& prefix) {
    size_t n = 0, at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (std::string_view(text).substr(at, nl - at).starts_with(prefix)) ++n;
        at = nl + 1;
    }
    return n;
}

// Matches are counted without overlap, as the search resumes after the whole match. The step is
// the length of `what`, so `what` must not be empty or the position would stand still.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// The line that follows the heading `heading` and begins with `label`.
std::string line_under(const std::string& doc, const std::string& heading, const std::string& label) {
    // The line feeds on both sides make the heading match as a whole line, so "### 2人目" is not
    // found inside a longer heading.
    size_t h = doc.find("\n" + heading + "\n");
    if (h == std::string::npos) return "";
    // The search starts at the heading's text, so the line feed ending the heading can be the one
    // before the label. It does not stop at the next heading: the label's first occurrence from
    // here on is taken.
    size_t at = doc.find("\n" + label, h + 1);
    size_t nl = doc.find('\n', at + 1);
    return doc.substr(at + 1, nl - at - 1);
}

TEST(TaiwaQuestions, ThirtyThreeInSevenBlocks) {
    Answer a = run("taiwa_questions");
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.value.size(), 33u);
    std::vector<int> starts, ends;
    for (size_t i = 0; i < a.value.size(); ++i) {
        const json& q = a.value[i];
        // Numbers count from 1 while the array counts from 0, so entry 24 is question 25.
        EXPECT_EQ(q["no"], i + 1);
        if (q["is_kata_start"]) starts.push_back(q["no"]);
        if (q["is_kata_end"]) ends.push_back(q["no"]);
    }
    // Starts and ends interlock: each block ends one before the next begins. The seven blocks hold
    // 5, 6, 4, 7, 2, 4 and 5 questions, which add up to 33 with no gap.
    EXPECT_EQ(starts, (std::vector<int>{1, 6, 12, 16, 23, 25, 29}));
    EXPECT_EQ(ends, (std::vector<int>{5, 11, 15, 22, 24, 28, 33}));
    std::vector<std::string> keys;
    for (auto it = a.value[0].begin(); it != a.value[0].end(); ++it) keys.push_back(it.key());
    // This order is not alphabetical, so the comparison pins the order in which the fields are
    // written as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"no", "kata", "kata_label", "prompt", "why", "followup", "section",
                                              "subsection", "main_field", "fu_field", "ai_generated", "is_kata_start",
                                              "is_kata_end"}));
    EXPECT_EQ(a.value[0]["kata_label"], "好きなお客さんを1人 捕まえる");
    // Entry 32 is question 33. It has no subsection, which fits its answer going straight under
    // the "## 核心（1行）" chapter in the write test below.
    EXPECT_EQ(a.value[32]["subsection"], "");
    EXPECT_EQ(a.value[26]["ai_generated"], true);
    EXPECT_EQ(a.value[25]["ai_generated"], false);

    // One hint per block. The size is asserted first because the lines below index into the array;
    // blocks 3 and 4 share the same hint.
    Answer hints = run("taiwa_nige_michi");
    ASSERT_EQ(hints.value.size(), 7u);
    EXPECT_EQ(hints.value[2], hints.value[3]);
    EXPECT_NE(hints.value[1], hints.value[2]);
}

TEST(TaiwaSheet, BlankSheetLayout) {
    const std::string doc = taiwa::blank_template("顧客A");
    EXPECT_TRUE(doc.starts_with("# ペルソナ｜顧客A\n\n> このファイルは AI-Orin との対話で 1 問ずつ埋まっていきます。\n"));
    // 33 questions with a main line and a follow-up line each give 66 placeholders.
    EXPECT_EQ(occurrences(doc, "：（まだ答えていません）\n"), 66u);
    EXPECT_EQ(lines_starting(doc, "## "), 8u);
    EXPECT_EQ(lines_starting(doc, "### "), 32u);
    EXPECT_TRUE(doc.ends_with("## 核心（1行）\n\n- 1行の言い切り：（まだ答えていません）\n- 本人が同意するか：（まだ答えていません）\n\n"));
}

// The label "- 名前：" occurs under several headings, so the test must show that question 25 changes
// the one under "### 2人目" and leaves its namesakes before and after it alone.
TEST(TaiwaSheet, AnswersLandOnTheirOwnLine) {
    TempHome home;
    Answer first = run("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 25}, {"kind", "main"}, {"answer", "Sato"}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    const std::string doc = first.value["body"];
    EXPECT_EQ(line_under(doc, "### 2人目", "- 名前："), "- 名前：Sato");
    EXPECT_EQ(line_under(doc, "### 好きなお客さん1人目", "- 名前："), "- 名前：（まだ答えていません）");
    EXPECT_EQ(line_under(doc, "### 3人目と3人共通の匂い", "- 名前："), "- 名前：（まだ答えていません）");
    // One of the 66 placeholders is gone, and the next check shows that the returned body is what
    // was stored.
    EXPECT_EQ(occurrences(doc, "（まだ答えていません）"), 65u);
    EXPECT_EQ(doc, read_file(home.config_dir() / "persona" / "顧客A.md"));

    // The cases run in order on the same sheet, so the second overwrites the first: "fu" and
    // "followup" name the same line. Line breaks in an answer become " / " after trimming and
    // dropping blank lines, which keeps the answer on one line. An answer of white space alone
    // leaves the bare label, not the placeholder.
    struct Case {
        int no;
        const char* kind;
        const char* answer;
        const char* heading;
        const char* line;
    } cases[] = {
        {25, "followup", "  一行目  \n\n  二行目 \r\n", "### 2人目", "- 1人目との相違点：一行目 / 二行目"},
        {25, "fu", "上書き", "### 2人目", "- 1人目との相違点：上書き"},
        {33, "main", "言い切り", "## 核心（1行）", "- 1行の言い切り：言い切り"},
        {1, "main", " \n ", "### 好きなお客さん1人目", "- 名前："},
    };
    for (const auto& c : cases) {
        Answer a = run("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", c.no}, {"kind", c.kind}, {"answer", c.answer}});
        ASSERT_TRUE(a.ok) << a.value.dump();
        // The label is cut from the expected line up to and including the full-width colon, which
        // takes 3 bytes in UTF-8. For "- 名前：" the colon is found at byte 8, so the label is 11
        // bytes long.
        EXPECT_EQ(line_under(a.value["body"], c.heading, std::string(c.line).substr(0, std::string(c.line).find("：") + 3)),
                  c.line);
    }
}

TEST(TaiwaSheet, RefusalsWriteNothing) {
    TempHome home;
    // 0 and 34 lie just outside the valid numbers 1 to 33, and "Main" shows that the kind is
    // compared with its case.
    struct Case {
        json no;
        const char* kind;
        std::string error;
    } cases[] = {
        {0, "main", "no=0 の問いは台帳にありません"},
        {34, "main", "no=34 の問いは台帳にありません"},
        {1, "Main", "kind は \"main\" か \"followup\"：Main"},
    };
    for (const auto& c : cases) {
        Answer a = run("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", c.no}, {"kind", c.kind}, {"answer", "x"}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.error);
    }
    EXPECT_FALSE(run("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 256}, {"kind", "main"}, {"answer", "x"}}).ok);
    // A successful first write would have created this file, so its absence shows that the refusal
    // came before the sheet was stored.
    EXPECT_FALSE(fs::exists(home.config_dir() / "persona" / "顧客A.md"));
}

TEST(TaiwaSheet, AHandEditedSheetKeepsEverythingElse) {
    TempHome home;
    std::string doc = taiwa::blank_template("顧客A");
    size_t at = doc.find("## 離れていった人\n");
    doc.erase(at, std::string("## 離れていった人\n").size());
    doc += "自分のメモ\r\n";
    write_file(home.config_dir() / "persona" / "顧客A.md", doc);
    // Both questions belong to the chapter whose heading was removed above. The write reports the
    // missing chapter instead of putting the answer elsewhere.
    for (int no : {23, 24}) {
        Answer a = run("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", no}, {"kind", "main"}, {"answer", "x"}});
        EXPECT_EQ(a.value, "章「## 離れていった人」が見つかりません");
    }
    Answer ok = run("taiwa_write_answer", {{"name", "顧客A"}, {"qNo", 6}, {"kind", "main"}, {"answer", "42"}});
    ASSERT_TRUE(ok.ok);
    // The expected text is the edited sheet with a single line exchanged. Comparing the whole body
    // proves that the missing heading is not restored and that the note keeps its CRLF ending.
    std::string expected = doc;
    expected.replace(expected.find("- 年齢：（まだ答えていません）"), std::string("- 年齢：（まだ答えていません）").size(),
                     "- 年齢：42");
    EXPECT_EQ(ok.value["body"], expected);
}

TEST(TaiwaSheet, CreateBlankLeavesAnExistingDocumentAlone) {
    TempHome home;
    Answer a = run("taiwa_create_blank", {{"name", "顧客A"}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value["body"], taiwa::blank_template("顧客A"));
    fs::path p = home.config_dir() / "persona" / "顧客A.md";
    // The byte 0xFF cannot occur in UTF-8, so this file is not valid text. The command must still
    // report it as existing and leave its bytes as they are.
    write_file(p, "\xff 読めない中身");
    Answer again = run("taiwa_create_blank", {{"name", "顧客A"}});
    EXPECT_EQ(again.value, "既にあります：顧客A");
    EXPECT_EQ(read_file(p), "\xff 読めない中身");
}

// A name is one line of the heading: one that held a line break would
// forge a section of its own there, and the answers would land in it.
TEST(TaiwaSheet, NamesWithControlCharactersAreRefusedAndWriteNothing) {
    TempHome home;
    // A literal such as "\x01" "B" is split because a hex escape takes in the hex digits that
    // follow, and B is one. In the shown form each control character becomes its own code point
    // mark, so CR LF gives two.
    struct Case {
        std::string name;
        std::string shown;  // the name as the refusal shows it
    } cases[] = {
        {"A\n## 離れていった人\n### 名前", "A[U+000A]## 離れていった人[U+000A]### 名前"},
        {"A\r\nB", "A[U+000D][U+000A]B"},
        {"A\tB", "A[U+0009]B"},
        {"A\x1b[31mB", "A[U+001B][31mB"},
        {"A\x01" "B", "A[U+0001]B"},
        {"A\x7f" "B", "A[U+007F]B"},
        {"A\u0085B", "A[U+0085]B"},
        {"A\u009bB", "A[U+009B]B"},
        {"A\u2028B", "A[U+2028]B"},
        {"A\u2029B", "A[U+2029]B"},
    };
    const std::string lead = "使えない名前です：改行・タブなどの制御文字は名前に使えません。取り除いてから付け直してください（";
    for (const auto& c : cases) {
        for (const char* command : {"taiwa_create_blank", "persona_create_blank"}) {
            Answer a = run(command, {{"name", c.name}});
            EXPECT_FALSE(a.ok) << command << " " << c.shown;
            EXPECT_EQ(a.value, lead + c.shown + "）") << command;
        }
        // Question 23 writes into the chapter that the first name would forge, so this case would
        // have found the false heading.
        Answer w = run("taiwa_write_answer", {{"name", c.name}, {"qNo", 23}, {"kind", "main"}, {"answer", "x"}});
        EXPECT_EQ(w.value, lead + c.shown + "）");
        Answer p = run("persona_write", {{"name", c.name}, {"body", "x"}});
        EXPECT_EQ(p.value, lead + c.shown + "）");
    }
    // The throwing form of is_empty needs an existing path, so the directory itself is there even
    // though no name was accepted.
    EXPECT_TRUE(fs::is_empty(home.config_dir() / "persona"));

    // White space at the ends is trimmed, as before: a trailing line feed
    // names the plain document.
    Answer trimmed = run("taiwa_create_blank", {{"name", "顧客C\n"}});
    ASSERT_TRUE(trimmed.ok) << trimmed.value.dump();
    EXPECT_EQ(trimmed.value["name"], "顧客C");
}

}  // namespace
