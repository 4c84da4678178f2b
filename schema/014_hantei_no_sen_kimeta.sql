-- The day the business fixed its own classification lines; NULL while they
-- are still being explored. The opener runs this alone, only when missing.
ALTER TABLE customer_settings ADD COLUMN decided_at TEXT;
