#include "mf/fetch.h"

#include "commands/db.h"
#include "mf/api.h"

namespace quorvane::mf {

Result<FetchSummary, MfError> fetch_now(const std::string& db_path) {
    HttpClient client = make_client();
    auto db = open_db(db_path);
    if (!db) return err(db.error());
    if (auto m = apply_migrations(*db); !m) return err(m.error());
    auto token = ensure_access_token(client);
    if (!token) return err(token.error());
    return err(MfError::other("未実装"));
}

}  // namespace quorvane::mf
