/*
 * Brings an opened database up to the expected shape in one fixed order: table, added columns,
 * indexes. Each step returns its error at once, so later steps run only on what earlier ones left
 * in place.
 */
#include "sanbo/schema.h"

#include "base/db.h"

namespace quorvane::sanbo {

Result<void, SqlError> ensure_schema(Db& db) {
    if (auto r = db.exec(schema_text("sanbo_message")); !r) return r;
    // SQLite adds a NOT NULL column to an existing table only with a default that is not null;
    // rows already there then read engine as 'B'.
    auto incident = add_missing_columns(db, "incident",
                                        {
                                            {"conversation_id", "TEXT"},
                                            {"next_topic", "TEXT"},
                                            {"prev_summary", "TEXT"},
                                            {"finished_at", "TEXT"},
                                            {"engine", "TEXT NOT NULL DEFAULT 'B'"},
                                            {"title", "TEXT"},
                                            {"archived_at", "TEXT"},
                                            {"deleted_at", "TEXT"},
                                        });
    if (!incident) return incident;
    // Comes after the sanbo_incident_indexes prerequisites on incident, whose id this column
    // references.
    auto decision = add_missing_columns(db, "decision",
                                        {
                                            {"incident_id", "INTEGER REFERENCES incident(id)"},
                                            {"reported_at", "TEXT"},
                                        });
    if (!decision) return decision;
    return db.exec(schema_text("sanbo_incident_indexes"));
}

}  // namespace quorvane::sanbo
