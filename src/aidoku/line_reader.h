// Reads a log file line by line through a 64 KiB buffer, never more than
// one buffer past the last line handed out, so a reader that stops early
// leaves the rest of a large file unread. Whatever a file holds, the reader
// keeps at most kLineCap bytes of one line and reads at most kFileBound
// bytes of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
    // The caller's PassOver said the rest of the line changes nothing, or
    // the line is longer than LineReader::kLineCap: `text` is its head only
    // and `marks` those found so far; `valid_utf8` is still that of the
    // whole line.
    bool passed_over = false;
    // The line is longer than LineReader::kLineCap (then passed_over too).
    bool too_long = false;
};

// What a caller may say of a line longer than the buffer before all of it is
// read: that the rest of it cannot change what the caller makes of it. The
// reader then reads on to the line's end checking only its UTF-8 (no copy of
// the rest, no search for marks), showing the rest to `rest` as it goes; if
// that sees something that could change it after all, the reader reads the
// whole line again and hands it out as any other.
class PassOver {
public:
    virtual ~PassOver() = default;
    // The head of the line (its bytes read so far) and the marks found in
    // it: whether the rest can change nothing. Asked after each piece until
    // the head holds LineReader::kHeadBound bytes; a fresh question for
    // every line.
    virtual bool from_head(std::string_view head, unsigned marks) = 0;
    // The rest of that line, piece by piece, without its "\n": false once
    // what it holds could change what the caller makes of the line.
    virtual bool rest(std::string_view piece) = 0;
};

class LineReader {
public:
    static constexpr size_t kBufferSize = 64 * 1024;
    static constexpr size_t kMaxMarks = 4;
    // A PassOver is asked after each piece of a long line until its head
    // holds this much (the first fields of a log line, before the bulk of a
    // tool's output); the last head it sees is at most one buffer more.
    static constexpr size_t kHeadBound = 64 * 1024;
    // Room after the buffer that the 32-byte pass may read past the last
    // byte read in (its bytes are never used): a block and the farthest
    // probe offset.
    static constexpr size_t kMaxProbeOffset = 31;
    static constexpr size_t kPadding = 32 + kMaxProbeOffset;
    // The most of one line that is kept. The lines a reader uses (a prompt,
    // even with a pasted picture or a long pasted text, a title, a
    // session's metadata) stay far below it; a longer line is tool output,
    // a picture or damage (a crash can leave gigabytes of NUL bytes without
    // a line end), which no reader could use: it is passed over from its
    // head, and no JSON parse of megabytes is ever tried.
    static constexpr size_t kLineCap = 8 * 1024 * 1024;
    // The most of one file that is read. The lines a reader looks at (the
    // first 100 to 400) lie well within it in real logs, large tool results
    // included; without it, passing over one long line would still mean
    // reading every byte of it, and a file of gigabytes would cost seconds.
    // The line that reaches it is not handed out, and reading ends there.
    static constexpr uint64_t kFileBound = 64ull * 1024 * 1024;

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
    // for the k-th). `pass_over` is asked about a long line as kHeadBound
    // says. False at the end of the file or on a read error (then failed()
    // is true).
    bool next(Line& line, unsigned want = ~0u, PassOver* pass_over = nullptr);
    bool failed() const { return failed_; }
    // Reading ended at kFileBound, before the end of the file.
    bool cut_at_bound() const { return bounded_; }

private:
    // Bytes in the buffer past pos_: false at the end of the file or on a
    // read error (then failed_ is set).
    bool refill();
    // Reads on to the end of the line whose head is in the spill, checking
    // its UTF-8 from `valid_to` on; hands out the head, or the whole line
    // read again when `watch` finds that the rest matters and the line is
    // within kLineCap. No watch: a line past the cap, passed over whatever
    // the rest holds.
    bool pass_over_rest(Line& line, size_t valid_to, unsigned found, unsigned asked, PassOver* watch);
    // Room in the spill for `size` bytes (at most kLineCap), grown without
    // ever taking more than kLineCap.
    void spill_room(size_t size);

    int fd_;
    std::unique_ptr<char[]> buf_;
    std::string& spill_;
    std::array<Probe, kMaxMarks> marks_{};
    size_t mark_count_ = 0;
    size_t pos_ = 0, len_ = 0;
    uint64_t buf_at_ = 0;     // the file offset of the buffer's first byte
    uint64_t read_to_ = 0;    // the file offset after the last byte read
    uint64_t line_at_ = 0;    // the file offset of the line being read
    bool eof_ = false, failed_ = false, bounded_ = false;
};

}  // namespace quorvane::aidoku
