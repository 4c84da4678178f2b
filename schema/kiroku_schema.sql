-- Full-text index of the user's markdown notes (trigram tokenizer), and the
-- one-row state of the last re-index.
CREATE VIRTUAL TABLE IF NOT EXISTS kiroku_fts USING fts5(
    title,
    body,
    source UNINDEXED,
    path UNINDEXED,
    doc_date UNINDEXED,
    tokenize='trigram'
);
CREATE TABLE IF NOT EXISTS kiroku_index_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    indexed_at TEXT NOT NULL,
    doc_count INTEGER NOT NULL,
    chunk_count INTEGER NOT NULL
);
