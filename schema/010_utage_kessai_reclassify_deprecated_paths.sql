-- Paid-event application fees and daily funnel aggregates never matched the
-- platform's own monthly totals. Their rows stay, moved out of every total
-- by a source of their own. Undo: set source back to 'utage_kessai' where it
-- is one of the two deprecated values.
UPDATE import_payment SET source = 'utage_kessai_deprecated_applicant'
    WHERE source = 'utage_kessai' AND txn_id LIKE 'utage_event_%';
UPDATE import_payment SET source = 'utage_kessai_deprecated_daily'
    WHERE source = 'utage_kessai' AND txn_id LIKE 'utage_funnel_daily_%';
