// The five CSV formats. Each importer takes an open connection, the decoded
// text, the run's source label, the dry-run flag and the encoding label, and
// answers the run's report or the error that ended the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"
#include "csv_import/report.h"

namespace quorvane::csv_import {

// Monthly "@" figures into `atmark`: month, gross_profit, headcount.
Result<ImportReport, AppError> import_atmark(Db& db, std::string_view text, const std::string& source,
                                             bool dry_run, const std::string& encoding);
// Products into `product`, one per name.
Result<ImportReport, AppError> import_product(Db& db, std::string_view text, const std::string& source,
                                              bool dry_run, const std::string& encoding);
// Customers into `customer`, one per name and e-mail, with the lifetime
// total carried into `customer_month` as one purchase on the first day.
Result<ImportReport, AppError> import_customer(Db& db, std::string_view text, const std::string& source,
                                               bool dry_run, const std::string& encoding);
// Purchases of known customers and products into `customer_month`.
Result<ImportReport, AppError> import_customer_month(Db& db, std::string_view text, const std::string& source,
                                                     bool dry_run, const std::string& encoding);
// The UTAGE sales list: successful live payments into `import_payment`
// under the source 'utage_kessai'.
Result<ImportReport, AppError> import_utage_uriage(Db& db, std::string_view text, const std::string& source,
                                                   bool dry_run, const std::string& encoding);

// "utage_csv_" and the first 8 bytes, in hex, of the SHA-256 of
// "{sale date and time}|{amount}|{e-mail in ASCII lower case}|{product}".
std::string utage_txn_id(std::string_view sold_at, int64_t amount, std::string_view email, std::string_view product);

}  // namespace quorvane::csv_import
