#include "app/local_store.h"

#include <filesystem>

#include "commands/db.h"
#include "mf/secret_store.h"

namespace quorvane {

Result<AppState, std::string> prepare_local_store() {
    auto path = resolve_db_path();
    if (!path) return err("resolve_db_path: " + path.error());

    std::filesystem::path db_file(*path);
    if (db_file.has_parent_path()) init_cred_path((db_file.parent_path() / "credentials.json").string());

    auto db = open_db(*path);
    if (!db) return err("open_db: " + db.error().display());
    if (auto r = apply_migrations(*db); !r) return err("apply_migrations: " + r.error().display());
    return AppState{*path};
}

}  // namespace quorvane
