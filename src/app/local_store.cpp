/*
 * Gets the application's database ready at start-up and words what the owner reads when its file
 * is damaged. prepare_local_store goes through its steps in a fixed order and stops at the first
 * failure, recording which step it was; display() turns that into a prefix. The file's one
 * variable is a flag that the window side sets and that damaged-file notices built while the
 * program runs are worded by.
 */
#include "app/local_store.h"

#include <atomic>
#include <filesystem>
#include <ostream>

#include "base/db.h"
#include "base/secret_store.h"

namespace quorvane {

std::string LocalStoreError::display() const {
    switch (step) {
        case Step::ResolvePath: return "resolve_db_path: " + error.text;
        case Step::Open: return "open_db: " + error.display();
        case Step::Migrate: return "apply_migrations: " + error.display();
    }
    // Reached only if step holds a value outside the enum.
    return error.display();
}

std::ostream& operator<<(std::ostream& os, const LocalStoreError& e) { return os << e.display(); }

namespace {

std::atomic<bool> g_tray_host_shown{false};

}  // namespace

Result<AppState, LocalStoreError> prepare_local_store() {
    auto path = resolve_db_path();
    // No db_path is given: no file was found to name.
    if (!path) return err(LocalStoreError{LocalStoreError::Step::ResolvePath, StoreError::plain(path.error()), {}});

    std::filesystem::path db_file(*path);
    // A bare file name has no parent folder, so the credentials path is then not set here.
    if (db_file.has_parent_path()) init_cred_path((db_file.parent_path() / "credentials.json").string());

    auto db = open_db(*path);
    if (!db) return err(LocalStoreError{LocalStoreError::Step::Open, std::move(db).error(), *path});
    if (auto r = apply_migrations(*db); !r)
        return err(LocalStoreError{LocalStoreError::Step::Migrate, std::move(r).error(), *path});
    // The state carries the path, not the connection opened here.
    return AppState{*path};
}

// Relaxed order is enough: no other data is published through this flag.
void set_tray_host_shown(bool shown) { g_tray_host_shown.store(shown, std::memory_order_relaxed); }
bool tray_host_shown() { return g_tray_host_shown.load(std::memory_order_relaxed); }

DamagedDbNotice damaged_db_notice(const std::string& path, const std::string& reason, bool running, bool tray_shown) {
    // For /data/shop.db this is shop.db, so the steps name shop.db-wal and shop.db-shm.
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

}  // namespace quorvane
