-- The rows text 016 completes, and only those: the opener asks on every open
-- whether any is left, and this index answers that without reading the
-- payments. Needs the currency columns, so it runs after they are added.
CREATE INDEX IF NOT EXISTS ix_import_payment_currency_missing
    ON import_payment(id)
    WHERE currency IS NULL OR (currency = 'jpy' AND amount_jpy IS NULL);
