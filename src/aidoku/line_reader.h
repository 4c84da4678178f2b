// Reads a log file line by line through a 64 KiB buffer, never more than
// one buffer past the last line handed out, so a reader that stops early
// leaves the rest of a large file unread.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::aidoku {

// One line as the reader hands it out, with what was checked while its
// bytes were fresh in the cache: a line can be megabytes, and going over it
// again afterwards costs more than the reading.
struct Line {
    std::string_view text;    // without "\n" (and a "\r" before it); valid until the next call
    bool valid_utf8 = true;
    unsigned marks = 0;       // bit k set: the k-th mark occurs in the line (of those asked for)
};

class LineReader {
public:
    static constexpr size_t kBufferSize = 64 * 1024;
    static constexpr size_t kMaxMarks = 4;
    // Room after the buffer that the 32-byte pass may read past the last
    // byte read in (its bytes are never used): a block and the farthest
    // probe offset.
    static constexpr size_t kMaxProbeOffset = 31;
    static constexpr size_t kPadding = 32 + kMaxProbeOffset;

    // Two bytes of a mark that a piece is scanned for, at their offsets in
    // the mark (within its first kMaxProbeOffset + 1 bytes): the rarest ones
    // in log text, so that few places need a compare.
    struct Probe {
        std::string_view mark;
        size_t at_a = 0, at_b = 0;
    };

    // `spill` holds a line that runs over the end of the buffer; one string
    // shared by every file a thread reads keeps its room between files.
    // `marks` are the plain substrings a caller tests lines for (the first
    // kMaxMarks that are not empty).
    LineReader(int fd, std::string& spill, std::initializer_list<std::string_view> marks = {});
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; a line inside the buffer is handed out where it lies,
    // only a longer one is copied. `want` picks the marks to look for (bit k
    // for the k-th). False at the end of the file or on a read error (then
    // failed() is true).
    bool next(Line& line, unsigned want = ~0u);
    bool failed() const { return failed_; }

private:
    int fd_;
    std::unique_ptr<char[]> buf_;
    std::string& spill_;
    std::array<Probe, kMaxMarks> marks_{};
    size_t mark_count_ = 0;
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false, failed_ = false;
};

}  // namespace quorvane::aidoku
