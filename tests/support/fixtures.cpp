/*
 * Opens test databases and fills them with rows, turning each failed database call into a
 * std::runtime_error that begins with "fixture: ", so a broken setup stops the test at the spot.
 * ShopDb opens its database at the path inside its own temporary home, and its builders answer the
 * rowid of the row they have just inserted on that same connection.
 */
#include "support/fixtures.h"

#include <stdexcept>

#include "base/db.h"

namespace quorvane::testing {

namespace {
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fixture: " + what); }
}  // namespace

Db memory_db(std::string_view schema) {
    auto db = Db::open(":memory:");
    if (!db) fail(db.error().message);
    if (!schema.empty()) {
        if (auto r = db->exec(schema); !r) fail(r.error().message);
    }
    return std::move(*db);
}

ShopDb::ShopDb() {
    auto db = open_app_db(state());
    if (!db) fail(db.error().display());
    db_ = std::move(*db);
}

int64_t ShopDb::customer(std::string_view name, std::optional<std::string> email,
                         std::optional<std::string> first_paid_at) {
    auto r = db_.run("INSERT INTO customer (source, name, email, first_paid_at) VALUES ('fixture', ?1, ?2, ?3)",
                     name, email, first_paid_at);
    if (!r) fail(r.error().message);
    return db_.last_insert_rowid();
}

int64_t ShopDb::purchase(int64_t customer_id, std::string_view transacted_at, int64_t amount_incl) {
    // The counter starts at 1 and belongs to this object, so the first two purchases get
    // "fixture-1" and "fixture-2", whichever customers they are for.
    std::string txn = "fixture-" + std::to_string(next_txn_++);
    auto r = db_.run(
        "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, txn_id) "
        "VALUES ('fixture', ?1, ?2, ?3, ?4)",
        customer_id, transacted_at, amount_incl, txn);
    if (!r) fail(r.error().message);
    return db_.last_insert_rowid();
}

void ShopDb::exec(std::string_view sql) {
    auto r = db_.exec(sql);
    if (!r) fail(r.error().message + " in " + std::string(sql));
}

std::string ShopDb::one_text(std::string_view sql) {
    auto st = db_.prepare(sql);
    if (!st) fail(st.error().message);
    auto row = st->step();
    if (!row) fail(row.error().message);
    // A step that succeeds can still find no row; that throws too, so "" never stands for a
    // missing row.
    if (!*row) fail("no row for " + std::string(sql));
    return st->text(0);
}

}  // namespace quorvane::testing
