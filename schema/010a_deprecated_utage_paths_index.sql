-- The rows text 010 moves, and only those: the opener asks on every open
-- whether any is left, and this index answers that without reading the
-- payments, so an open costs the same on a large business as on an empty one.
CREATE INDEX IF NOT EXISTS ix_import_payment_deprecated_utage
    ON import_payment(id)
    WHERE source = 'utage_kessai' AND (txn_id LIKE 'utage_event_%' OR txn_id LIKE 'utage_funnel_daily_%');
