// The key under which two customer names are one name.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace quorvane {

// The name without any Unicode white space (山田太郎 and 山田　太郎 are
// one). The same-name merge candidates group by it, and a purchase line
// without an e-mail finds its customer by it.
inline std::string customer_name_key(std::string_view name) { return remove_unicode_spaces(name); }

}  // namespace quorvane
