CREATE INDEX IF NOT EXISTS idx_incident_archived_at ON incident(archived_at);
CREATE INDEX IF NOT EXISTS idx_incident_deleted_at  ON incident(deleted_at);
