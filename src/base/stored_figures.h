// Counts and sums of stored rows, as the status cards and the advisor's
// source list show them.
//
// Versions before the plausible-amount bound stored any 64-bit amount, so a
// database may hold payments whose sum no 64-bit total can carry. Such rows
// are counted, but their amounts stay out of the sum: they are no money, and
// with every summed amount inside the bound the total cannot overflow.
//
// A statement that fails is answered as an error, never as zeros: a card
// that shows "0 件" for a database it could not read tells the owner that
// the data is gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace quorvane {

// The twin rule, as a condition on the payment row `p`: a UTAGE sale that a
// card charge also records (the same day, the same original amount, the same
// e-mail in any letter case) counts once, as the charge. The original
// amount still pairs them after the charge was refunded in part or in full
// (its row then holds what is left, 0 at the least). Served by
// ix_import_payment_twin.
inline constexpr const char* kNotACardChargesTwin =
    "NOT ( p.source LIKE 'utage%' AND EXISTS ( SELECT 1 FROM import_payment q "
    "WHERE q.source LIKE 'stripe%' AND q.txn_date = p.txn_date AND q.amount_original = p.amount_original "
    "AND q.customer_ref IS NOT NULL AND q.customer_ref = p.customer_ref COLLATE NOCASE ) )";

struct PaymentFigures {
    int64_t rows = 0;
    int64_t sum = 0;          // of the amounts inside the bound
    int64_t implausible = 0;  // rows whose amount lies beyond the bound
    int64_t missing = 0;      // rows without the amount (NULL)
};

// Which amount of a payment row is counted: the stored one, in the row's
// own currency, or its yen amount (NULL while not converted).
enum class PaymentAmount { stored, yen };

// The figures of the rows of `source` in import_payment. A statement that
// fails answers figures_unreadable_text's words, with the damaged database
// file it met.
Result<PaymentFigures, AppError> payment_figures(Db& db, std::string_view source,
                                                 PaymentAmount which = PaymentAmount::stored);

// The first column of the first row of a counting statement; its failure as
// payment_figures's.
Result<int64_t, AppError> stored_count(Db& db, std::string_view sql);

// What the owner reads when stored figures cannot be counted: what happened
// and what to do, the database's own words after it. For a damaged file
// (`damaged`) it only says so: waiting mends nothing there.
std::string figures_unreadable_text(std::string_view detail, bool damaged = false);

}  // namespace quorvane
