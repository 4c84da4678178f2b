-- Purchase rows keep the id of the payment they came from, and the id joins
-- the natural key, so two equal purchases on one day are both kept.
ALTER TABLE customer_month ADD COLUMN txn_id TEXT;
DROP INDEX IF EXISTS ux_customer_month_natkey;
CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_month_natkey
    ON customer_month(customer_id, transacted_at, amount_incl, COALESCE(product_id, 0), COALESCE(memo, ''), COALESCE(txn_id, ''));
