#include "csv_import/report.h"

#include <sqlite3.h>

#include "commands/db.h"
#include "commands/helpers.h"

namespace quorvane::csv_import {

ImportReport::ImportReport(std::string table_, std::string source_, bool dry_run_, std::string encoding_)
    : table(std::move(table_)), dry_run(dry_run_), encoding(std::move(encoding_)), source(std::move(source_)) {}

void to_json(nlohmann::ordered_json& j, const RowError& e) {
    j = nlohmann::ordered_json::object();
    j["line"] = e.line;
    j["reason"] = e.reason;
    j["raw"] = e.raw;
}

void to_json(nlohmann::ordered_json& j, const ImportReport& r) {
    j = nlohmann::ordered_json::object();
    j["table"] = r.table;
    j["dry_run"] = r.dry_run;
    j["encoding"] = r.encoding;
    j["source"] = r.source;
    j["total_rows"] = r.total_rows;
    j["inserted"] = r.inserted;
    j["skipped_existing"] = r.skipped_existing;
    j["skipped_error"] = r.skipped_error;
    j["errors"] = r.errors;
    auto preview = nlohmann::ordered_json::array();
    // Built as sorted maps; the conversion keeps their keys in that order.
    for (const auto& p : r.preview) preview.push_back(nlohmann::ordered_json(p));
    j["preview"] = std::move(preview);
}

Result<Db, std::string> open_state_db(const std::string& db_path) {
    auto db = open_db(db_path);
    if (!db) return err("DB オープン失敗: " + err_to_string(db.error()));
    if (auto r = db->exec(schema_text("add_csv_import_unique_indexes")); !r) return err(err_to_string(r.error()));
    return std::move(*db);
}

void RowContext::preview(nlohmann::json obj) const {
    if (report.preview.size() < kPreviewLimit) report.preview.push_back(std::move(obj));
}

Result<Stmt*, SqlError> CachedStmt::get(Db& db) {
    if (!stmt_) {
        auto st = db.prepare(sql_);
        if (!st) return err(st.error());
        stmt_ = std::move(*st);
    }
    (void)stmt_->reset();
    return &*stmt_;
}

Result<ImportReport, std::string> run_import(Db& db, std::string_view text, const std::string& source, bool dry_run,
                                             const std::string& encoding, const Importer& importer) {
    ImportReport report(importer.table, source, dry_run, encoding);
    std::vector<Record> records = parse_csv(text);
    if (records.empty()) return err(std::string("CSV が空です"));
    auto header = build_header_map(records[0], importer.required);
    if (!header) return err(header.error());
    if (importer.prepare) importer.prepare(*header);

    // A large file touches far more index pages than the default cache holds.
    (void)db.exec("PRAGMA cache_size = -65536");
    auto tx = Tx::begin(db);
    if (!tx) return err("トランザクション開始失敗: " + tx.error().message);
    for (size_t i = 1; i < records.size(); ++i) {
        RowContext ctx{db, dry_run, report, static_cast<uint64_t>(i + 1)};
        ++report.total_rows;
        RowOutcome out = importer.row(ctx, records[i]);
        switch (out.kind) {
            case RowOutcome::Kind::Inserted:
                ++report.inserted;
                break;
            case RowOutcome::Kind::Existing:
                ++report.skipped_existing;
                break;
            case RowOutcome::Kind::Error:
                ++report.skipped_error;
                report.errors.push_back({ctx.line, std::move(out.reason), trunc(join_fields(records[i]))});
                break;
        }
        // Some failures (a trigger's ROLLBACK, a full disk) end the
        // transaction itself. Going on would write the remaining rows one by
        // one outside it, so the run stops and nothing of it stays.
        if (sqlite3_get_autocommit(db.handle()))
            return err("コミット失敗: " + std::string(sqlite3_errmsg(db.handle())));
    }
    if (auto r = tx->commit(); !r) return err("コミット失敗: " + r.error().message);
    return report;
}

}  // namespace quorvane::csv_import
