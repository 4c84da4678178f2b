#include "app/local_store.h"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/db.h"
#include "base/secret_store.h"

namespace quorvane {

namespace {

constexpr std::string_view kOpenFailed = "open_db: ";
constexpr std::string_view kMigrationFailed = "apply_migrations: ";
constexpr const char* kQuickCheckSql = "PRAGMA quick_check";

bool says_damaged(const SqlError& e) { return e.code == SQLITE_NOTADB || e.code == SQLITE_CORRUPT; }

std::atomic<bool> g_tray_host_shown{false};

}  // namespace

Result<AppState, std::string> prepare_local_store() {
    auto path = resolve_db_path();
    if (!path) return err("resolve_db_path: " + path.error());

    std::filesystem::path db_file(*path);
    if (db_file.has_parent_path()) init_cred_path((db_file.parent_path() / "credentials.json").string());

    auto db = open_db(*path);
    if (!db) return err(std::string(kOpenFailed) + db.error().display());
    if (auto r = apply_migrations(*db); !r) return err(std::string(kMigrationFailed) + r.error().display());
    return AppState{*path};
}

bool is_database_failure(const std::string& error) {
    return error.starts_with(kOpenFailed) || error.starts_with(kMigrationFailed);
}

void set_tray_host_shown(bool shown) { g_tray_host_shown.store(shown, std::memory_order_relaxed); }
bool tray_host_shown() { return g_tray_host_shown.load(std::memory_order_relaxed); }

DamagedDbNotice damaged_db_notice(const std::string& path, const std::string& reason, bool running, bool tray_shown) {
    std::string name = std::filesystem::path(path).filename().string();
    // Ctrl+Q ends the program on every desktop; the tray only where a host shows it.
    std::string stop = !running   ? "クォルヴェインを閉じたまま、"
                       : tray_shown ? "Ctrl+Q（またはトレイのメニューの「終了」）でクォルヴェインを終わらせてから、"
                                    : "クォルヴェインの画面で Ctrl+Q を押して終わらせてから、";
    return {running ? "データベースのファイルが壊れています" : kStartupNoticeTitle,
            running ? "データベースのファイルが壊れていて、読み書きできないところがあります。"
                    : "データベースのファイルが壊れていて、起動できません。",
            "理由：" + reason + "\n\nファイル：" + path +
                "\n\n直し方：\n"
                "1. " + stop + "このファイルを別のフォルダに移してください。同じフォルダに " +
                name + "-wal と " + name +
                "-shm があれば、それも一緒に移します。移したファイルは消さずに取っておいてください。\n"
                "2. 控え（バックアップ）があれば、その写しを " +
                name +
                " としてこのフォルダに戻してください。控えがなければ、次の起動で空のデータベースから始まります。\n"
                "3. クォルヴェインをもう一度起動してください。"};
}

bool database_damaged(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    auto db = Db::open(path);
    if (!db) return says_damaged(db.error());
    auto st = db->prepare(kQuickCheckSql);
    if (!st) return says_damaged(st.error());
    auto row = st->step();
    if (!row) return says_damaged(row.error());
    return *row && st->text(0) != "ok";
}

}  // namespace quorvane
