-- An earlier seed held 60000 / 87 / 205, worked backwards from one business.
-- A row still holding that seed unchanged moves to the method's lines.
UPDATE customer_settings SET threshold_amount = 70000, threshold_stay_low = 90, threshold_stay_hi = 210, updated_at = datetime('now') WHERE id = 1 AND industry_template = 'default_devadi' AND threshold_amount = 60000 AND threshold_stay_low = 87 AND threshold_stay_hi = 205;
