// One advisor turn: the question goes, with the context built from the
// local data, through the chat relay; the question and the answer are
// stored on the consultation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/app_state.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::sanbo {

struct SendArgs {
    std::string message;
    std::optional<int64_t> incident_id;
    std::optional<std::string> next_topic;
    std::optional<std::string> prev_summary;
    std::optional<bool> include_metrics;
    std::optional<std::string> genre;
    std::optional<std::string> agent;
    std::optional<std::string> engine;
};

// The stored engine code when it is a non-empty text; "A" otherwise.
std::string load_engine(Db& db, int64_t incident_id);
// The stored conversation id (also when empty); none when missing.
std::optional<std::string> load_conversation_id(Db& db, int64_t incident_id);

// The full context of a question (blocks joined with "\n").
std::string build_full_context(const AppState& state, std::string_view genre_code);

// The answer object (keys in ascending order), or the error text.
Result<nlohmann::json, AppError> sanbo_send(const AppState& state, const SendArgs& args);

}  // namespace quorvane::sanbo
