-- One row per chat turn of a consultation.
CREATE TABLE IF NOT EXISTS sanbo_message (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL DEFAULT 'quorvane',
    genre TEXT NOT NULL DEFAULT 'operation',
    incident_id INTEGER NOT NULL REFERENCES incident(id),
    role TEXT NOT NULL,
    body TEXT NOT NULL,
    sent_at TEXT NOT NULL DEFAULT (datetime('now')),
    dify_message_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_sanbo_message_incident ON sanbo_message(incident_id);
