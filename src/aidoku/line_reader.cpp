#include "aidoku/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/text.h"

namespace quorvane::aidoku {

namespace {

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The checks on one line, fed its bytes as they arrive: `all` is the line
// so far and `from` where the new bytes start in it.
struct LineCheck {
    const std::array<std::string_view, LineReader::kMaxMarks>& marks;
    size_t mark_count;
    unsigned want;
    size_t valid_to = 0;  // the bytes before this are well-formed, and a sequence starts here
    bool bad = false;
    unsigned found = 0;

    void feed(std::string_view all, size_t from, bool last) {
        if (!bad) {
            valid_to += utf8_valid_up_to(all.substr(valid_to));
            // Up to three bytes may be a sequence the next bytes complete.
            const size_t left = all.size() - valid_to;
            if (last ? left != 0 : left > 3) bad = true;
        }
        for (size_t k = 0; k < mark_count; ++k) {
            const unsigned bit = 1u << k;
            if (!(want & bit) || (found & bit)) continue;
            const std::string_view m = marks[k];
            const size_t start = from >= m.size() ? from - (m.size() - 1) : 0;
            if (all.find(m, start) != std::string_view::npos) found |= bit;
        }
    }
};

}  // namespace

LineReader::LineReader(int fd, std::string& spill, std::initializer_list<std::string_view> marks)
    : fd_(fd), buf_(new char[kBufferSize]), spill_(spill) {
    for (std::string_view m : marks)
        if (mark_count_ < kMaxMarks && !m.empty()) marks_[mark_count_++] = m;
}

bool LineReader::next(Line& line, unsigned want) {
    LineCheck check{marks_, mark_count_, want};
    auto hand_out = [&](std::string_view text) {
        line.text = without_cr(text);
        line.valid_utf8 = !check.bad;
        line.marks = check.found;
        return true;
    };
    bool spilled = false;
    while (true) {
        if (pos_ == len_) {
            if (eof_ || failed_) break;
            ssize_t n = ::read(fd_, buf_.get(), kBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed_ = true;
                return false;
            }
            if (n == 0) {
                eof_ = true;
                break;
            }
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        const char* start = buf_.get() + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        const size_t take = nl ? static_cast<const char*>(nl) - start : len_ - pos_;
        if (nl && !spilled) {
            pos_ += take + 1;
            check.feed({start, take}, 0, true);
            return hand_out({start, take});
        }
        if (!spilled) spill_.clear();
        spilled = true;
        const size_t from = spill_.size();
        spill_.append(start, take);
        pos_ += nl ? take + 1 : take;
        check.feed(spill_, from, nl != nullptr);
        if (nl) return hand_out(spill_);
    }
    // The end of the file: a last line without "\n", if any bytes are left.
    if (!spilled) return false;
    check.feed(spill_, spill_.size(), true);
    return hand_out(spill_);
}

}  // namespace quorvane::aidoku
