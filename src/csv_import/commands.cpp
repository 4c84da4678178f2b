/*
 * Runs CSV imports from a file path or from bytes in memory, and hands out sample files. The
 * public import functions differ only in the importer they pass on; from_path or from_bytes
 * decodes the input and derives the source label, then run_on opens the database and calls that
 * importer. Input is decoded before the database is opened, so a file that cannot be read fails
 * without touching it. Errors come back as results at each step.
 */
#include "csv_import/commands.h"

#include <string_view>

#include "csv_import/importers.h"
#include "csv_import/reader.h"

namespace quorvane::csv_import {

namespace {

using ImportFn = Result<ImportReport, AppError> (*)(Db&, std::string_view, const std::string&, bool,
                                                    const std::string&);

// The shared last step of both routes. `dry_run` is not acted on here but handed to the importer
// unchanged, so the database is opened for a dry run too. `decoded` belongs to the caller and
// stays alive until the importer returns, which matters because the importer takes the text as a
// view.
Result<ImportReport, AppError> run_on(const AppState& st, const Decoded& decoded, const std::string& source,
                                      bool dry_run, ImportFn import) {
    auto db = open_state_db(st);
    if (!db) return err(db.error());
    return import(*db, decoded.text, source, dry_run, decoded.encoding);
}

Result<ImportReport, AppError> from_path(const AppState& st, const std::string& path, const Source& source,
                                         bool dry_run, ImportFn import) {
    auto decoded = read_csv_file(path);
    // Wraps the reader's error in an AppError, the error type these functions share.
    if (!decoded) return err(AppError::plain(std::move(decoded).error()));
    return run_on(st, *decoded, derive_source(path, source), dry_run, import);
}

// Unlike from_path, this has no failure of its own before run_on: decoding here returns a plain
// value, not a result. `filename` serves only to derive the source; no file is opened.
Result<ImportReport, AppError> from_bytes(const AppState& st, const std::string& filename, const Bytes& bytes,
                                          const Source& source, bool dry_run, ImportFn import) {
    // The view carries an explicit length, so zero bytes in the input do not end it early.
    Decoded decoded = decode_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return run_on(st, decoded, derive_source(filename, source), dry_run, import);
}

// Amounts with thousands separators are quoted; unquoted, "3,800,000" would split into three
// fields.
constexpr std::string_view kSampleAtmark =
    "month,gross_profit,headcount\n"
    "2026-06,\"3,800,000\",2.5\n"
    "2026-07,\"4,200,000\",2.5\n"
    "2026-08,\"4,500,000\",2.5\n";

constexpr std::string_view kSampleProduct =
    "name,price,ppm_quadrant,layer\n"
    "BE-02,\"1,200,000\",star,back\n"
    "BE-01,\"600,000\",cash_cow,back\n"
    "MI-05,\"180,000\",problem_child,middle\n"
    "FE-01,4980,dog,front\n";

// Each line is split over two literals that the compiler joins, so the first half must end in its
// comma and only the second in a newline. The header and every row have twelve fields; a new
// column has to be added to all of them.
constexpr std::string_view kSampleCustomer =
    "name,name_kana,email,inflow_source,assignee,rhombix_position,layer,type,strength_slot,kuchiguse,"
    "first_paid_at,total_paid_amount\n"
    "山田 花子,ヤマダ ハナコ,hanako@example.com,紹介,高橋,右上,ベーシック,素直,実行力,やってみます,2026-04-01,"
    "\"1,200,000\"\n"
    "佐藤 一郎,サトウ イチロウ,ichiro@example.com,Facebook広告,高橋,右下,リーダー,エセ素直,共感力,わかりました,"
    "2026-05-15,600000\n"
    "鈴木 美咲,スズキ ミサキ,misaki@example.com,YouTube,高橋,左上,アンバサダー,頑固,発信力,自分でやります,"
    "2026-08-29,4980\n";

// Fits the other samples: the e-mail addresses occur in the customer sample, and the product names
// and amounts in the product sample, so change them together. The second row ends in a comma to
// keep its empty memo as a sixth field, and the last row shows a date with slashes and no zero
// padding.
constexpr std::string_view kSampleCustomerMonth =
    "name,email,transacted_at,amount_incl,product_name,memo\n"
    "山田 花子,hanako@example.com,2026-08-01,\"1,200,000\",BE-02,初回申込\n"
    "佐藤 一郎,ichiro@example.com,2026-08-15,\"600,000\",BE-01,\n"
    "鈴木 美咲,misaki@example.com,2026/8/29,4980,FE-01,追加購入\n";

}  // namespace

Result<ImportReport, AppError> csv_import_atmark(const AppState& st, const std::string& path, const Source& source,
                                                 bool dry_run) {
    return from_path(st, path, source, dry_run, import_atmark);
}

Result<ImportReport, AppError> csv_import_product(const AppState& st, const std::string& path, const Source& source,
                                                  bool dry_run) {
    return from_path(st, path, source, dry_run, import_product);
}

Result<ImportReport, AppError> csv_import_customer(const AppState& st, const std::string& path,
                                                   const Source& source, bool dry_run) {
    return from_path(st, path, source, dry_run, import_customer);
}

Result<ImportReport, AppError> csv_import_customer_month(const AppState& st, const std::string& path,
                                                         const Source& source, bool dry_run) {
    return from_path(st, path, source, dry_run, import_customer_month);
}

Result<ImportReport, AppError> csv_import_atmark_bytes(const AppState& st, const std::string& filename,
                                                       const Bytes& bytes, const Source& source, bool dry_run) {
    return from_bytes(st, filename, bytes, source, dry_run, import_atmark);
}

Result<ImportReport, AppError> csv_import_product_bytes(const AppState& st, const std::string& filename,
                                                        const Bytes& bytes, const Source& source, bool dry_run) {
    return from_bytes(st, filename, bytes, source, dry_run, import_product);
}

Result<ImportReport, AppError> csv_import_customer_bytes(const AppState& st, const std::string& filename,
                                                         const Bytes& bytes, const Source& source, bool dry_run) {
    return from_bytes(st, filename, bytes, source, dry_run, import_customer);
}

Result<ImportReport, AppError> csv_import_customer_month_bytes(const AppState& st, const std::string& filename,
                                                               const Bytes& bytes, const Source& source,
                                                               bool dry_run) {
    return from_bytes(st, filename, bytes, source, dry_run, import_customer_month);
}

// Takes no source from the caller: std::nullopt goes to derive_source, which leaves it the file
// name to work from. This import has neither a path variant nor a sample here.
Result<ImportReport, AppError> csv_import_utage_uriage_bytes(const AppState& st, const std::string& filename,
                                                             const Bytes& bytes, bool dry_run) {
    return from_bytes(st, filename, bytes, std::nullopt, dry_run, import_utage_uriage);
}

// The match is exact and case-sensitive, so "Product" or an empty kind ends in the error, which
// repeats the kind asked for. The caller gets its own copy of the sample.
Result<std::string, std::string> csv_sample_get(const std::string& kind) {
    if (kind == "atmark") return std::string(kSampleAtmark);
    if (kind == "product") return std::string(kSampleProduct);
    if (kind == "customer") return std::string(kSampleCustomer);
    if (kind == "customer_month") return std::string(kSampleCustomerMonth);
    return err("見本 CSV の種類が不明です: " + kind);
}

}  // namespace quorvane::csv_import
