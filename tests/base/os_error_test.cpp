#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/secret_store.h"
#include "persona/files.h"
#include "sanbo/call_name.h"
#include "support/call_within.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

TEST(OsErrorText, SaysWhatHappenedAndWhatToDoThenTheSystemsWords) {
    struct Case {
        int errnum;
        const char* sentence;  // nullptr: the system's words alone
    } cases[] = {
        {ENOSPC, "ディスクがいっぱいで書き込めません。空きを作ってから、もう一度試してください。"},
        {EDQUOT, "ディスクがいっぱいで書き込めません。空きを作ってから、もう一度試してください。"},
        {EACCES, "読み書きの権限がありません。ファイルかその置き場所のフォルダがほかのユーザーのものになっていないか、"
                 "権限を確かめてください。"},
        {EPERM, "読み書きの権限がありません。ファイルかその置き場所のフォルダがほかのユーザーのものになっていないか、"
                "権限を確かめてください。"},
        {EROFS, "読み取り専用のディスクのため書き込めません。書き込めるディスクに置き場所を移してから、もう一度試してください。"},
        {ENOTDIR, "置き場所のフォルダの途中にフォルダではなくファイルがあります。そのファイルを別の場所へ移してから、"
                  "もう一度試してください。"},
        {EISDIR, "ファイルの場所にフォルダがあります。そのフォルダを別の場所へ移してから、もう一度試してください。"},
        {EIO, "ディスクの読み書きの途中でエラーが起きました。ディスクの状態を確かめてから、もう一度試してください。"},
        {EFBIG, "ファイルが書き込める大きさの上限を超えたため書き込めません。ディスクに空きを作るか、上限を確かめてから、"
                "もう一度試してください。"},
        {EMFILE, "開いているファイルやメモリが足りず、続けられませんでした。ほかのアプリを閉じてから、もう一度試してください。"},
        {EINVAL, nullptr},
        {ENOENT, nullptr},
    };
    for (const auto& c : cases) {
        const std::string words = std::strerror(c.errnum);
        for (const auto& ec : {std::error_code(c.errnum, std::generic_category()),
                               std::error_code(c.errnum, std::system_category())}) {
            const std::string expected = c.sentence ? std::string(c.sentence) + "（" + words + "）" : words;
            EXPECT_EQ(os_error_text(ec), expected) << c.errnum;
        }
        EXPECT_EQ(os_error_sentence(c.errnum) == nullptr, c.sentence == nullptr) << c.errnum;
    }
    // A refusal of the program's own is already the owner's words.
    const auto own = persona::make_error_code(persona::FileRefusal::TooLarge);
    EXPECT_EQ(os_error_text(own), own.message());
}

// The saves of the secret store (the call name among them), of the persona
// documents and of the AI-folder list keep their lead text and say what
// happened and what to do, the system's words in brackets after it.
TEST(OsErrorText, FailedSavesSayWhatToDo) {
    namespace fs = std::filesystem;
    using testing::call_within;
    testing::TempHome home;
    testing::ScopedEnv env;
    env.set("USER", "tester").unset("QUORVANE_SEAL_SALT");
    const auto limit = std::chrono::seconds(60);
    const std::string not_a_folder = std::string(os_error_sentence(ENOTDIR)) + "（" + std::strerror(ENOTDIR) + "）";
    const std::string too_large = std::string(os_error_sentence(EFBIG)) + "（" + std::strerror(EFBIG) + "）";

    // The call name: a write that cannot grow the file, as on a full disk.
    const fs::path store = home.config_dir() / "credentials.json";
    init_cred_path(store.string());
    ASSERT_TRUE(sanbo::set_call_name("前の名前").ok());
    auto named = testing::with_file_size_limit(16, [] { return sanbo::set_call_name("新しい名前"); });
    ASSERT_FALSE(named.ok());
    EXPECT_TRUE(named.error().display().starts_with("鍵ファイルエラー: write " + store.string() + ".tmp")) << named.error();
    EXPECT_TRUE(named.error().display().ends_with(": " + too_large)) << named.error();
    EXPECT_EQ(sanbo::call_name(), std::optional<std::string>("前の名前"));

    // A persona document and the AI-folder list below a file where their
    // folder should be.
    fs::remove_all(home.config_dir());
    fs::create_directories(home.config_dir().parent_path());
    testing::write_file(home.config_dir(), "a file where the configuration folder should be");
    Answer persona = call_within("persona_write", {{"name", "顧客A"}, {"body", "x"}}, limit);
    EXPECT_FALSE(persona.ok);
    EXPECT_EQ(persona.value, "ファイルの読み書きに失敗：" + not_a_folder);
    Answer folders = call_within("aidoku_folders_set", {{"folders", nlohmann::json::array()}}, limit);
    EXPECT_FALSE(folders.ok);
    EXPECT_EQ(folders.value, not_a_folder);

    // The list's own file: its folder there, the file's place taken by a
    // folder that the rename cannot replace.
    fs::remove(home.config_dir());
    fs::create_directories(home.config_dir() / "aidoku_folders.json" / "x");
    Answer placed = call_within("aidoku_folders_set", {{"folders", nlohmann::json::array()}}, limit);
    EXPECT_FALSE(placed.ok);
    EXPECT_EQ(placed.value, "「" + (home.config_dir() / "aidoku_folders.json").string() + "」を新しい中身に置き換えられませんでした：" +
                                os_error_sentence(EISDIR) + "（" + std::strerror(EISDIR) + "）");
}

}  // namespace
}  // namespace quorvane
