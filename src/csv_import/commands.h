// The CSV intake commands: a file named by path or sent as bytes, imported
// in one of five formats, and the sample files of the CSV card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/result.h"
#include "csv_import/report.h"

namespace quorvane::csv_import {

using Bytes = std::vector<uint8_t>;
using Source = std::optional<std::string>;

// A file the caller names: read from the path (which must be a regular
// file), labelled with the source or the file name.
Result<ImportReport, AppError> csv_import_atmark(const AppState& st, const std::string& path, const Source& source,
                                                 bool dry_run);
Result<ImportReport, AppError> csv_import_product(const AppState& st, const std::string& path, const Source& source,
                                                  bool dry_run);
Result<ImportReport, AppError> csv_import_customer(const AppState& st, const std::string& path,
                                                   const Source& source, bool dry_run);
Result<ImportReport, AppError> csv_import_customer_month(const AppState& st, const std::string& path,
                                                         const Source& source, bool dry_run);

// A file the page sends: its bytes, and its name for the source label only.
Result<ImportReport, AppError> csv_import_atmark_bytes(const AppState& st, const std::string& filename,
                                                       const Bytes& bytes, const Source& source, bool dry_run);
Result<ImportReport, AppError> csv_import_product_bytes(const AppState& st, const std::string& filename,
                                                        const Bytes& bytes, const Source& source, bool dry_run);
Result<ImportReport, AppError> csv_import_customer_bytes(const AppState& st, const std::string& filename,
                                                         const Bytes& bytes, const Source& source, bool dry_run);
Result<ImportReport, AppError> csv_import_customer_month_bytes(const AppState& st, const std::string& filename,
                                                               const Bytes& bytes, const Source& source,
                                                               bool dry_run);
// The UTAGE sales list; its report's source is always made from the name.
Result<ImportReport, AppError> csv_import_utage_uriage_bytes(const AppState& st, const std::string& filename,
                                                             const Bytes& bytes, bool dry_run);

// The sample CSV of "atmark", "product", "customer" or "customer_month".
// Error: "見本 CSV の種類が不明です: {}".
Result<std::string, std::string> csv_sample_get(const std::string& kind);

}  // namespace quorvane::csv_import
