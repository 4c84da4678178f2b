-- A customer keeps the unchanging number an outside tool gives it, so that a
-- changed mail address does not make the same person two customers.
-- The opener adds these columns when missing and never runs these lines:
ALTER TABLE customer ADD COLUMN ext_source TEXT;
ALTER TABLE customer ADD COLUMN ext_id     TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_ext
    ON customer(ext_source, ext_id) WHERE ext_source IS NOT NULL AND ext_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS ix_customer_ext_id ON customer(ext_id);

-- Pairs that look like one person under different numbers; judged by the
-- user, never merged automatically.
CREATE TABLE IF NOT EXISTS customer_merge_candidate (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    left_id INTEGER NOT NULL,
    right_id INTEGER NOT NULL,
    reason TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'open',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    decided_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_merge_pair
    ON customer_merge_candidate(left_id, right_id);
