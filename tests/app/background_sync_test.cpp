#include "app/background_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/local_store.h"
#include "base/db.h"
#include "base/log.h"
#include "base/secret_store.h"
#include "support/temp_home.h"

namespace quorvane {
namespace {

using mf::MfError;

TEST(TrayTooltip, TextFollowsTheLinkStatus) {
    struct Case {
        bool connected;
        std::optional<std::string> last_sync_at;
        bool relink_needed;
        const char* want;
    };
    const Case cases[] = {
        {true, "2026-03-01 04:05:06", false, "クォルヴェイン  最終取得 2026-03-01 04:05:06"},
        {true, std::nullopt, false, "クォルヴェイン（連携済み・取得はまだ）"},
        {false, std::nullopt, false, "クォルヴェイン（未連携）"},
        {false, "2026-03-01 04:05:06", false, "クォルヴェイン（未連携）"},
        // A refused refresh: not linked, and the owner is told why.
        {false, "2026-03-01 04:05:06", true, "クォルヴェイン（連携が切れています・繋ぎ直してください）"},
    };
    for (const auto& c : cases) {
        mf::MfStatus s;
        s.has_credentials = true;
        s.connected = c.connected;
        s.last_sync_at = c.last_sync_at;
        s.relink_needed = c.relink_needed;
        EXPECT_EQ(tooltip_text(s), c.want);
    }
}

TEST(TrayTooltip, ReadsTheStoredLinkAndTheNewestSuccessfulRun) {
    testing::TempHome home;
    auto state = prepare_local_store();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(tooltip_from_status(state->db_path), "クォルヴェイン（未連携）");

    ASSERT_TRUE(store_secret(kSecretMfRefreshToken, "r-1"));
    EXPECT_EQ(tooltip_from_status(state->db_path), "クォルヴェイン（連携済み・取得はまだ）");

    auto db = open_db(state->db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO mf_sync_log(ran_at, ok, target) VALUES('2026-02-01 09:00:00', 1, 'pl');"
                         "INSERT INTO mf_sync_log(ran_at, ok, target, error) VALUES('2026-02-02 09:00:00', 0, 'pl', 'x');"));
    // A later failure keeps the time of the earlier success.
    EXPECT_EQ(tooltip_from_status(state->db_path), "クォルヴェイン  最終取得 2026-02-01 09:00:00");
}

TEST(TrayTooltip, DiagnosticLinesWriteOptionalValuesAsNoneOrSome) {
    using R = Result<mf::FetchSummary, MfError>;
    struct Case {
        R result;
        const char* daily;
        const char* tray;
    };
    const Case cases[] = {
        {R(mf::FetchSummary{4, std::nullopt, std::nullopt}), "MF sync ok: rows=4 err=None http=None",
         "tray fetch ok: rows=4 err=None"},
        {R(mf::FetchSummary{3, "bs: \"空\" です\n", 404}),
         "MF sync ok: rows=3 err=Some(\"bs: \\\"空\\\" です\\n\") http=Some(404)",
         "tray fetch ok: rows=3 err=Some(\"bs: \\\"空\\\" です\\n\")"},
        {R(err(MfError::no_credentials())), "MF sync skipped/failed: 鍵が未設定です（連携用の鍵2つを入れてください）",
         "tray fetch failed: 鍵が未設定です（連携用の鍵2つを入れてください）"},
        {R(err(MfError::api(500, ""))), "MF sync skipped/failed: MF からエラー応答: HTTP 500 ",
         "tray fetch failed: MF からエラー応答: HTTP 500 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(daily_sync_line(c.result), c.daily);
        EXPECT_EQ(tray_fetch_line(c.result), c.tray);
    }
}

// One run of each kind without a link: the failure is logged under app_lib
// and the tooltip is still refreshed.
TEST(TrayTooltip, FetchWithoutKeysOrLinkLogsTheReasonAndRefreshesTheTooltip) {
    testing::TempHome home;
    auto state = prepare_local_store();
    ASSERT_TRUE(state) << state.error();
    std::vector<std::string> lines;
    auto old = set_log_sink([&](LogLevel level, std::string_view target, std::string_view text) {
        EXPECT_EQ(level, LogLevel::Info);
        EXPECT_EQ(target, "app_lib");
        lines.emplace_back(text);
    });
    std::vector<std::string> tooltips;
    auto set = [&](const std::string& t) { tooltips.push_back(t); };

    daily_sync_once(state->db_path, set);
    ASSERT_TRUE(store_secret(kSecretMfClientId, "id"));
    ASSERT_TRUE(store_secret(kSecretMfClientSecret, "secret"));
    tray_fetch_once(state->db_path, set);
    set_log_sink(old);

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "MF sync skipped/failed: 鍵が未設定です（連携用の鍵2つを入れてください）",
                         "tray fetch failed: 連携が済んでいません（『マネーフォワードと連携』を先に押してください）",
                     }));
    EXPECT_EQ(tooltips, (std::vector<std::string>{"クォルヴェイン（未連携）", "クォルヴェイン（未連携）"}));
}

}  // namespace
}  // namespace quorvane
