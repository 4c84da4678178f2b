/*
 * The argument's type picks the overload: display() for structured errors, a plain string moved
 * through.
 */
#include "base/error_text.h"

#include <utility>

namespace quorvane {

std::string err_to_string(StoreError e) { return e.display(); }
std::string err_to_string(SqlError e) { return e.display(); }
std::string err_to_string(std::string e) { return e; }

}  // namespace quorvane
