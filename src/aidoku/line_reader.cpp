#include "aidoku/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::aidoku {

OpenFile::OpenFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

bool LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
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
        any = true;
        const char* start = buf_.get() + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (!nl) {
            line.append(start, len_ - pos_);
            pos_ = len_;
            continue;
        }
        size_t take = static_cast<const char*>(nl) - start;
        line.append(start, take);
        pos_ += take + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace quorvane::aidoku
