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

// Steps to the first row; false when the statement answers none.
Result<bool, std::string> first_row(Stmt& st) {
    auto row = st.step();
    if (!row) return err(figures_unreadable_text(row.error().message));
    return *row;
}

}  // namespace

Result<PaymentFigures, std::string> read_payment_figures(Db& db, std::string_view source, PaymentAmount which) {
    auto st = db.prepare(payment_figures_sql(which == PaymentAmount::yen ? "amount_jpy" : "amount"));
    if (!st) return err(figures_unreadable_text(st.error().message));
    st->bind(1, source).bind(2, -kMaxAmount).bind(3, kMaxAmount);
    auto row = first_row(*st);
    if (!row) return err(std::move(row).error());
    PaymentFigures out;
    if (!*row) return out;
    out.rows = st->int64(0);
    out.sum = st->int64(1);
    out.implausible = st->int64(2);
    out.missing = st->int64(3);
    return out;
}

Result<int64_t, std::string> read_stored_count(Db& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return err(figures_unreadable_text(st.error().message));
    auto row = first_row(*st);
    if (!row) return err(std::move(row).error());
    return *row ? st->int64(0) : 0;
}

std::string figures_unreadable_text(std::string_view detail) {
    return "取り込んだデータの件数と合計を数えられませんでした。少し待ってから画面を開き直してください。"
           "続くときはデータベースが傷んでいるかもしれないので、コピーから戻してください（" +
           std::string(detail) + "）";
}

}  // namespace quorvane
