-- Payments keep their currency and, separately, their amount in yen: a
-- foreign amount arrives in the currency's minor unit.
ALTER TABLE import_payment ADD COLUMN currency TEXT;
ALTER TABLE import_payment ADD COLUMN amount_jpy INTEGER;
ALTER TABLE import_payment ADD COLUMN fx_rate REAL;
-- Validity first: extracting from text that is not JSON fails the UPDATE.
UPDATE import_payment
    SET currency = CASE
        WHEN raw IS NOT NULL AND json_valid(raw) THEN COALESCE(json_extract(raw, '$.currency'), 'jpy')
        ELSE 'jpy'
    END
    WHERE currency IS NULL;
UPDATE import_payment SET amount_jpy = amount, fx_rate = 1.0
    WHERE currency = 'jpy' AND amount_jpy IS NULL;
