/*
 * Turns reply bodies and a clock reading into office details and report periods, and writes the
 * office and account records out as JSON with keys in insertion order. Each body passes through
 * parse_json, and text members are then read with text_at, so a missing member and one of the
 * wrong type look the same to the callers. No state is kept between calls.
 */
#include "mf/office.h"

#include <limits>

#include "base/calendar.h"
#include "base/or_null.h"
#include "base/outside_json.h"

namespace quorvane::mf {

using nlohmann::json;

namespace {

std::optional<json> parse_json(std::string_view body) {
    json j = parse_outside_json(body);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// The text under `key` of an object, when it is one.
std::optional<std::string> text_at(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Compares as text, with both ends included. This matches date order only while the dates are
// zero-padded "YYYY-MM-DD": "2024-04-01" <= "2025-01-15" <= "2025-03-31" holds.
bool in_term(const std::string& start, const std::string& end, std::string_view today) {
    return std::string_view(start) <= today && today <= std::string_view(end);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const OfficeInfo& o) {
    j = nlohmann::ordered_json::object();
    j["name"] = o.name;
    j["code"] = o.code;
    j["katachi"] = o.katachi;
    j["start_month"] = o.start_month;
    j["since"] = o.since;
}

void to_json(nlohmann::ordered_json& j, const SubAccount& s) {
    j = nlohmann::ordered_json::object();
    j["id"] = or_null(s.id);
    j["name"] = s.name;
}

void to_json(nlohmann::ordered_json& j, const Account& a) {
    j = nlohmann::ordered_json::object();
    j["id"] = or_null(a.id);
    j["name"] = a.name;
    j["category"] = or_null(a.category);
    j["sub_accounts"] = a.sub_accounts;
}

std::optional<uint32_t> month_of(std::string_view date) {
    auto month = stamp_field_at(date, 5, 2, /*minus_allowed=*/false);
    if (!month) return std::nullopt;
    return static_cast<uint32_t>(*month);
}

std::optional<OfficeInfo> parse_office(std::string_view body) {
    // A body that is not a JSON object, or a period without its start date,
    // is unreadable; every field the service leaves out of an object answers
    // empty.
    auto root = parse_json(body);
    if (!root || !root->is_object()) return std::nullopt;
    OfficeInfo info;
    info.name = text_at(*root, "name").value_or("");
    info.code = text_at(*root, "code").value_or("");
    auto type = text_at(*root, "type");
    // Only the exact text "INDIVIDUAL" gives "kojin"; a missing or different type gives "hojin".
    info.katachi = type && *type == "INDIVIDUAL" ? "kojin" : "hojin";
    auto periods = root->find("accounting_periods");
    if (periods == root->end() || !periods->is_array() || periods->empty()) return info;
    auto first = text_at(periods->front(), "start_date");
    auto last = text_at(periods->back(), "start_date");
    if (!first || !last) return std::nullopt;
    // The start month comes from the front entry and `since` from the back one, so the result
    // depends on the order of the reply; nothing is sorted here. A start date without a readable
    // month falls back to 1.
    info.start_month = month_of(*first).value_or(1);
    info.since = *last;
    return info;
}

std::optional<ReportPeriod> period_from_term_settings(std::string_view body, std::string_view today) {
    auto root = parse_json(body);
    if (!root || !root->is_object()) return std::nullopt;
    auto terms = root->find("term_settings");
    if (terms == root->end() || !terms->is_array() || terms->empty()) return std::nullopt;

    // The front term stands unless a later test finds one containing today; the first match wins.
    // The pointer refers into `root`, which must stay alive and unchanged while it is used.
    const json* chosen = &terms->front();
    for (const json& t : *terms) {
        auto s = text_at(t, "start_date");
        auto e = text_at(t, "end_date");
        if (s && e && !s->empty() && !e->empty() && in_term(*s, *e, today)) {
            chosen = &t;
            break;
        }
    }
    if (!chosen->is_object()) return std::nullopt;
    auto fy = chosen->find("fiscal_year");
    if (fy == chosen->end() || !fy->is_number_integer()) return std::nullopt;
    // A larger unsigned value would not fit the int64_t read below.
    if (fy->is_number_unsigned() && fy->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    auto start = text_at(*chosen, "start_date");
    auto end = text_at(*chosen, "end_date");
    if (!start || !end) return std::nullopt;

    ReportPeriod p;
    p.fiscal_year = static_cast<int32_t>(fy->get<int64_t>());
    auto sm = month_of(*start);
    if (!sm) return std::nullopt;
    // The term is tested again because `chosen` may be the fallback. For 2024-04-01 to 2025-03-31,
    // today 2025-01-15 gives months 4 to 1; today 2025-06-10 gives 4 to 3.
    auto em = in_term(*start, *end, today) ? month_of(today) : month_of(*end);
    if (!em) return std::nullopt;
    p.start_month = *sm;
    p.end_month = *em;
    return p;
}

ReportPeriod default_period_at(std::time_t now) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2 and gives
    // {2025, 1, 3}.
    return ReportPeriod{tm.tm_year + 1900, 1, static_cast<uint32_t>(tm.tm_mon + 1)};
}

ReportPeriod default_period() { return default_period_at(std::time(nullptr)); }

// False covers an unreadable body as well as an empty report.
bool body_has_rows(std::string_view body) {
    auto root = parse_json(body);
    if (!root || !root->is_object()) return false;
    auto rows = root->find("rows");
    return rows != root->end() && rows->is_array() && !rows->empty();
}

}  // namespace quorvane::mf
