#include "base/stored_figures.h"

#include "base/amounts.h"

namespace quorvane {

namespace {

// ?2 and ?3 are the bound's two ends. A text or an out-of-range number in
// the amount column lies outside them and counts as implausible.
std::string payment_figures_sql(std::string_view column) {
    const std::string c(column);
    return "SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + c + " BETWEEN ?2 AND ?3 THEN " + c + " END), 0), "
           "COUNT(CASE WHEN " + c + " IS NOT NULL AND NOT (" + c + " BETWEEN ?2 AND ?3) THEN 1 END), "
           "COUNT(CASE WHEN " + c + " IS NULL THEN 1 END) FROM import_payment WHERE source = ?1";
}

// What the owner reads, with the file the statement met.
AppError unreadable(const SqlError& e) {
    AppError out = AppError::plain(figures_unreadable_text(e.message, !e.damaged_file.empty()));
    out.damaged_file = e.damaged_file;
    return out;
}

}  // namespace

Result<PaymentFigures, AppError> payment_figures(Db& db, std::string_view source, PaymentAmount which) {
    auto row = query_row(db, payment_figures_sql(which == PaymentAmount::yen ? "amount_jpy" : "amount"), source,
                         -kMaxAmount, kMaxAmount);
    if (!row) return err(unreadable(row.error()));
    PaymentFigures out;
    if (!*row) return out;
    const Stmt& st = **row;
    out.rows = st.int64(0);
    out.sum = st.int64(1);
    out.implausible = st.int64(2);
    out.missing = st.int64(3);
    return out;
}

Result<int64_t, AppError> stored_count(Db& db, std::string_view sql) {
    auto n = query_one<int64_t>(db, sql);
    if (!n) return err(unreadable(n.error()));
    return n->value_or(0);
}

std::string figures_unreadable_text(std::string_view detail, bool damaged) {
    // Waiting mends no damaged file: the owner is told that, and the notice
    // of the damaged file says what to do.
    if (damaged)
        return "取り込んだデータの件数と合計を数えられませんでした。データベースのファイルが壊れています（" +
               std::string(detail) + "）";
    return "取り込んだデータの件数と合計を数えられませんでした。少し待ってから画面を開き直してください。"
           "続くときはデータベースが傷んでいるかもしれないので、コピーから戻してください（" +
           std::string(detail) + "）";
}

}  // namespace quorvane
