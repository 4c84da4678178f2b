/*
 * Keeps the business's chosen position and move direction as dated rows and works out the
 * direction in force. A change is a new row, never an update, and reading takes the newest row of
 * each type. With the mode "auto" the direction is derived on every read from the gross profit per
 * head, so it is not stored and can change without a new choice. The same Stance feeds the
 * advisor's sentence and the JSON answer.
 */
#include "sanbo/stance.h"

#include "base/calendar.h"
#include "base/db.h"
#include "base/or_null.h"
#include "mf/metrics.h"

namespace quorvane::sanbo {

namespace {

// decided_at holds only a day for the rows stance_set writes, so two choices made on one day tie;
// the higher id then picks the later one.
constexpr const char* kLatestSql =
    "SELECT content, decided_at FROM axis WHERE axis_type = ?1 ORDER BY decided_at DESC, id DESC LIMIT 1";
constexpr const char* kInsertSql =
    "INSERT INTO axis (source, genre, axis_type, decided_at, content) VALUES ('quorvane_settings', 'operation', ?1, "
    "?2, ?3)";

struct AxisRow {
    std::string content;
    std::string decided_at;
};

// Two levels of absence: an error when the query failed, an empty optional when no row of the type
// exists yet.
Result<std::optional<AxisRow>, AppError> latest(Db& db, const char* type) {
    auto row = query_row(db, kLatestSql, type);
    if (!row) return err(AppError::db(row.error()));
    if (!*row) return std::optional<AxisRow>{};
    return std::optional<AxisRow>{AxisRow{(*row)->text(0), (*row)->text(1)}};
}

// A value outside the known ones is worded as not set, so an unexpected row still gives a readable
// label; direction_label does the same.
std::string talvo_label(const std::string& v) {
    if (v == "C") return "C コンビニ（便利・薄利多売／新規獲得が一番）";
    if (v == "F") return "F フレンドリー（顧客志向・密着／顧客維持が一番）";
    if (v == "P") return "P プロ（職人・商品／単価アップが一番）";
    return "未設定";
}

std::string direction_label(const std::string& v) {
    if (v == "katsu") return "勝ちにいく（差別化競争）";
    if (v == "yoko") return "横移動（ダボハゼ・数を売る）";
    if (v == "tate") return "縦移動（単価を上げる・客を選ぶ）";
    return "未設定";
}

std::string mode_label(const std::string& v) { return v == "auto" ? "自動判定" : "自分で選択"; }

// Without metrics the figure is unknown and not an error, so the stance can still be read and
// answered.
std::optional<int64_t> latest_atmark(const AppState& st) {
    auto m = mf::read_latest_metrics(st);
    if (!m) return std::nullopt;
    return m->atmark;
}

}  // namespace

// With no stored rows the result is the struct's defaults: no position, and the mode "auto".
Result<Stance, AppError> read_stance(Db& db, std::optional<int64_t> atmark) {
    auto talvo = latest(db, "talvo");
    if (!talvo) return err(talvo.error());
    auto move = latest(db, "rhombix");
    if (!move) return err(move.error());
    Stance s;
    if (*talvo) {
        s.talvo = (*talvo)->content;
        s.talvo_at = (*talvo)->decided_at;
    }
    if (*move) {
        s.move_mode = (*move)->content;
        s.move_at = (*move)->decided_at;
    }
    // A direction picked by hand is in force as it stands, whatever the profit figure says.
    if (s.move_mode != "auto") {
        s.move_effective = s.move_mode;
        s.move_reason = "設定で手で選んだ向き";
        return s;
    }
    // Automatic mode without a figure leaves direction and reason empty, which
    // format_stance_prefix words as undecided.
    if (!atmark) return s;
    // Whole units of 10,000 yen, the rest cut off: 9,999,999 is shown as 999, so a figure just
    // short of the limit is not rounded up to it.
    const std::string man = std::to_string(*atmark / 10000);
    // Each limit belongs to the step above it: 9,999,999 gives "yoko", 10,000,000 and 19,999,999
    // give "tate", 20,000,000 gives "katsu".
    if (*atmark < 10000000) {
        s.move_effective = "yoko";
        s.move_reason = "＠" + man + "万で1,000万に届いていないので、まだ数を売る段階";
    } else if (*atmark < 20000000) {
        s.move_effective = "tate";
        s.move_reason = "＠" + man + "万で1,000万を超えたので、単価を上げて客を選ぶ段階";
    } else {
        s.move_effective = "katsu";
        s.move_reason = "＠" + man + "万で2,000万に届いたので、市場で勝ちにいける段階";
    }
    return s;
}

// An empty stored position reads as undecided, the same as none.
std::string format_stance_prefix(const Stance& s) {
    std::string first = s.talvo && !s.talvo->empty() ? "我が社は TALVO の " + talvo_label(*s.talvo)
                                                     : std::string("TALVO はまだ決めていません");
    std::string second =
        s.move_effective ? "打ち手の向きは " + direction_label(*s.move_effective) + "（" + mode_label(s.move_mode) + "・" +
                               s.move_reason.value_or("") + "）"
                         : std::string("打ち手の向きはまだ決まっていません（＠が取れていないため自動で置けません）");
    return "（私の立ち位置：" + first + "／" + second + "）";
}

nlohmann::json stance_json(const Stance& s, std::optional<int64_t> atmark) {
    nlohmann::json j = nlohmann::json::object();
    j["talvo"] = or_null<nlohmann::json>(s.talvo);
    j["talvo_at"] = or_null<nlohmann::json>(s.talvo_at);
    j["talvo_label"] = s.talvo ? nlohmann::json(talvo_label(*s.talvo)) : nlohmann::json(nullptr);
    j["move_mode"] = s.move_mode;
    j["move_at"] = or_null<nlohmann::json>(s.move_at);
    j["move_effective"] = or_null<nlohmann::json>(s.move_effective);
    j["move_label"] = s.move_effective ? nlohmann::json(direction_label(*s.move_effective)) : nlohmann::json(nullptr);
    j["move_reason"] = or_null<nlohmann::json>(s.move_reason);
    j["atmark"] = or_null<nlohmann::json>(atmark);
    return j;
}

Result<nlohmann::json, AppError> stance_get(const AppState& st) {
    // One reading serves both the derivation and the answer, so the direction shown always matches
    // the figure shown beside it.
    std::optional<int64_t> atmark = latest_atmark(st);
    auto db = open_app_db(st);
    if (!db) return err(AppError(std::move(db).error()));
    auto s = read_stance(*db, atmark);
    if (!s) return err(std::move(s).error());
    return stance_json(*s, atmark);
}

Result<nlohmann::json, AppError> stance_set(const AppState& st, const std::optional<std::string>& talvo,
                                               const std::optional<std::string>& move) {
    const std::string today = now_ymd_hms().substr(0, 10);
    {
        // The inner scope closes this connection before stance_get opens its own.
        auto db = open_app_db(st);
        if (!db) return err(AppError(std::move(db).error()));
        if (talvo) {
            // Checked just before its own insert, so a refused position stops the call before the
            // move is looked at. A valid position "C" followed by an unknown move stays stored
            // although the call returns an error.
            if (*talvo != "C" && *talvo != "F" && *talvo != "P")
                return err("TALVO は C / F / P のどれか（受け取った値：" + *talvo + "）");
            if (auto r = db->run(kInsertSql, "talvo", today, *talvo); !r) return err(AppError::db(r.error()));
        }
        if (move) {
            if (*move != "auto" && *move != "yoko" && *move != "tate" && *move != "katsu")
                return err("打ち手の向きは auto / yoko / tate / katsu のどれか（受け取った値：" + *move + "）");
            if (auto r = db->run(kInsertSql, "rhombix", today, *move); !r)
                return err(AppError::db(r.error()));
        }
    }
    // Answers from a fresh read, so a value that was not given comes back as it is stored.
    return stance_get(st);
}

}  // namespace quorvane::sanbo
