// The owner's words for the system's reasons a file or a folder could not
// be read or written: what happened and what to do, then the system's own
// words in brackets, as the database's texts give them. Reasons the owner
// can do nothing particular about keep the system's words alone.
#pragma once

#include <string>
#include <system_error>

namespace quorvane {

// What happened and what to do for the system error `errnum`; nullptr when
// there is nothing to add to the system's words.
const char* os_error_sentence(int errnum);

// The sentence with the system's words in brackets after it
// ("ディスクがいっぱいで書き込めません。…（No space left on device）"), or the
// system's words alone. An error of another category than the system's (a
// refusal of the program's own, already in Japanese) is its message alone.
std::string os_error_text(const std::error_code& ec);

}  // namespace quorvane
