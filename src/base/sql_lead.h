// SQLite's text after words of the program's own that say what was being
// done ("コミット失敗: …", "strac: …"), answered as it stands, with the
// damaged database file it met, so that a lead in front of the text does not
// cost the answer its notice of the file.
#pragma once

#include <string_view>

#include "base/app_error.h"
#include "base/sqlite.h"

namespace quorvane {

inline AppError sql_text_after(std::string_view lead, const SqlError& e) {
    AppError out = AppError::sql_text(e);
    out.text.insert(0, lead);
    return out;
}

}  // namespace quorvane
