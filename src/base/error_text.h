// An error as the text a command answers: each error type's display text,
// nothing added or removed. A plain text (the updater's error) is answered as
// it is. The accounting link's MfError has its own beside its type
// (base/mf_error.h), the persona documents' PersonaError beside theirs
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
