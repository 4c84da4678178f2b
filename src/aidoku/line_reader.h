// Reads a log file line by line through a 64 KiB buffer, never more than
// one buffer past the last line handed out, so a reader that stops early
// leaves the rest of a large file unread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quorvane::aidoku {

class LineReader {
public:
    static constexpr size_t kBufferSize = 64 * 1024;

    explicit LineReader(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its "\n" (and a "\r" before it). False at the
    // end of the file or on a read error (then failed() is true).
    bool next(std::string& line);
    bool failed() const { return failed_; }

private:
    int fd_;
    std::unique_ptr<char[]> buf_;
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
