-- Rows the tidy-up step could not place are recorded, never dropped.
CREATE TABLE IF NOT EXISTS seiri_incident (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    ref_id INTEGER,
    phase TEXT NOT NULL,
    reason TEXT NOT NULL,
    raw_snippet TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_seiri_incident_phase ON seiri_incident(phase);
CREATE INDEX IF NOT EXISTS idx_seiri_incident_reason ON seiri_incident(reason);
