// Searching the records index with a question in plain language: terms,
// the full-text query, one hit per document with a snippet, the hint for
// digging in the raw logs, and the advisor's records block.
#pragma once

#include <cstdint>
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

struct KirokuHit {
    std::string source;
    std::string path;
    std::string title;
    std::optional<std::string> doc_date;
    std::string snippet;
};

void to_json(nlohmann::ordered_json& j, const KirokuHit& h);

struct Terms {
    std::vector<std::string> search;  // three or more characters
    std::vector<std::string> shorts;  // two characters, or one kanji
};

// Only letters, digits, kana, kanji and "-./_" inside words come through:
// never a quote, a blank or "$".
Terms extract_terms(std::string_view question);
std::string build_match_query_with(const std::vector<std::string>& terms, std::string_view joiner);
Result<std::vector<KirokuHit>, AppError> search(Db& db, std::string_view question, int64_t limit);
// About 220 characters around the first term found; never cut through a
// credential (credential_spans), so that the advisor block masks it whole.
std::string make_snippet(std::string_view body, const std::vector<std::string>& terms);
std::optional<std::string> deep_dig_hint(std::string_view question);
std::string format_kiroku_prefix(const std::vector<KirokuHit>& hits);

// ---- commands --------------------------------------------------------------
// `limit`: 5 when absent, at most 20.
Result<nlohmann::ordered_json, AppError> kiroku_search(const AppState& state, const std::string& question,
                                                          std::optional<uint64_t> limit);

}  // namespace quorvane::kiroku
