/*
 * Compares monthly totals pasted by the user with the payments stored under one source, and words
 * the result for display. reconcile checks the pasted months, reads the stored ones through
 * imported_by_month, joins both by month and builds a row for each, adding the totals as it goes.
 * The verdict rests on those totals, the row status on the month alone. Differences are origin
 * minus imported throughout, so a positive one means sales that were not imported. A sum that
 * overflows refuses the whole comparison.
 */
#include "utage/reconcile.h"

#include <chrono>
#include <limits>
#include <set>

#include "base/amounts.h"
#include "base/db.h"
#include "base/format.h"
#include "base/json_error.h"
#include "base/json_number.h"
#include "base/stored_figures.h"

namespace quorvane::utage {

namespace {

// Every stored row counts; only the amounts inside the plausible bound (?1
// to ?2) are summed, so that rows an older version stored with a 19-digit
// amount cannot overflow a month's total.
constexpr std::string_view kImportedByMonth =
    "SELECT substr(txn_date, 1, 7) AS ym, COUNT(*), COALESCE(SUM(CASE WHEN amount BETWEEN ?1 AND ?2 THEN amount "
    "END), 0) FROM import_payment WHERE source = 'utage_kessai' AND txn_date IS NOT NULL AND length(txn_date) >= 7 "
    "GROUP BY ym";

constexpr std::string_view kImportedSource = "utage_kessai";
// These two sources take no part in the comparison; their figures only appear in the note that
// says what was left out.
constexpr std::string_view kLeftOutApplicant = "utage_kessai_deprecated_applicant";
constexpr std::string_view kLeftOutDaily = "utage_kessai_deprecated_daily";

// Checks the form only: "2025-1" fails on its length and "2025/01" on its fifth character, while
// "2025-13" passes.
bool month_form(const std::string& ym) {
    if (ym.size() != 7) return false;
    for (size_t i = 0; i < 7; ++i) {
        bool ok = i == 4 ? ym[i] == '-' : (ym[i] >= '0' && ym[i] <= '9');
        if (!ok) return false;
    }
    return true;
}

// The order of the tests matters: a side without any payments is named first, then the count
// decides, and the amount only breaks a tie in counts. With 5 against 3 payments the month is
// "short" even if the imported amount is the larger; with 3 against 3 and a difference of -500 it
// is "over".
const char* status_of(int64_t origin_count, int64_t imported_count, int64_t diff_count, int64_t diff_amount) {
    if (origin_count == 0 && imported_count >= 1) return "only_imported";
    if (origin_count >= 1 && imported_count == 0) return "zero";
    if (diff_count > 0 || (diff_count == 0 && diff_amount > 0)) return "short";
    if (diff_count < 0 || (diff_count == 0 && diff_amount < 0)) return "over";
    return "match";
}

std::string unix_now_text() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives "0" instead of a negative number.
    if (since.count() < 0) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Sums and differences stay in range or the comparison is refused: a
// wrapped total would show a false verdict.
bool add_to(int64_t& into, int64_t v) { return !__builtin_add_overflow(into, v, &into); }

// The digits of |v|, the lowest value included.
std::string magnitude(int64_t v) {
    // Negating the lowest int64_t would overflow, so the subtraction is done unsigned: -5 gives 5,
    // and the lowest value gives 9223372036854775808.
    return std::to_string(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

}  // namespace

// Throws when a field is missing or has the wrong type, so the conversion has to run where JSON
// exceptions are caught.
void from_json(const nlohmann::json& j, OriginMonth& m) {
    j.at("ym").get_to(m.ym);
    m.count = member_i64_or_throw(j, "count");
    m.amount = member_i64_or_throw(j, "amount");
}

void to_json(nlohmann::ordered_json& j, const ReconcileRow& r) {
    j = nlohmann::ordered_json{{"ym", r.ym},
                               {"origin_count", r.origin_count},
                               {"origin_amount", r.origin_amount},
                               {"imported_count", r.imported_count},
                               {"imported_amount", r.imported_amount},
                               {"diff_count", r.diff_count},
                               {"diff_amount", r.diff_amount},
                               {"status", r.status}};
}

void to_json(nlohmann::ordered_json& j, const ReconcileReport& r) {
    j = nlohmann::ordered_json::object();
    j["as_of"] = r.as_of;
    j["rows"] = r.rows;
    j["total_origin_count"] = r.total_origin_count;
    j["total_origin_amount"] = r.total_origin_amount;
    j["total_imported_count"] = r.total_imported_count;
    j["total_imported_amount"] = r.total_imported_amount;
    j["total_diff_count"] = r.total_diff_count;
    j["total_diff_amount"] = r.total_diff_amount;
    j["verdict"] = r.verdict;
    j["imported_source_note"] = r.imported_source_note;
}

// GROUP BY returns each month once, so no entry is overwritten. A month whose amounts all lie
// outside the bound keeps its count, with a sum of 0 from COALESCE.
Result<std::map<std::string, std::pair<int64_t, int64_t>>, AppError> imported_by_month(Db& db) {
    auto st = db.prepare(kImportedByMonth);
    if (!st) return err(sql_text_after("集計 SQL 準備失敗：", st.error()));
    st->bind(1, -kMaxAmount).bind(2, kMaxAmount);
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    for (;;) {
        auto row = st->step();
        // Two levels: a failed step is an error, while a successful step holding false means that
        // there are no more rows.
        if (!row) return err(AppError::sql_text(row.error()));
        if (!*row) break;
        out[st->text(0)] = {st->int64(1), st->int64(2)};
    }
    return out;
}

Result<ReconcileReport, AppError> reconcile(Db& db, const std::vector<OriginMonth>& origin) {
    // All pasted lines are checked before the database is read, so one bad line refuses the whole
    // paste.
    for (const OriginMonth& m : origin) {
        if (!month_form(m.ym)) return err(AppError::plain("原典の月が YYYY-MM の形ではありません：" + m.ym));
        if (m.count < 0 || m.amount < 0)
            return err(AppError::plain("原典の値が負です：" + m.ym + " count=" + std::to_string(m.count) +
                                       " amount=" + std::to_string(m.amount)));
    }
    auto imported = imported_by_month(db);
    if (!imported) return err(std::move(imported).error());

    std::map<std::string, std::pair<int64_t, int64_t>> pasted;
    for (const OriginMonth& m : origin) pasted[m.ym] = {m.count, m.amount};  // a later line wins
    // The union of both sides, so that a month present on one side only still gets a row. The set
    // sorts as text, which for YYYY-MM is the order of time.
    std::set<std::string> months;
    for (const auto& [ym, figures] : pasted) months.insert(ym);
    for (const auto& [ym, figures] : *imported) months.insert(ym);

    ReconcileReport report;
    for (const std::string& ym : months) {
        ReconcileRow row;
        row.ym = ym;
        // A month missing on one side keeps the zeros of the new row, which is what status_of
        // reads as "zero" or "only_imported".
        if (auto it = pasted.find(ym); it != pasted.end()) std::tie(row.origin_count, row.origin_amount) = it->second;
        if (auto it = imported->find(ym); it != imported->end())
            std::tie(row.imported_count, row.imported_amount) = it->second;
        // The chain stops at the first overflow, when some totals may already hold this month and
        // others not; the return below discards the report, so that half-added state is not seen.
        bool fits = !__builtin_sub_overflow(row.origin_count, row.imported_count, &row.diff_count) &&
                    !__builtin_sub_overflow(row.origin_amount, row.imported_amount, &row.diff_amount) &&
                    add_to(report.total_origin_count, row.origin_count) &&
                    add_to(report.total_origin_amount, row.origin_amount) &&
                    add_to(report.total_imported_count, row.imported_count) &&
                    add_to(report.total_imported_amount, row.imported_amount) &&
                    add_to(report.total_diff_count, row.diff_count) &&
                    add_to(report.total_diff_amount, row.diff_amount);
        if (!fits) return err(AppError::plain("件数か金額が大きすぎて突き合わせられません：" + ym));
        row.status = status_of(row.origin_count, row.imported_count, row.diff_count, row.diff_amount);
        report.rows.push_back(std::move(row));
    }

    const ReconcileReport& t = report;
    // Only the totals are compared: one payment too few in January and one too many in February
    // still give the matching verdict, and the difference shows in the status of the two rows.
    if (t.total_origin_count == t.total_imported_count && t.total_origin_amount == t.total_imported_amount) {
        report.verdict = "合っています。原典 " + std::to_string(t.total_origin_count) + " 件・" +
                         jp_comma(t.total_origin_amount) + " 円 と 取り込み " + std::to_string(t.total_imported_count) +
                         " 件・" + jp_comma(t.total_imported_amount) + " 円 が揃いました。";
    } else if (t.total_diff_count > 0 || t.total_diff_amount > 0) {
        // Reached when either difference is positive, so the other may be negative and is shown as
        // 0: a count of 2 with an amount of -300 reads as 2 payments and 0 yen missing.
        report.verdict = "合っていません。原典は " + std::to_string(t.total_origin_count) + " 件・" +
                         jp_comma(t.total_origin_amount) + " 円ですが、取り込めたのは " +
                         std::to_string(t.total_imported_count) + " 件・" + jp_comma(t.total_imported_amount) +
                         " 円です。" + std::to_string(std::max<int64_t>(t.total_diff_count, 0)) + " 件・" +
                         std::to_string(std::max<int64_t>(t.total_diff_amount, 0)) + " 円 が入っていません。";
    } else {
        // Both differences are at most 0 here.
        report.verdict = "合っていません。原典は " + std::to_string(t.total_origin_count) + " 件・" +
                         jp_comma(t.total_origin_amount) + " 円ですが、取り込みは " +
                         std::to_string(t.total_imported_count) + " 件・" + jp_comma(t.total_imported_amount) +
                         " 円で " + magnitude(t.total_diff_count) + " 件・" + magnitude(t.total_diff_amount) +
                         " 円 多い状態です（二重に数えている疑いがあります）。";
    }

    // These figures serve the note alone, yet a failure to read one of them fails the whole
    // report.
    auto applicant = payment_figures(db, kLeftOutApplicant);
    if (!applicant) return err(std::move(applicant).error());
    auto daily = payment_figures(db, kLeftOutDaily);
    if (!daily) return err(std::move(daily).error());
    auto imported_all = payment_figures(db, kImportedSource);
    if (!imported_all) return err(std::move(imported_all).error());
    report.imported_source_note = "取り込み側は source='utage_kessai' のみを集計しています。deprecated 側（applicant " +
                                  std::to_string(applicant->rows) + "件・" + jp_comma(applicant->sum) +
                                  "円／funnel_daily " + std::to_string(daily->rows) + "件・" + jp_comma(daily->sum) +
                                  "円）は集計から外しています。";
    if (imported_all->implausible > 0)
        report.imported_source_note += "金額が 1 件 " + jp_comma(kMaxAmount) + " 円を超える行が " +
                                       std::to_string(imported_all->implausible) +
                                       " 件あり、件数には数えますが金額には入れていません（打ち間違いか壊れた行です）。";
    report.as_of = unix_now_text();
    return report;
}

Result<ReconcileReport, AppError> utage_reconcile(const AppState& state, const std::vector<OriginMonth>& origin) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return reconcile(db.value(), origin);
}

}  // namespace quorvane::utage
