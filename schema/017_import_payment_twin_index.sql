-- The daily sales drop a UTAGE payment that Stripe also recorded: same day,
-- same amount, same customer reference. This index answers that lookup for
-- each payment of the month without reading the whole table.
CREATE INDEX IF NOT EXISTS ix_import_payment_twin
    ON import_payment(txn_date, amount, customer_ref, source);
