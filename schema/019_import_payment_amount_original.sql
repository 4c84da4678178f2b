-- A payment keeps the amount it was made for beside what is left of it: a
-- card charge's amount follows its refunds and lost disputes, while the UTAGE
-- sale that records the same payment keeps the whole. The daily sales drop
-- such a UTAGE sale (same day, same original amount, same e-mail in any
-- letter case), and after a refund only the original amount still pairs them.
ALTER TABLE import_payment ADD COLUMN amount_original INTEGER;
-- A stored charge's own amount is in its raw text; every other row was
-- stored whole.
UPDATE import_payment
    SET amount_original = CASE
        WHEN source LIKE 'stripe%' AND raw IS NOT NULL AND json_valid(raw)
             AND json_type(raw, '$.amount') = 'integer' THEN json_extract(raw, '$.amount')
        ELSE amount
    END
    WHERE amount_original IS NULL;
-- A row written without it (an import that knows nothing of refunds) was
-- made for the amount it holds.
CREATE TRIGGER IF NOT EXISTS tr_import_payment_amount_original
    AFTER INSERT ON import_payment WHEN NEW.amount_original IS NULL
BEGIN
    UPDATE import_payment SET amount_original = NEW.amount WHERE rowid = NEW.rowid;
END;
DROP INDEX IF EXISTS ix_import_payment_twin;
CREATE INDEX IF NOT EXISTS ix_import_payment_twin
    ON import_payment(txn_date, amount_original, customer_ref COLLATE NOCASE, source);
