-- Finding a customer by mail, as the sales-to-customer step and the
-- reader-id link compare it: trimmed, in lower case, no mail as ''.
CREATE INDEX IF NOT EXISTS ix_customer_email_norm
    ON customer(LOWER(TRIM(COALESCE(email, ''))));
