// Consultations, their chat turns and their decisions, as the advisor keeps
// them in `incident`, `sanbo_message` and `decision`. Nothing is ever
// deleted: the bin is a time stamp. No operation checks the current state;
// one on an id that does not exist changes nothing and succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::sanbo {

struct IncidentBrief {
    int64_t id = 0;
    std::string happened_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> next_topic;
    int64_t msg_count = 0;
    std::optional<std::string> first_line;  // the first "me" turn, whole
    std::optional<std::string> title;
    std::optional<std::string> archived_at;
    std::optional<std::string> deleted_at;
};
void to_json(nlohmann::ordered_json& j, const IncidentBrief& b);

struct IncidentCounts {
    int64_t active = 0;
    int64_t archived = 0;
    int64_t deleted = 0;
};
void to_json(nlohmann::ordered_json& j, const IncidentCounts& c);

struct DecisionInput {
    std::string what;
    std::optional<std::string> deadline;
};
// `what` a text (required), `deadline` a text, null or absent; other keys
// ignored. Throws the JSON library's type error otherwise.
void from_json(const nlohmann::json& j, DecisionInput& d);

struct FinishedIncident {
    int64_t incident_id = 0;
    std::vector<int64_t> decision_ids;
};

struct SanboMessage {
    int64_t id = 0;
    std::string role;
    std::string body;
    std::string sent_at;
    std::optional<std::string> dify_message_id;
};
void to_json(nlohmann::ordered_json& j, const SanboMessage& m);

struct OpenDecision {
    int64_t id = 0;
    std::string what;
    std::optional<std::string> deadline;
    std::string status;
    std::string decided_at;
};
void to_json(nlohmann::ordered_json& j, const OpenDecision& d);

struct PrevBrief {
    std::optional<int64_t> incident_id;
    std::optional<std::string> happened_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> next_topic;
    std::vector<OpenDecision> open_decisions;
};
void to_json(nlohmann::ordered_json& j, const PrevBrief& b);

// ---- store functions (on an open connection) ----------------------------

Result<int64_t, AppError> start_incident(Db& db, std::string_view happened_at, const std::optional<std::string>& next_topic,
                                        const std::optional<std::string>& prev_summary, std::string_view engine);
// "deleted", "archived", anything else the active list; newest first. A
// negative limit lists every row.
Result<std::vector<IncidentBrief>, AppError> list_incidents(Db& db, int64_t limit, std::string_view filter);
Result<IncidentCounts, AppError> count_incidents(Db& db);
Result<void, AppError> rename_incident(Db& db, int64_t id, const std::optional<std::string>& title);
Result<FinishedIncident, AppError> finish_incident(Db& db, int64_t id, std::string_view now,
                                                  const std::vector<DecisionInput>& decisions);

Result<int64_t, AppError> save_message(Db& db, int64_t incident_id, std::string_view role, std::string_view body,
                                      const std::optional<std::string>& dify_message_id);
Result<std::vector<SanboMessage>, AppError> load_messages(Db& db, int64_t incident_id);

// Status one of open, done, failed, carry_over exactly; else the other error
// "未知の status: {}" and nothing written.
Result<void, AppError> mark_decision(Db& db, int64_t decision_id, std::string_view status, std::string_view now);
Result<int64_t, AppError> count_overdue_open_decisions(Db& db, std::string_view today);
Result<PrevBrief, AppError> load_previous_brief(Db& db);

// ---- commands --------------------------------------------------------------

Result<int64_t, AppError> sanbo_start_incident(const AppState& st, const std::optional<std::string>& next_topic,
                                                  const std::optional<std::string>& prev_summary,
                                                  const std::optional<std::string>& engine);
Result<std::vector<IncidentBrief>, AppError> sanbo_incidents(const AppState& st, std::optional<int64_t> limit,
                                                                const std::optional<std::string>& filter);
Result<IncidentCounts, AppError> sanbo_incident_counts(const AppState& st);
Result<void, AppError> sanbo_incident_rename(const AppState& st, int64_t id, const std::optional<std::string>& title);
Result<void, AppError> sanbo_incident_archive(const AppState& st, int64_t id);
Result<void, AppError> sanbo_incident_unarchive(const AppState& st, int64_t id);
Result<void, AppError> sanbo_incident_delete(const AppState& st, int64_t id);
Result<void, AppError> sanbo_incident_restore(const AppState& st, int64_t id);
// {decision_ids, incident_id}
Result<nlohmann::json, AppError> sanbo_finish_incident(const AppState& st, int64_t id,
                                                          const std::vector<DecisionInput>& decisions);
Result<std::vector<SanboMessage>, AppError> sanbo_history(const AppState& st, int64_t incident_id);
Result<void, AppError> sanbo_mark_decision(const AppState& st, int64_t decision_id, const std::string& status);
Result<int64_t, AppError> sanbo_overdue_count(const AppState& st);
Result<PrevBrief, AppError> sanbo_previous_brief(const AppState& st);

}  // namespace quorvane::sanbo
