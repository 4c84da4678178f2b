/*
 * Keeps one optional name in the secret store, trimming it on both write and read and caching
 * nothing between calls.
 */
#include "sanbo/call_name.h"

#include "base/secret_store.h"
#include "base/text.h"

namespace quorvane::sanbo {

Result<void, AppError> set_call_name(std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) {
        // A failed deletion is not the user's concern: the name is gone or unreadable.
        (void)delete_secret(kSecretCallName);
        return {};
    }
    // Measured after trimming, so 80 characters with spaces around them still pass.
    if (char_count(trimmed) > 80) return err(AppError::plain("呼び名は80文字までにしてください"));
    if (auto r = store_secret(kSecretCallName, trimmed); !r) return err(AppError(std::move(r).error()));
    return {};
}

std::optional<std::string> call_name() {
    auto value = read_secret(kSecretCallName);
    if (!value || !value->has_value()) return std::nullopt;
    std::string_view trimmed = trim_unicode(**value);
    if (trimmed.empty()) return std::nullopt;
    // Copied out because `trimmed` only views `value`, which dies on return.
    return std::string(trimmed);
}

}  // namespace quorvane::sanbo
