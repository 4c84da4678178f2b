/*
 * Cuts text by stepping over whole characters, their lengths taken from the lead bytes alone.
 */
#include "commands/truncate.h"

namespace quorvane {

std::string truncate(std::string_view text, size_t max_chars) {
    size_t i = 0;
    size_t count = 0;
    while (i < text.size() && count < max_chars) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++count;
    }
    // A cut-off last sequence can push `i` past the end, hence >=.
    if (i >= text.size()) return std::string(text);
    return std::string(text.substr(0, i)) + "…";
}

}  // namespace quorvane
