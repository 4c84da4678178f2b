-- What the program remembers about the file itself, by key: whether the
-- sample data is in and since when, and what its removal gives back.
CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT);
