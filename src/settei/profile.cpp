/*
 * Keeps the setup profile as JSON text in `axis` rows and reads it back. A save serializes the
 * record through `to_json` and inserts it; a read picks one row, hands its content to
 * `parse_setup` and then puts the row's own date over whatever date the JSON held.
 * `headcount_from_setup` sits on top of that read and turns every failure into a usable number.
 * The functions share nothing but the `Db` they are given.
 */
#include "settei/profile.h"

#include <set>
#include <string>

#include "base/or_null.h"
#include "base/outside_json.h"

namespace quorvane::settei {

namespace {

// `save_setup` binds the date as text, so this order follows time only while callers pass stamps
// of one sortable format; `id` settles equal stamps.
constexpr const char* kReadNewest =
    "SELECT content, decided_at FROM axis WHERE axis_type = 'setup' ORDER BY decided_at DESC, id DESC LIMIT 1";

constexpr const char* kInsertSetup =
    "INSERT INTO axis (source, genre, axis_type, decided_at, content, memo) VALUES ('quorvane_setup', "
    "'operation', 'setup', ?1, ?2, '最初の設定（スタッフ数・目標の＠）')";

// Each reader answers false when the value has the wrong type; a missing
// key and null both leave the field without a value.
bool read_number(const nlohmann::json& obj, const char* key, std::optional<double>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

bool read_integer(const nlohmann::json& obj, const char* key, std::optional<int64_t>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    // Tested first because `is_number_integer` is also true for unsigned values. The bound comes
    // before the cast: 9223372036854775808 is refused instead of turning negative.
    if (it->is_number_unsigned()) {
        if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(it->get<uint64_t>());
        return true;
    }
    // Negative integers pass here; 3.0 is a float to the parser and is refused.
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
}

bool read_text(const nlohmann::json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Setup& s) {
    j = nlohmann::ordered_json::object();
    j["done"] = s.done;
    j["headcount"] = or_null(s.headcount);
    j["target_atmark"] = or_null(s.target_atmark);
    j["target_by"] = or_null(s.target_by);
    j["since"] = or_null(s.since);
    j["katachi"] = or_null(s.katachi);
    j["yakuin_hoshu_monthly"] = or_null(s.yakuin_hoshu_monthly);
    j["decided_at"] = or_null(s.decided_at);
}

std::string setup_json_text(const Setup& s) {
    nlohmann::ordered_json j = s;
    // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Setup> parse_setup(std::string_view content) {
    // The parser keeps the last of two equal keys; the callback sees both.
    std::set<std::string> top_keys;
    bool repeated = false;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 limits the watch to top-level keys. The insert stands before `|| repeated`, so
        // it runs for each such key and an earlier repeat stays remembered.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string())
            repeated = !top_keys.insert(parsed.get<std::string>()).second || repeated;
        return true;
    };
    if (!json_depth_within(content)) return std::nullopt;
    // The final `false` turns exceptions off: malformed text yields a discarded value, caught by
    // the next check.
    nlohmann::json obj = nlohmann::json::parse(content.begin(), content.end(), watch, false);
    if (obj.is_discarded() || !obj.is_object() || repeated) return std::nullopt;

    auto done = obj.find("done");
    if (done == obj.end() || !done->is_boolean()) return std::nullopt;
    Setup s;
    s.done = done->get<bool>();
    // One wrong type refuses the whole profile: `"headcount": "3"` also loses a valid `done`.
    bool ok = read_number(obj, "headcount", s.headcount) && read_integer(obj, "target_atmark", s.target_atmark) &&
              read_text(obj, "target_by", s.target_by) && read_text(obj, "since", s.since) &&
              read_text(obj, "katachi", s.katachi) &&
              read_integer(obj, "yakuin_hoshu_monthly", s.yakuin_hoshu_monthly) &&
              read_text(obj, "decided_at", s.decided_at);
    if (!ok) return std::nullopt;
    return s;
}

Result<Setup, AppError> read_setup(Db& db) {
    auto row = query_row(db, kReadNewest);
    if (!row) return err(AppError::db(row.error()));
    if (!*row) return Setup{};
    const Stmt& st = **row;
    if (st.is_null(0) || st.is_null(1)) return err(AppError::db("axis の setup 行に NULL があります"));
    std::string content = st.text(0);
    std::string decided_at = st.text(1);
    // Unreadable content in the newest row does not fall back to an older row: the answer is an
    // empty profile that still carries this row's date.
    Setup s = parse_setup(content).value_or(Setup{});
    s.decided_at = decided_at;
    return s;
}

Result<int64_t, AppError> save_setup(Db& db, const Setup& s, std::string_view decided_at) {
    if (auto r = db.run(kInsertSetup, decided_at, setup_json_text(s)); !r) return err(AppError::db(r.error()));
    return db.last_insert_rowid();
}

double headcount_from_setup(Db& db) {
    auto s = read_setup(db);
    if (!s || !s->headcount) return 1.0;
    double h = *s->headcount;
    // Out-of-range values are not clamped: 0.05 and 20000 both give 1.0.
    if (h >= 0.1 && h <= 10000.0) return h;
    return 1.0;
}

}  // namespace quorvane::settei
