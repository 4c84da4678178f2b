/*
 * Runs one CSV import and turns its outcome into the JSON answer. run_import pulls records from a
 * CsvReader, hands each to the importer's row rule through a RowContext, and tallies the returned
 * outcomes in one ImportReport. The context holds a reference to that report, so a rule adds
 * previews to the same object the loop is counting in. The whole loop sits in one transaction, and
 * a report is returned only after its commit, or its rollback for a dry run, has succeeded.
 */
#include "csv_import/report.h"

#include <sqlite3.h>

#include "base/amounts.h"
#include "base/db.h"
#include "base/format.h"
#include "base/app_error.h"
#include "base/text.h"
#include "base/tx_failure.h"

namespace quorvane::csv_import {

ImportReport::ImportReport(std::string table_, std::string source_, bool dry_run_, std::string encoding_)
    : table(std::move(table_)), dry_run(dry_run_), encoding(std::move(encoding_)), source(std::move(source_)) {}

void to_json(nlohmann::ordered_json& j, const RowError& e) {
    j = nlohmann::ordered_json::object();
    j["line"] = e.line;
    j["reason"] = e.reason;
    j["raw"] = e.raw;
}

// The library finds these overloads by argument type, so assigning r.errors below converts each
// element through the RowError one. ordered_json keeps insertion order, which makes the order of
// the assignments the order of the keys in the answer.
void to_json(nlohmann::ordered_json& j, const ImportReport& r) {
    j = nlohmann::ordered_json::object();
    j["table"] = r.table;
    j["dry_run"] = r.dry_run;
    j["encoding"] = r.encoding;
    j["source"] = r.source;
    j["total_rows"] = r.total_rows;
    j["inserted"] = r.inserted;
    j["updated"] = r.updated;
    j["skipped_existing"] = r.skipped_existing;
    j["skipped_error"] = r.skipped_error;
    j["errors"] = r.errors;
    auto preview = nlohmann::ordered_json::array();
    // Built as sorted maps; the conversion keeps their keys in that order.
    for (const auto& p : r.preview) preview.push_back(nlohmann::ordered_json(p));
    j["preview"] = std::move(preview);
    j["warnings"] = r.warnings;
}

Result<Db, AppError> open_state_db(const AppState& state) {
    auto db = open_app_db(state);
    if (!db) {
        AppError e = AppError::plain("DB オープン失敗: " + db.error().display());
        // The message was copied out by display() above, before the error is moved from here.
        e.damaged_file = std::move(db).error().damaged_file;
        return err(std::move(e));
    }
    if (auto r = db->exec(schema_text("add_csv_import_unique_indexes")); !r) return err(AppError::sql_text(r.error()));
    return std::move(*db);
}

void RowContext::preview(nlohmann::json obj) const {
    if (report.preview.size() >= kPreviewLimit) return;
    // Only strings directly inside obj are cut; one nested in an inner array or object keeps its
    // full length.
    for (auto& value : obj) {
        if (value.is_string()) value = trunc(value.get_ref<const std::string&>());
    }
    report.preview.push_back(std::move(obj));
}

std::optional<std::string> implausible_amount(std::string_view subject, int64_t amount) {
    if (amount_plausible(amount)) return std::nullopt;
    return std::string(subject) + "が大きすぎます（" + jp_comma(amount) + "・扱えるのは ±" +
           jp_comma(kMaxAmount) + " 円まで）。桁の誤りがないか確かめてください";
}

// The pointer refers to the statement held in this object, so it must not outlive it. The first
// successful call ties the statement to that db, and later calls reuse it whatever db they pass. A
// failed prepare stores nothing, so the next call tries again.
Result<Stmt*, SqlError> CachedStmt::get(Db& db) {
    if (!stmt_) {
        auto st = db.prepare(sql_);
        if (!st) return err(st.error());
        stmt_ = std::move(*st);
    }
    (void)stmt_->reset();
    return &*stmt_;
}

namespace {

// Why a record the reader read past its bounds fails, or none.
std::optional<std::string> beyond_bounds(const RecordNotes& notes, const Record& header) {
    if (notes.long_cell) {
        size_t col = *notes.long_cell;
        std::string where = std::to_string(col + 1) + " 列目";
        // Data rows can be wider than the header; such a cell is named by its number alone.
        if (col < header.size()) {
            std::string_view name = trim_unicode(header[col]);
            if (!name.empty()) where += "（" + trunc(name) + "）";
        }
        return where + "のセルが長すぎます（" + jp_comma(static_cast<int64_t>(notes.long_cell_bytes)) +
               " バイト・扱えるのは " + jp_comma(static_cast<int64_t>(kMaxCellBytes)) +
               " バイトまで）。引用符の閉じ忘れがないか確かめてください";
    }
    // The count has to come from the notes: a record of 1,001 fields arrives with only 1,000 kept,
    // so its size would look acceptable.
    if (notes.fields > kMaxFields)
        return "列が多すぎます（" + jp_comma(static_cast<int64_t>(notes.fields)) + " 列・扱えるのは " +
               jp_comma(static_cast<int64_t>(kMaxFields)) + " 列まで）";
    return std::nullopt;
}

std::string open_quote_warning(const CsvReader::OpenQuote& q) {
    std::string text = "L" + std::to_string(q.record) + " で開いた引用符（\"）が閉じないまま、ファイルが終わりました";
    if (q.lines_after > 0)
        text += "（その後ろの " + jp_comma(static_cast<int64_t>(q.lines_after)) + " 行が L" +
                std::to_string(q.record) + " の 1 件に入っています）";
    return text + "。引用符の閉じ忘れを直して、もう一度取り込んでください。";
}

}  // namespace

Result<ImportReport, AppError> run_import(Db& db, std::string_view text, const std::string& source, bool dry_run,
                                          const std::string& encoding, const Importer& importer) {
    ImportReport report(importer.table, source, dry_run, encoding);
    CsvReader reader(text);
    Record header_record;
    // The reader drops blank lines, so the header is the first record that is not blank, and a
    // text of blank lines alone ends here too.
    if (!reader.next(header_record)) return err(AppError::plain("CSV が空です"));
    auto header = build_header_map(header_record, importer.required);
    if (!header) return err(AppError::plain(std::move(header).error()));
    if (importer.prepare) importer.prepare(*header);

    // A large file touches far more index pages than the default cache holds.
    (void)db.exec("PRAGMA cache_size = -65536");
    auto tx = Tx::begin(db);
    if (!tx) return err(sql_text_after("トランザクション開始失敗: ", tx.error()));
    Record record;
    while (reader.next(record)) {
        // The reader has already counted the header, so the first data row gets 2. Blank lines are
        // not counted: a header, a blank line and a row still give that row 2, not 3.
        RowContext ctx{db, dry_run, report, reader.records()};
        ++report.total_rows;
        std::optional<std::string> beyond = beyond_bounds(reader.notes(), header_record);
        RowOutcome out = beyond ? RowOutcome::error(std::move(*beyond)) : importer.row(ctx, record);
        switch (out.kind) {
            case RowOutcome::Kind::Inserted:
                ++report.inserted;
                break;
            case RowOutcome::Kind::Updated:
                ++report.updated;
                break;
            case RowOutcome::Kind::Existing:
                ++report.skipped_existing;
                break;
            case RowOutcome::Kind::Error:
                ++report.skipped_error;
                // The counter above goes on past the cap: with 101 failed rows, skipped_error is
                // 101 and the list holds 100.
                if (report.errors.size() < kMaxReportedErrors)
                    report.errors.push_back({ctx.line, std::move(out.reason), trunc(join_fields(record))});
                break;
        }
        // Some failures (a trigger's ROLLBACK, a full disk) end the
        // transaction itself. Going on would write the remaining rows one by
        // one outside it, so the run stops and nothing of it stays; the guard
        // lets the ended transaction go before the failure is answered.
        if (!db.in_transaction()) {
            return rolled_back(*tx, "csv_import: the import",
                               commit_failed(sqlite3_errmsg(db.handle()), CommitColon::Ascii));
        }
    }
    // The reader knows of an open quote only once it has reached the end of the text, so this has
    // to follow the loop.
    if (const auto& open = reader.open_quote()) report.warnings.push_back(open_quote_warning(*open));
    // A dry run keeps nothing, whatever its rows wrote to count their outcome.
    if (dry_run) {
        if (auto r = tx->rollback(); !r) return err(sql_text_after("下見の取り消し失敗: ", r.error()));
        return report;
    }
    if (auto r = tx->commit(); !r) return err(commit_failed(r.error(), CommitColon::Ascii));
    return report;
}

}  // namespace quorvane::csv_import
