// The name the advisor calls the user by, kept in the secret store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/result.h"

namespace quorvane::sanbo {

// Empty after trimming deletes it; more than 80 characters:
// "呼び名は80文字までにしてください". A store that cannot be written answers
// its own error.
Result<void, AppError> set_call_name(std::string_view name);
// The stored name, trimmed; no name when absent, empty or unreadable.
std::optional<std::string> call_name();

}  // namespace quorvane::sanbo
