/*
 * Stores incidents, their messages and the decisions taken at their end in SQL tables, and reads
 * them back as lists, counts and a brief on the last finished one. The first half works on a Db
 * handed in and takes the current time as an argument; the sanbo_ commands in the second half open
 * the database through on_db, fill in defaults and the clock, and pass on to it. Archiving and
 * deleting only set timestamps on the incident row, so both can be undone. Errors from SQL are
 * turned into AppError on the way up.
 */
#include "sanbo/incidents.h"

#include "base/calendar.h"
#include "base/db.h"
#include "base/or_null.h"
#include "base/strict_read.h"
#include "base/text.h"

namespace quorvane::sanbo {

namespace {

// A blank deadline is none; any other must be a date.
Result<std::optional<std::string>, AppError> stored_deadline(const std::optional<std::string>& deadline) {
    // None and whitespace-only text both come back as a successful empty optional, which the
    // insert stores as NULL; the overdue count then skips the decision through its IS NOT NULL
    // test.
    if (!deadline || trim_unicode(*deadline).empty()) return std::optional<std::string>();
    if (!parse_iso_date(*deadline))
        return err(AppError::other("期限「" + *deadline +
                                  "」は日付として読めません。期限は 2025-03-31 のような年-月-日の形で入れるか、空のままにしてください。"));
    return deadline;
}

constexpr const char* kStartSql =
    "INSERT INTO incident (source, genre, happened_at, next_topic, prev_summary, engine) "
    "VALUES ('quorvane', 'operation', ?1, ?2, ?3, ?4)";
// The column order is a contract with list_incidents, which reads columns 0 to 8 by position, so a
// column added or moved here must be moved there too. The second subquery takes the body of the
// lowest-id message with role 'me', and is NULL when there is none, while the count covers
// messages of every role. The trailing space matters because a WHERE clause is appended directly.
constexpr const char* kListHead =
    "SELECT i.id, i.happened_at, i.finished_at, i.next_topic, "
    "(SELECT COUNT(*) FROM sanbo_message m WHERE m.incident_id = i.id), "
    "(SELECT m.body FROM sanbo_message m WHERE m.incident_id = i.id AND m.role = 'me' ORDER BY m.id ASC LIMIT 1), "
    "i.title, i.archived_at, i.deleted_at FROM incident i ";
constexpr const char* kListTail = " ORDER BY i.id DESC LIMIT ?1";
// The three conditions split the incidents without overlap, and deletion outranks archiving: a row
// with both timestamps appears only under deleted. Restoring it clears deleted_at alone, so it
// returns to the archived list, not the active one.
constexpr const char* kActive = "WHERE i.archived_at IS NULL AND i.deleted_at IS NULL";
constexpr const char* kArchived = "WHERE i.archived_at IS NOT NULL AND i.deleted_at IS NULL";
constexpr const char* kDeleted = "WHERE i.deleted_at IS NOT NULL";
// These counts repeat the conditions of the list filters above; changing one set without the other
// would make the numbers disagree with the lists.
constexpr const char* kCountActive = "SELECT COUNT(*) FROM incident WHERE archived_at IS NULL AND deleted_at IS NULL";
constexpr const char* kCountArchived =
    "SELECT COUNT(*) FROM incident WHERE archived_at IS NOT NULL AND deleted_at IS NULL";
constexpr const char* kCountDeleted = "SELECT COUNT(*) FROM incident WHERE deleted_at IS NOT NULL";
constexpr const char* kRenameSql = "UPDATE incident SET title = ?1 WHERE id = ?2";
constexpr const char* kArchiveSql = "UPDATE incident SET archived_at = ?1 WHERE id = ?2";
constexpr const char* kUnarchiveSql = "UPDATE incident SET archived_at = NULL WHERE id = ?1";
constexpr const char* kDeleteSql = "UPDATE incident SET deleted_at = ?1 WHERE id = ?2";
constexpr const char* kRestoreSql = "UPDATE incident SET deleted_at = NULL WHERE id = ?1";
constexpr const char* kFinishSql = "UPDATE incident SET finished_at = ?1 WHERE id = ?2";
constexpr const char* kDecisionSql =
    "INSERT INTO decision (source, genre, decided_at, what, deadline, status, incident_id) "
    "VALUES ('quorvane', 'operation', ?1, ?2, ?3, 'open', ?4)";
// sent_at is not among the inserted columns, so its value comes from the table definition, not
// from this code; load_messages reads it back as a required text.
constexpr const char* kSaveMessageSql =
    "INSERT INTO sanbo_message (incident_id, role, body, dify_message_id) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kLoadMessagesSql =
    "SELECT id, role, body, sent_at, dify_message_id FROM sanbo_message WHERE incident_id = ?1 ORDER BY id ASC";
constexpr const char* kMarkSql = "UPDATE decision SET status = ?1, reported_at = ?2 WHERE id = ?3";
// Dates are compared as text, which gives calendar order only while both sides are year-month-day
// with fixed widths. The bound is inclusive: with today as 2025-03-31, an open decision due
// 2025-03-31 counts and one due 2025-04-01 does not.
constexpr const char* kOverdueSql =
    "SELECT COUNT(*) FROM decision WHERE status = 'open' AND deadline IS NOT NULL AND deadline <= ?1";
// Picks the finished incident with the highest id, not the one with the latest finished_at. If 7
// and 5 are finished and 8 is still open, the answer is 7, even when 5 was finished after it.
constexpr const char* kLastClosedSql =
    "SELECT id, happened_at, finished_at, next_topic FROM incident WHERE finished_at IS NOT NULL ORDER BY id DESC "
    "LIMIT 1";
constexpr const char* kDecisionsOfSql =
    "SELECT id, what, deadline, status, decided_at FROM decision WHERE incident_id = ?1 ORDER BY id ASC";

// A count; a query that answers no row counts 0.
template <class... A>
Result<int64_t, AppError> count_of(Db& db, const char* sql, const A&... args) {
    auto n = query_one<int64_t>(db, sql, args...);
    // There are two layers here: the outer result tells whether the query failed, the inner
    // optional whether it gave a row.
    if (!n) return err(AppError::db(n.error()));
    return n->value_or(0);
}

// Executes nothing itself: the statement has already run when its result is passed in, and this
// only converts the error type. Success means that the statement ran, not that a row matched,
// since an UPDATE for an unknown id changes nothing and is no SQL error.
Result<void, AppError> run(Db& db, Result<void, SqlError> r) {
    (void)db;
    if (!r) return err(AppError::db(r.error()));
    return {};
}

}  // namespace

// The ordered JSON type keeps keys in the order they are assigned, so the order of these lines is
// the order of the output. Optional fields go through or_null and their keys are present even
// without a value.
void to_json(nlohmann::ordered_json& j, const IncidentBrief& b) {
    j = nlohmann::ordered_json::object();
    j["id"] = b.id;
    j["happened_at"] = b.happened_at;
    j["finished_at"] = or_null(b.finished_at);
    j["next_topic"] = or_null(b.next_topic);
    j["msg_count"] = b.msg_count;
    j["first_line"] = or_null(b.first_line);
    j["title"] = or_null(b.title);
    j["archived_at"] = or_null(b.archived_at);
    j["deleted_at"] = or_null(b.deleted_at);
}

void to_json(nlohmann::ordered_json& j, const IncidentCounts& c) {
    j = nlohmann::ordered_json::object();
    j["active"] = c.active;
    j["archived"] = c.archived;
    j["deleted"] = c.deleted;
}

// "what" is required: at() throws when the key is missing, and get throws when a value is not a
// string. A missing deadline and an explicit null mean the same, and the reset also clears a value
// left in a reused object.
void from_json(const nlohmann::json& j, DecisionInput& d) {
    d.what = j.at("what").get<std::string>();
    auto it = j.find("deadline");
    if (it == j.end() || it->is_null())
        d.deadline.reset();
    else
        d.deadline = it->get<std::string>();
}

void to_json(nlohmann::ordered_json& j, const SanboMessage& m) {
    j = nlohmann::ordered_json::object();
    j["id"] = m.id;
    j["role"] = m.role;
    j["body"] = m.body;
    j["sent_at"] = m.sent_at;
    j["dify_message_id"] = or_null(m.dify_message_id);
}

void to_json(nlohmann::ordered_json& j, const OpenDecision& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["what"] = d.what;
    j["deadline"] = or_null(d.deadline);
    j["status"] = d.status;
    j["decided_at"] = d.decided_at;
}

void to_json(nlohmann::ordered_json& j, const PrevBrief& b) {
    j = nlohmann::ordered_json::object();
    j["incident_id"] = or_null(b.incident_id);
    j["happened_at"] = or_null(b.happened_at);
    j["finished_at"] = or_null(b.finished_at);
    j["next_topic"] = or_null(b.next_topic);
    j["open_decisions"] = b.open_decisions;
}

Result<int64_t, AppError> start_incident(Db& db, std::string_view happened_at, const std::optional<std::string>& next_topic,
                                        const std::optional<std::string>& prev_summary, std::string_view engine) {
    if (auto r = db.run(kStartSql, happened_at, next_topic, prev_summary, engine); !r) return err(AppError::db(r.error()));
    // The rowid belongs to the latest insert on this connection, so it must be read before
    // anything else is inserted through it.
    return db.last_insert_rowid();
}

Result<std::vector<IncidentBrief>, AppError> list_incidents(Db& db, int64_t limit, std::string_view filter) {
    // Any filter other than "deleted" or "archived", including a misspelt one, falls back to the
    // active list. The filter text only chooses among fixed conditions and never becomes part of
    // the SQL.
    const char* cond = filter == "deleted" ? kDeleted : filter == "archived" ? kArchived : kActive;
    auto st = db.prepare(std::string(kListHead) + cond + kListTail);
    if (!st) return err(AppError::db(st.error()));
    st->bind(1, limit);
    return read_rows<IncidentBrief>(*st, [](RowReader& r) {
        IncidentBrief b;
        b.id = r.integer(0);
        b.happened_at = r.text(1);
        b.finished_at = r.opt_text(2);
        b.next_topic = r.opt_text(3);
        b.msg_count = r.integer(4);
        b.first_line = r.opt_text(5);
        b.title = r.opt_text(6);
        b.archived_at = r.opt_text(7);
        b.deleted_at = r.opt_text(8);
        return b;
    });
}

Result<IncidentCounts, AppError> count_incidents(Db& db) {
    IncidentCounts c;
    // The three counts are separate queries, and the first failure ends the call, so partly filled
    // counts are never returned.
    auto active = count_of(db, kCountActive);
    if (!active) return err(active.error());
    auto archived = count_of(db, kCountArchived);
    if (!archived) return err(archived.error());
    auto deleted = count_of(db, kCountDeleted);
    if (!deleted) return err(deleted.error());
    c.active = *active;
    c.archived = *archived;
    c.deleted = *deleted;
    return c;
}

// The title is trimmed before it is stored, and a missing or blank one clears it: "  Disk full "
// is saved as "Disk full", while "   " sets the column to NULL.
Result<void, AppError> rename_incident(Db& db, int64_t id, const std::optional<std::string>& title) {
    std::optional<std::string> stored;
    if (title) {
        std::string t = std::string(trim_unicode(*title));
        if (!t.empty()) stored = std::move(t);
    }
    return run(db, db.run(kRenameSql, stored, id));
}

Result<FinishedIncident, AppError> finish_incident(Db& db, int64_t id, std::string_view now,
                                                  const std::vector<DecisionInput>& decisions) {
    // Every deadline is checked before anything is written: a text that is
    // no date would compare below every day and count as overdue for ever.
    std::vector<std::optional<std::string>> deadlines;
    for (const DecisionInput& d : decisions) {
        // A decision with a blank text is skipped later, so its deadline is not checked, but it
        // still gets an empty entry here. That keeps deadlines index for index with decisions,
        // which the insert loop relies on.
        auto deadline = trim_unicode(d.what).empty() ? std::optional<std::string>() : stored_deadline(d.deadline);
        if (!deadline) return err(deadline.error());
        deadlines.push_back(std::move(*deadline));
    }
    // The incident is marked finished even when the list of decisions is empty, and the same
    // timestamp becomes decided_at of each decision stored below.
    if (auto r = db.run(kFinishSql, now, id); !r) return err(AppError::db(r.error()));
    FinishedIncident out;
    out.incident_id = id;
    for (size_t i = 0; i < decisions.size(); ++i) {
        std::string what = std::string(trim_unicode(decisions[i].what));
        // Skipped entries yield no id, so decision_ids can be shorter than the input: for the
        // texts "A", " " and "B" it holds two ids, and the second belongs to input index 2.
        if (what.empty()) continue;
        if (auto r = db.run(kDecisionSql, now, what, deadlines[i], id); !r) return err(AppError::db(r.error()));
        out.decision_ids.push_back(db.last_insert_rowid());
    }
    return out;
}

Result<int64_t, AppError> save_message(Db& db, int64_t incident_id, std::string_view role, std::string_view body,
                                      const std::optional<std::string>& dify_message_id) {
    if (auto r = db.run(kSaveMessageSql, incident_id, role, body, dify_message_id); !r)
        return err(AppError::db(r.error()));
    return db.last_insert_rowid();
}

Result<std::vector<SanboMessage>, AppError> load_messages(Db& db, int64_t incident_id) {
    auto st = db.prepare(kLoadMessagesSql);
    if (!st) return err(AppError::db(st.error()));
    st->bind(1, incident_id);
    return read_rows<SanboMessage>(*st, [](RowReader& r) {
        SanboMessage m;
        m.id = r.integer(0);
        m.role = r.text(1);
        m.body = r.text(2);
        m.sent_at = r.text(3);
        m.dify_message_id = r.opt_text(4);
        return m;
    });
}

Result<void, AppError> mark_decision(Db& db, int64_t decision_id, std::string_view status, std::string_view now) {
    // The status is checked before the database is touched. Only "open" decisions enter the
    // overdue count, so each of the other three values takes a decision out of it, and setting
    // "open" again puts it back; reported_at is overwritten in either case.
    if (status != "open" && status != "done" && status != "failed" && status != "carry_over")
        return err(AppError::other("未知の status: " + std::string(status)));
    return run(db, db.run(kMarkSql, status, now, decision_id));
}

Result<int64_t, AppError> count_overdue_open_decisions(Db& db, std::string_view today) {
    return count_of(db, kOverdueSql, today);
}

// Builds the brief in two steps: the last finished incident first, then its decisions by that
// incident's id. Having no such incident is a normal answer, given as a brief with its fields
// unset, whereas a failure while loading the decisions is returned as an error.
Result<PrevBrief, AppError> load_previous_brief(Db& db) {
    PrevBrief b;
    auto st = first_row(db, kLastClosedSql);
    if (!st) return b;
    {
        RowReader r(*st);
        int64_t id = r.integer(0);
        auto happened = r.opt_text(1);
        auto finished = r.opt_text(2);
        auto topic = r.opt_text(3);
        // The columns are read into locals and the fault is checked before any of them reaches the
        // brief, so an unreadable row gives an empty brief, never a half-filled one.
        if (r.fault()) return b;
        b.incident_id = id;
        b.happened_at = std::move(happened);
        b.finished_at = std::move(finished);
        b.next_topic = std::move(topic);
    }
    auto ds = db.prepare(kDecisionsOfSql);
    if (!ds) return err(AppError::db(ds.error()));
    // incident_id is certain to hold a value here, because the paths that leave it unset have
    // already returned.
    ds->bind(1, *b.incident_id);
    auto decisions = read_rows<OpenDecision>(*ds, [](RowReader& r) {
        OpenDecision d;
        d.id = r.integer(0);
        d.what = r.text(1);
        d.deadline = r.opt_text(2);
        d.status = r.text(3);
        d.decided_at = r.text(4);
        return d;
    });
    if (!decisions) return err(decisions.error());
    // The query does not filter on status, so this list holds the incident's decisions in every
    // state, oldest id first; readers must look at the status of each.
    b.open_decisions = std::move(*decisions);
    return b;
}

// ---- commands --------------------------------------------------------------

namespace {

// Opens the database for one command and runs `op` on the connection; an
// error of either is answered as it stands.
template <class F>
auto on_db(const AppState& st, F op) -> decltype(op(std::declval<Db&>())) {
    // The connection is a local that ends with this call, so op must return values of its own and
    // nothing that refers to the database. Sharing one connection within op is also what lets an
    // insert and the rowid read after it belong together.
    auto db = open_app_db(st);
    if (!db) return err(AppError(std::move(db).error()));
    return op(*db);
}

}  // namespace

Result<int64_t, AppError> sanbo_start_incident(const AppState& st, const std::optional<std::string>& next_topic,
                                                  const std::optional<std::string>& prev_summary,
                                                  const std::optional<std::string>& engine) {
    return on_db(st, [&](Db& db) { return start_incident(db, now_ymd_hms(), next_topic, prev_summary, engine.value_or("A")); });
}

Result<std::vector<IncidentBrief>, AppError> sanbo_incidents(const AppState& st, std::optional<int64_t> limit,
                                                                const std::optional<std::string>& filter) {
    // Without arguments the command gives the 30 newest active incidents, newest meaning highest
    // id.
    return on_db(st, [&](Db& db) { return list_incidents(db, limit.value_or(30), filter.value_or("active")); });
}

Result<IncidentCounts, AppError> sanbo_incident_counts(const AppState& st) {
    return on_db(st, [](Db& db) { return count_incidents(db); });
}

Result<void, AppError> sanbo_incident_rename(const AppState& st, int64_t id, const std::optional<std::string>& title) {
    return on_db(st, [&](Db& db) { return rename_incident(db, id, title); });
}

Result<void, AppError> sanbo_incident_archive(const AppState& st, int64_t id) {
    return on_db(st, [&](Db& db) { return run(db, db.run(kArchiveSql, now_ymd_hms(), id)); });
}

Result<void, AppError> sanbo_incident_unarchive(const AppState& st, int64_t id) {
    return on_db(st, [&](Db& db) { return run(db, db.run(kUnarchiveSql, id)); });
}

Result<void, AppError> sanbo_incident_delete(const AppState& st, int64_t id) {
    // Only a timestamp is set: the incident row, its messages and its decisions stay in their
    // tables, which is what makes sanbo_incident_restore possible.
    return on_db(st, [&](Db& db) { return run(db, db.run(kDeleteSql, now_ymd_hms(), id)); });
}

Result<void, AppError> sanbo_incident_restore(const AppState& st, int64_t id) {
    return on_db(st, [&](Db& db) { return run(db, db.run(kRestoreSql, id)); });
}

Result<nlohmann::json, AppError> sanbo_finish_incident(const AppState& st, int64_t id,
                                                          const std::vector<DecisionInput>& decisions) {
    // The return type is spelled out because the lambda returns both an error and a JSON value,
    // and on_db takes its own return type from it.
    return on_db(st, [&](Db& db) -> Result<nlohmann::json, AppError> {
        auto done = finish_incident(db, id, now_ymd_hms(), decisions);
        if (!done) return err(done.error());
        return nlohmann::json{{"incident_id", done->incident_id}, {"decision_ids", done->decision_ids}};
    });
}

Result<std::vector<SanboMessage>, AppError> sanbo_history(const AppState& st, int64_t incident_id) {
    return on_db(st, [&](Db& db) { return load_messages(db, incident_id); });
}

Result<void, AppError> sanbo_mark_decision(const AppState& st, int64_t decision_id, const std::string& status) {
    return on_db(st, [&](Db& db) { return mark_decision(db, decision_id, status, now_ymd_hms()); });
}

Result<int64_t, AppError> sanbo_overdue_count(const AppState& st) {
    // The first ten characters of the timestamp are its date, so "2025-03-31 09:15:00" becomes
    // "2025-03-31", the same shape as the stored deadlines it is compared with.
    return on_db(st, [](Db& db) { return count_overdue_open_decisions(db, now_ymd_hms().substr(0, 10)); });
}

Result<PrevBrief, AppError> sanbo_previous_brief(const AppState& st) {
    return on_db(st, [](Db& db) { return load_previous_brief(db); });
}

}  // namespace quorvane::sanbo
