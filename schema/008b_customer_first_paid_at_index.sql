CREATE INDEX IF NOT EXISTS ix_customer_first_paid_at ON customer(first_paid_at) WHERE first_paid_at IS NOT NULL;
