// An error as the text a command answers: each error type's display text,
// nothing added or removed; the command boundary renders every error through
// the err_to_string of its type. A plain text (the updater's error) is
// answered as it is. The other types have theirs beside them: the general
// AppError (base/app_error.h), the accounting link's MfError
// (mf/mf_error.h), the persona documents' PersonaError
// (persona/persona_error.h).
#pragma once

#include <string>

#include "base/sqlite.h"
#include "base/store_error.h"

namespace quorvane {

std::string err_to_string(StoreError e);
std::string err_to_string(SqlError e);
std::string err_to_string(std::string e);

}  // namespace quorvane
