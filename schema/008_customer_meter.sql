-- Lines of the customer classification; one row, id 1, changed in place.
CREATE TABLE IF NOT EXISTS customer_settings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    industry_template TEXT NOT NULL,
    threshold_amount INTEGER NOT NULL,
    threshold_lapse INTEGER NOT NULL,
    threshold_stay_low INTEGER NOT NULL,
    threshold_stay_hi INTEGER NOT NULL,
    fiscal_month INTEGER NOT NULL DEFAULT 12,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
-- The seed is written only when row 1 is absent; the user's values stay.
INSERT INTO customer_settings (id, industry_template, threshold_amount, threshold_lapse, threshold_stay_low, threshold_stay_hi, fiscal_month) SELECT 1, 'default_devadi', 70000, 240, 90, 210, 12 WHERE NOT EXISTS (SELECT 1 FROM customer_settings WHERE id=1);
CREATE INDEX IF NOT EXISTS ix_customer_month_cid_date
    ON customer_month(customer_id, transacted_at);
CREATE INDEX IF NOT EXISTS ix_customer_email
    ON customer(email) WHERE email IS NOT NULL AND email <> '';
