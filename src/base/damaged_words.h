// The words a damaged database file is met with, at the head of its
// SqlError's message (base/sqlite.cpp). They speak of the owner's database;
// a caller whose damaged file is another (a sample to copy from) puts its
// own in their place.
#pragma once

#include <string_view>

namespace quorvane {

std::string_view damaged_db_sentence();

}  // namespace quorvane
