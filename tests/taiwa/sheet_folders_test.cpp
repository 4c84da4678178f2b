// The question sheet against what the persona folder may hold, and against
// answers given at once: each save starts from the document as the save
// before it left it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/folder_kit.h"

using namespace quorvane;
using namespace quorvane::testing::folder_kit;

namespace {

json answer(const std::string& name, int no, const std::string& text) {
    return {{"name", name}, {"qNo", no}, {"kind", "main"}, {"answer", text}};
}

// Each case prepares the persona folder, saves one answer through the command and checks the
// result. A file in a neighbouring folder serves as the witness that nothing was written outside.
TEST(TaiwaFolders, WhatThePersonaFolderHoldsIsHandledWithoutHangOrStrayWrites) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& persona, const fs::path& outside)> build;
        std::string name;
        bool ok;
        std::string answer_starts;
    } cases[] = {
        {"a pipe of the document's name is refused, not waited on",
         [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo((p / "x.md").c_str(), 0644), 0); }, "x", false,
         "ファイルの読み書きに失敗：普通のファイルではありません"},
        {"a link to /dev/zero is refused, not read for ever",
         [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p / "z.md"); }, "z", false,
         "ファイルの読み書きに失敗：普通のファイルではありません"},
        {"a leftover scratch link is not written through",
         [](const fs::path& p, const fs::path& o) { fs::create_symlink(o / "victim.md", p / "顧客A.md.writing"); },
         "顧客A", true, ""},
        {"a name too long for the file system is refused", nullptr, repeat("😀", 64),
         false, "使えない名前です：長すぎ："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each case, so that pipes and links from one don't reach the next.
        TempHome home;
        fs::path persona = home.config_dir() / "persona", outside = home.root() / "outside";
        fs::create_directories(persona);
        fs::create_directories(outside);
        write_file(outside / "victim.md", "外のファイル\n");
        // The long-name case needs no preparation: 64 emoji of 4 bytes each make 256 bytes, over
        // the usual limit of 255 for a file name even before ".md" is added. An ASSERT inside
        // build leaves only the lambda, so the checks below still run.
        if (c.build) c.build(persona, outside);
        Answer a = run("taiwa_write_answer", answer(c.name, 1, "佐藤さん"));
        EXPECT_EQ(a.ok, c.ok) << a.value.dump();
        if (!c.ok) {
            // A refusal carries its message as a string; only its beginning is compared, so what
            // follows may vary.
            EXPECT_TRUE(a.value.get<std::string>().starts_with(c.answer_starts)) << a.value.get<std::string>();
        } else {
            EXPECT_NE(read_file(persona / (c.name + ".md")).find("- 名前：佐藤さん"), std::string::npos);
        }
        // Had the save followed the scratch link, this text would have changed. The count below
        // also catches a new file created beside it.
        EXPECT_EQ(read_file(outside / "victim.md"), "外のファイル\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

// Twenty saves of one document and twenty answers to one sheet, all at
// once on threads of their own (the commands may run side by side).
TEST(TaiwaFolders, TwentySavesAndTwentyAnswersAtOnceAllLand) {
    TempHome home;
    fs::path persona = home.config_dir() / "persona";
    // Sized before the threads start, so each thread writes to its own element and nothing is
    // reallocated under them; no lock is needed.
    std::vector<Answer> writes(20), answers(20);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            writes[i] = run("persona_write", {{"name", "同時"}, {"body", "本文" + std::to_string(i)}});
        });
        // Each thread answers a different question of the same sheet, so a save based on an
        // outdated copy would drop another thread's answer.
        threads.emplace_back([&, i] { answers[i] = run("taiwa_write_answer", answer("対話", i + 1, "答え" + std::to_string(i + 1))); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(writes[i].ok) << i << " " << writes[i].value.dump();
        EXPECT_TRUE(answers[i].ok) << i << " " << answers[i].value.dump();
    }
    const std::string body = read_file(persona / "同時.md");
    // Any of the twenty bodies may be saved last, so only their common beginning can be checked.
    EXPECT_TRUE(body.starts_with("本文")) << body;
    const std::string sheet = read_file(persona / "対話.md");
    // The colon before and the line break after pin down the whole answer: without the break, a
    // search for "答え1" would also match "答え12" and hide a lost answer.
    for (int i = 1; i <= 20; ++i)
        EXPECT_NE(sheet.find("：答え" + std::to_string(i) + "\n"), std::string::npos) << "answer " << i << " lost";
    // Once all saves are done, no scratch file with the ending ".writing" may remain in the
    // folder.
    for (const auto& e : fs::directory_iterator(persona))
        EXPECT_FALSE(e.path().filename().string().ends_with(".writing")) << "scratch file left: " << e.path();
}

}  // namespace
