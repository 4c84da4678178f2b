-- The purchases every reader sums and counts. A customer list with lifetime
-- totals writes each total as one aggregated row on the first payment date;
-- that row stands in for the customer's purchases only while the customer
-- has no other purchase row, so a total and the purchases it sums are never
-- counted both.
CREATE VIEW IF NOT EXISTS customer_purchase AS
SELECT cm.* FROM customer_month AS cm
WHERE cm.memo IS NOT 'csv:累計購入額（合計を初回日に集約）'
   OR NOT EXISTS (SELECT 1 FROM customer_month AS other
                  WHERE other.customer_id = cm.customer_id
                    AND other.memo IS NOT 'csv:累計購入額（合計を初回日に集約）');
