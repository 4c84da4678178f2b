-- The purchases every reader sums and counts. A customer list with lifetime
-- totals writes each total as one aggregated row on the first payment date.
-- That row stands for the part of the total that the customer's other
-- purchase rows do not reach: its amount is the total less their sum, and it
-- counts as one purchase while that is above 0. So a total and the purchases
-- it sums count once, a total with fewer purchases keeps the list's figure,
-- and purchases beyond the total count in full.
-- A row beyond the plausible size of one amount (999,999,999,999, the bound
-- every intake refuses beyond) can only be garbage stored by an older
-- version; it is left out, so that no reader's sum can overflow.
-- The opener replaces the view when its stored text differs from this one.
CREATE VIEW IF NOT EXISTS customer_purchase AS
SELECT * FROM (
    SELECT cm.id, cm.source, cm.genre, cm.customer_id, cm.transacted_at,
           CASE WHEN cm.memo IS 'csv:累計購入額（合計を初回日に集約）'
                THEN cm.amount_incl - (SELECT COALESCE(SUM(other.amount_incl), 0) FROM customer_month AS other
                                       WHERE other.customer_id = cm.customer_id
                                         AND other.memo IS NOT 'csv:累計購入額（合計を初回日に集約）'
                                         AND other.amount_incl BETWEEN -999999999999 AND 999999999999)
                ELSE cm.amount_incl END AS amount_incl,
           cm.product_id, cm.memo, cm.created_at, cm.txn_id
    FROM customer_month AS cm
    WHERE cm.amount_incl BETWEEN -999999999999 AND 999999999999
)
WHERE memo IS NOT 'csv:累計購入額（合計を初回日に集約）' OR amount_incl > 0;
