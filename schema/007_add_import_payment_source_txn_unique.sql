-- One payment, one row: a payment id of one source exists once.
-- NULL counts as the empty text.
CREATE UNIQUE INDEX IF NOT EXISTS ux_import_payment_source_txn
    ON import_payment(source, COALESCE(txn_id, ''));
-- Lookups by day when matching payments of one source.
CREATE INDEX IF NOT EXISTS ix_import_payment_source_date
    ON import_payment(source, txn_date);
