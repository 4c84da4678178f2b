-- The keys that make every CSV import repeatable: the importers insert or
-- ignore, so a row already present is skipped rather than doubled.
-- A customer without e-mail counts as the empty address.
CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_name_email
    ON customer(name, COALESCE(email, ''));
CREATE UNIQUE INDEX IF NOT EXISTS ux_product_name
    ON product(name);
CREATE UNIQUE INDEX IF NOT EXISTS ux_atmark_month
    ON atmark(month);
-- One purchase per customer, day, amount, product and memo. When the wider
-- key with the payment id is already there, it is left as it is.
CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_month_natkey
    ON customer_month(customer_id, transacted_at, amount_incl, COALESCE(product_id, 0), COALESCE(memo, ''));
