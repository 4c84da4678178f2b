// The accounting commands that reach the service on demand: the report
// sync ("今すぐ取得"), the linked office's information and its chart of
// accounts. The latter two touch no database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mf/mf_error.h"
#include "base/result.h"
#include "mf/office.h"

namespace quorvane::mf {

// The office of GET /api/v3/offices. Errors: the token's, the 401 rule's,
// the reconnect text for a 403 that wants a newer permission, Other
// "office HTTP {status}: {body cut at 200}", Other
// "事業者の情報を読み取れませんでした".
Result<OfficeInfo, MfError> office_info();

// The accounts of GET /api/v3/accounts, in the service's order.
Result<std::vector<Account>, MfError> account_list();

// The account list of an accounts answer: the array under `data`, else under
// `accounts`, else the answer itself. Elements without a non-empty text name
// are left out, sub-accounts likewise.
Result<std::vector<Account>, MfError> parse_accounts(std::string_view body);

// mf_fetch_now: {"last_error", "last_http", "rows_written"}, or the error.
Result<nlohmann::json, MfError> mf_fetch_now(const AppState& state);

// mf_office_info and mf_accounts: the record, or the error.
Result<OfficeInfo, MfError> mf_office_info();
Result<std::vector<Account>, MfError> mf_accounts();

}  // namespace quorvane::mf
