// Reads a log file line by line through an 8 KiB buffer, never more than
// one buffer past the last line handed out, so a reader that stops early
// leaves the rest of a large file unread.
#pragma once

#include <cstddef>
#include <string>

namespace quorvane::aidoku {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its "\n" (and a "\r" before it). False at the
    // end of the file or on a read error (then failed() is true).
    bool next(std::string& line);
    bool failed() const { return failed_; }

private:
    int fd_;
    char buf_[8192];
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false, failed_ = false;
};

// An open file descriptor, closed with the scope.
struct OpenFile {
    int fd = -1;
    explicit OpenFile(const char* path);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    explicit operator bool() const { return fd >= 0; }
};

}  // namespace quorvane::aidoku
