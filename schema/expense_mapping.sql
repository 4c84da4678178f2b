-- Which kind of expense each account (or sub-account) is: human, fixed,
-- future or variable. Replaced as a whole on every save; a NULL sub-account
-- name maps the whole account, so uniqueness is not left to an index.
CREATE TABLE IF NOT EXISTS expense_mapping (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL DEFAULT 'quorvane',
    genre TEXT NOT NULL DEFAULT 'money',
    account_id TEXT,
    account_name TEXT NOT NULL,
    sub_account_id TEXT,
    sub_account_name TEXT,
    kind TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_expense_mapping_account
    ON expense_mapping(account_name, sub_account_name);
