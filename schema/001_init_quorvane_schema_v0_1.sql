-- The skeleton: fourteen base tables. Derived figures (averages, ratios,
-- per-customer totals, classes) are never stored; queries compute them.

-- Monthly "@": gross profit per person.
CREATE TABLE IF NOT EXISTS atmark (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'money',
    month TEXT NOT NULL,
    gross_profit INTEGER NOT NULL,
    headcount REAL NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Raw rows of the RUREZ profit-and-loss sort: month x account x division.
CREATE TABLE IF NOT EXISTS strac (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'money',
    month TEXT NOT NULL,
    account TEXT NOT NULL,
    sub_account TEXT,
    bumon TEXT NOT NULL,
    amount INTEGER NOT NULL,
    memo TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Allocation movements between the owner's money pockets.
CREATE TABLE IF NOT EXISTS pocket (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'money',
    moved_at TEXT NOT NULL,
    pocket_name TEXT NOT NULL,
    amount INTEGER NOT NULL,
    memo TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- The customer master.
CREATE TABLE IF NOT EXISTS customer (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'customer',
    name TEXT NOT NULL,
    name_kana TEXT,
    email TEXT,
    inflow_source TEXT,
    assignee TEXT,
    rhombix_position TEXT,
    layer TEXT,
    type TEXT,
    strength_slot TEXT,
    kuchiguse TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- One row per purchase event.
CREATE TABLE IF NOT EXISTS customer_month (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'customer',
    customer_id INTEGER NOT NULL REFERENCES customer(id),
    transacted_at TEXT NOT NULL,
    amount_incl INTEGER NOT NULL,
    product_id INTEGER REFERENCES product(id),
    memo TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Products with their PPM quadrant and offer layer.
CREATE TABLE IF NOT EXISTS product (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'product',
    name TEXT NOT NULL,
    price INTEGER,
    ppm_quadrant TEXT,
    layer TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Dated decisions: each one a new row.
CREATE TABLE IF NOT EXISTS axis (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'operation',
    axis_type TEXT NOT NULL,
    decided_at TEXT NOT NULL,
    content TEXT NOT NULL,
    memo TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Local copy of an issue catalogue.
CREATE TABLE IF NOT EXISTS ronten (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'operation',
    shusso TEXT,
    rewritten_toi TEXT,
    symptom TEXT,
    shinin TEXT,
    bunki TEXT,
    step_titles TEXT,
    branch_primary TEXT,
    branch_secondary TEXT,
    mkn_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- A log of observations.
CREATE TABLE IF NOT EXISTS insight (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'operation',
    observed_at TEXT NOT NULL,
    body TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Decisions that close a consultation.
CREATE TABLE IF NOT EXISTS decision (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'operation',
    decided_at TEXT NOT NULL,
    what TEXT NOT NULL,
    why TEXT,
    deadline TEXT,
    status TEXT NOT NULL DEFAULT 'open',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- One consultation: facts and thoughts side by side.
CREATE TABLE IF NOT EXISTS incident (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'operation',
    customer_id INTEGER REFERENCES customer(id),
    happened_at TEXT NOT NULL,
    duration_min INTEGER,
    keijika TEXT,
    keijijo TEXT,
    ronten_id INTEGER REFERENCES ronten(id),
    branch_primary TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Intake slot: accounting data.
CREATE TABLE IF NOT EXISTS import_accounting (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'money',
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    row_type TEXT NOT NULL,
    txn_date TEXT,
    account TEXT,
    sub_account TEXT,
    amount INTEGER,
    memo TEXT,
    raw TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Intake slot: payments and sales.
CREATE TABLE IF NOT EXISTS import_payment (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'money',
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    txn_id TEXT,
    txn_date TEXT,
    customer_ref TEXT,
    amount INTEGER,
    product_ref TEXT,
    raw TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Intake slot: marketing measurements.
CREATE TABLE IF NOT EXISTS import_marketing (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    genre TEXT NOT NULL DEFAULT 'activity',
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    measured_at TEXT,
    metric_key TEXT NOT NULL,
    metric_value REAL,
    funnel_step TEXT,
    segment TEXT,
    raw TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
