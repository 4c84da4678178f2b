-- Maps a reader label of the sales platform to layer, type and strength slot.
CREATE TABLE IF NOT EXISTS customer_label_map (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    label_key TEXT NOT NULL,
    label_name TEXT,
    layer TEXT,
    type TEXT,
    strength_slot TEXT,
    memo TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_label_map_key
    ON customer_label_map(label_key);

-- Which labels each customer carries on the platform.
CREATE TABLE IF NOT EXISTS customer_reader_label (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    customer_id INTEGER NOT NULL REFERENCES customer(id),
    label_key TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'utage',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_reader_label
    ON customer_reader_label(customer_id, label_key);
CREATE INDEX IF NOT EXISTS ix_customer_reader_label_key
    ON customer_reader_label(label_key);
