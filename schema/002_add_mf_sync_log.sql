-- One row per sync target and run of the accounting fetch.
CREATE TABLE IF NOT EXISTS mf_sync_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ran_at TEXT NOT NULL DEFAULT (datetime('now')),
    ok INTEGER NOT NULL,
    target TEXT,
    rows_written INTEGER NOT NULL DEFAULT 0,
    http_status INTEGER,
    error TEXT,
    memo TEXT
);
