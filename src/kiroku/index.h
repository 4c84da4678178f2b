// The records index: the user's markdown notes in a few folders under HOME,
// cut into chunks and kept in the trigram full-text table kiroku_fts. The
// notes are only read; the index changes only when reindex runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane::kiroku {

namespace fs = std::filesystem;

struct ReindexResult {
    std::vector<std::string> sources_found;
    int64_t doc_count = 0;
    int64_t chunk_count = 0;
    int64_t skipped = 0;
};

struct KirokuStatus {
    std::optional<std::string> indexed_at;
    int64_t doc_count = 0;
    int64_t chunk_count = 0;
    std::vector<std::string> sources_found;
};

// The source folders that exist now, in indexing order: (label, folder).
// The installation setting QUORVANE_KIROKU_DIRS replaces the defaults under
// HOME (memory, session-log, agent-memory, obsidian).
std::vector<std::pair<std::string, fs::path>> source_dirs();
// Appends every *.md file of `folder` and of its subfolders down to three
// levels below it, in the file system's order. Links are followed only to
// places inside `folder`, and each folder is entered once.
void collect_md(const fs::path& folder, int depth, std::vector<fs::path>& out);

// The first "20YY-MM-DD" or valid "20YYMMDD" in the text, as "YYYY-MM-DD".
std::optional<std::string> normalize_date(std::string_view text);
std::string doc_title(std::string_view text, const fs::path& file);
std::optional<std::string> doc_date(std::string_view text, const fs::path& file);
// A short text whole; a long one cut along its lines near headings.
std::vector<std::string> chunks_of(std::string_view text);

// Rebuilds the whole index in one transaction: a failure leaves the previous
// index and its state row as they were.
// Both work on a connection the opener brought up to date.
Result<ReindexResult, AppError> reindex(Db& db);
// The state of the last rebuild; a state that cannot be read is the error.
Result<KirokuStatus, AppError> status(Db& db);

nlohmann::ordered_json to_answer_json(const ReindexResult& r);
nlohmann::ordered_json to_answer_json(const KirokuStatus& s);

// ---- commands --------------------------------------------------------------
Result<nlohmann::ordered_json, AppError> kiroku_reindex(const AppState& state);
Result<nlohmann::ordered_json, AppError> kiroku_status(const AppState& state);

}  // namespace quorvane::kiroku
