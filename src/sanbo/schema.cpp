#include "sanbo/schema.h"

#include <string>

#include "commands/db.h"

namespace quorvane::sanbo {

Result<void, SqlError> add_column_if_missing(Db& db, std::string_view table, std::string_view column,
                                             std::string_view decl) {
    auto st = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!st) return err(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error());
        if (!*row) break;
        if (st->text(1) == column) return {};
    }
    return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                   std::string(decl) + ";");
}

Result<void, SqlError> ensure_schema(Db& db) {
    if (auto r = db.exec(schema_text("sanbo_message")); !r) return r;
    struct Col {
        const char* table;
        const char* column;
        const char* decl;
    };
    static const Col cols[] = {
        {"incident", "conversation_id", "TEXT"},
        {"incident", "next_topic", "TEXT"},
        {"incident", "prev_summary", "TEXT"},
        {"incident", "finished_at", "TEXT"},
        {"incident", "engine", "TEXT NOT NULL DEFAULT 'B'"},
        {"decision", "incident_id", "INTEGER REFERENCES incident(id)"},
        {"decision", "reported_at", "TEXT"},
        {"incident", "title", "TEXT"},
        {"incident", "archived_at", "TEXT"},
        {"incident", "deleted_at", "TEXT"},
    };
    for (const Col& c : cols) {
        if (auto r = add_column_if_missing(db, c.table, c.column, c.decl); !r) return r;
    }
    return db.exec(schema_text("sanbo_incident_indexes"));
}

}  // namespace quorvane::sanbo
