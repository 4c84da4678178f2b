#include "aidoku/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/text.h"

namespace quorvane::aidoku {

namespace {

using Probe = LineReader::Probe;

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// How common a byte is in these logs (JSON keys and punctuation, English
// text, code, escapes); only used to choose the bytes a mark is probed by.
int commonness(unsigned char c) {
    if (c == '"') return 10;
    if (c == ' ' || c == 'e' || c == 't' || c == 'a' || c == 'o' || c == 'i' || c == 'n' || c == 's' || c == 'r')
        return 8;
    if (c == ':' || c == ',' || c == '\\' || c == '{' || c == '}') return 7;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 5;
    return 2;
}

// The two rarest bytes among the mark's first kMaxProbeOffset + 1 (the
// first of equals); a one-byte mark is probed by its byte twice.
Probe probe_for(std::string_view m) {
    const size_t span = std::min(m.size(), LineReader::kMaxProbeOffset + 1);
    auto rank = [&](size_t i) { return commonness(static_cast<unsigned char>(m[i])); };
    size_t a = 0;
    for (size_t i = 1; i < span; ++i)
        if (rank(i) < rank(a)) a = i;
    size_t b = a;
    for (size_t i = 0; i < span; ++i)
        if (i != a && (b == a || rank(i) < rank(b))) b = i;
    return Probe{m, a, b};
}

// What one pass over a piece of a line finds: where the line ends in it (at
// its first "\n", or the piece's end), and which of the marks asked for lie
// wholly in the piece before that end.
struct Scan {
    size_t take = 0;
    bool newline = false;
    unsigned found = 0;
};

// Marks that hold a "\n" can never lie in a line and are never asked for.
Scan scan_plain(const char* p, size_t n, const Probe* probes, size_t count, unsigned want) {
    Scan sc;
    const void* nl = std::memchr(p, '\n', n);
    sc.newline = nl != nullptr;
    sc.take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : n;
    for (size_t k = 0; k < count; ++k) {
        if (!(want & (1u << k))) continue;
        const std::string_view m = probes[k].mark;
        if (m.size() <= sc.take && memmem(p, sc.take, m.data(), m.size())) sc.found |= 1u << k;
    }
    return sc;
}

#if defined(__x86_64__)

// The same in one pass of 64 bytes at a time with AVX2: the line feeds of a
// stretch, and for each mark still looked for the places where both of its
// probe bytes stand at their offsets, each such place then compared whole;
// the last stretch shorter than 64 bytes goes to the plain search. A probe
// may read up to kPadding bytes past the piece (the buffer has that room);
// a mark is only taken when it lies wholly in the piece.
__attribute__((target("avx2"))) inline __m256i load_32(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline uint64_t bits_64(__m256i lo, __m256i hi) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

__attribute__((target("avx2"))) Scan scan_avx2(const char* p, size_t n, const Probe* probes, size_t count,
                                               unsigned want) {
    const __m256i line_feed = _mm256_set1_epi8('\n');
    __m256i byte_a[LineReader::kMaxMarks], byte_b[LineReader::kMaxMarks];
    for (size_t k = 0; k < count; ++k) {
        byte_a[k] = _mm256_set1_epi8(probes[k].mark[probes[k].at_a]);
        byte_b[k] = _mm256_set1_epi8(probes[k].mark[probes[k].at_b]);
    }
    Scan sc;
    unsigned open = want & ((1u << count) - 1);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const char* q = p + i;
        const __m256i feed_lo = _mm256_cmpeq_epi8(load_32(q), line_feed);
        const __m256i feed_hi = _mm256_cmpeq_epi8(load_32(q + 32), line_feed);
        const bool any_feed = !_mm256_testz_si256(_mm256_or_si256(feed_lo, feed_hi), _mm256_or_si256(feed_lo, feed_hi));
        const uint64_t feeds = any_feed ? bits_64(feed_lo, feed_hi) : 0;
        for (unsigned rest = open; rest;) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(rest));
            rest &= rest - 1;
            const Probe& pr = probes[k];
            const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(load_32(q + pr.at_a), byte_a[k]),
                                                _mm256_cmpeq_epi8(load_32(q + pr.at_b), byte_b[k]));
            const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(load_32(q + 32 + pr.at_a), byte_a[k]),
                                                _mm256_cmpeq_epi8(load_32(q + 32 + pr.at_b), byte_b[k]));
            if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) continue;
            // Only the places of this stretch that lie in the line.
            uint64_t at = bits_64(lo, hi) & (feeds ? (feeds & -feeds) - 1 : ~uint64_t{0});
            for (; at; at &= at - 1) {
                const size_t from = i + static_cast<size_t>(__builtin_ctzll(at));
                const std::string_view m = pr.mark;
                // Within the piece, and (no "\n" in a mark) then within the line.
                if (from + m.size() <= n && std::memcmp(p + from, m.data(), m.size()) == 0) {
                    sc.found |= 1u << k;
                    open &= ~(1u << k);
                    break;
                }
            }
        }
        if (feeds) {
            sc.take = i + static_cast<size_t>(__builtin_ctzll(feeds));
            sc.newline = true;
            return sc;
        }
    }
    // The rest: marks that start in it lie wholly in it or not in the piece.
    Scan tail = scan_plain(p + i, n - i, probes, count, open);
    tail.take += i;
    tail.found |= sc.found;
    return tail;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

Scan scan_piece(const char* p, size_t n, const Probe* probes, size_t count, unsigned want) {
#if defined(__x86_64__)
    if (have_avx2()) return scan_avx2(p, n, probes, count, want);
#endif
    return scan_plain(p, n, probes, count, want);
}

// The UTF-8 check of one line, fed its bytes as they arrive: `all` is the
// line so far.
struct Utf8Check {
    size_t valid_to = 0;  // the bytes before this are well-formed, and a sequence starts here
    bool bad = false;

    void feed(std::string_view all, bool last) {
        if (bad) return;
        valid_to += utf8_valid_up_to(all.substr(valid_to));
        // Up to three bytes may be a sequence the next bytes complete.
        const size_t left = all.size() - valid_to;
        if (last ? left != 0 : left > 3) bad = true;
    }
};

// The same check on a line whose bytes are not kept: a piece at a time, with
// the bytes of a sequence that the last piece ended inside carried over.
struct Utf8Stream {
    char carry[4] = {};
    size_t carried = 0;
    bool bad = false;

    void feed(const char* p, size_t n, bool last) {
        if (bad) return;
        size_t from = 0;
        if (carried) {
            // The carried sequence completed with the first bytes of the piece.
            char joined[8];
            const size_t extra = std::min<size_t>(n, 3);
            std::memcpy(joined, carry, carried);
            std::memcpy(joined + carried, p, extra);
            const size_t good = utf8_valid_up_to({joined, carried + extra});
            if (good < carried) {
                // Still short of its end, or broken.
                if (last || extra < n || carried + extra > 3) {
                    bad = true;
                    return;
                }
                std::memcpy(carry, joined, carried + extra);
                carried += extra;
                return;
            }
            from = good - carried;
            carried = 0;
        }
        const size_t valid = from + utf8_valid_up_to({p + from, n - from});
        const size_t left = n - valid;
        if (last ? left != 0 : left > 3) {
            bad = true;
            return;
        }
        std::memcpy(carry, p + valid, left);
        carried = left;
    }
};

}  // namespace

LineReader::LineReader(int fd, std::string& spill, std::initializer_list<std::string_view> marks)
    : fd_(fd), buf_(new char[kBufferSize + kPadding]), spill_(spill) {
    std::memset(buf_.get() + kBufferSize, 0, kPadding);
    for (std::string_view m : marks)
        if (mark_count_ < kMaxMarks && !m.empty()) marks_[mark_count_++] = probe_for(m);
}

bool LineReader::refill() {
    while (pos_ == len_) {
        if (eof_ || failed_ || bounded_) return false;
        if (read_to_ >= kFileBound) {
            // One byte more tells a file that ends at the bound from a longer
            // one; it is never handed out.
            char probe;
            ssize_t n = ::read(fd_, &probe, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed_ = true;
            } else if (n == 0) {
                eof_ = true;
            } else {
                bounded_ = true;
            }
            return false;
        }
        const size_t room = static_cast<size_t>(std::min<uint64_t>(kBufferSize, kFileBound - read_to_));
        ssize_t n = ::read(fd_, buf_.get(), room);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        buf_at_ = read_to_;
        read_to_ += len_;
    }
    return true;
}

void LineReader::spill_room(size_t size) {
    const size_t have = spill_.capacity();
    if (size <= have) return;
    // Asked for at least twice its room, a string takes exactly what is
    // asked; asked for less, it would take twice its room all the same,
    // past the cap, so the cap is then taken through a fresh string.
    const size_t want = std::max(size, 2 * have);
    if (want <= kLineCap) {
        spill_.reserve(want);
        return;
    }
    std::string room;
    room.reserve(kLineCap);
    room.append(spill_);
    spill_.swap(room);
}

bool LineReader::pass_over_rest(Line& line, size_t valid_to, unsigned found, unsigned asked, PassOver* watch) {
    Utf8Stream utf8;
    if (valid_to + 3 < spill_.size()) {
        utf8.bad = true;  // the head already holds a byte out of place
    } else {
        utf8.carried = spill_.size() - valid_to;
        std::memcpy(utf8.carry, spill_.data() + valid_to, utf8.carried);
    }
    bool matters = false;
    uint64_t line_end = 0;
    bool ended = false;
    while (!ended) {
        if (!refill()) {
            // A line the bound cuts is no line: reading ends before it.
            if (failed_ || bounded_) return false;
            // The end of the file ends the line: what is carried is cut short.
            utf8.feed(buf_.get(), 0, true);
            line_end = read_to_;
            break;
        }
        const char* start = buf_.get() + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
        ended = nl != nullptr;
        line_end = buf_at_ + pos_ + take;
        pos_ += ended ? take + 1 : take;
        utf8.feed(start, take, ended);
        if (watch && !matters) matters = !watch->rest({start, take});
    }
    line.valid_utf8 = !utf8.bad;
    const uint64_t size = line_end - line_at_;
    if (!matters || size > kLineCap) {
        line.text = spill_;
        line.marks = found;
        line.passed_over = true;
        line.too_long = size > kLineCap;
        return true;
    }
    // The rest matters after all: the whole line, read again from the file.
    spill_room(static_cast<size_t>(size));
    spill_.resize(size);
    for (uint64_t done = 0; done < size;) {
        ssize_t n = ::pread(fd_, spill_.data() + done, size - done, static_cast<off_t>(line_at_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    for (size_t k = 0; k < mark_count_; ++k)
        if ((asked & (1u << k)) && std::string_view(spill_).find(marks_[k].mark) != std::string_view::npos)
            found |= 1u << k;
    line.text = without_cr(spill_);
    line.marks = found;
    return true;
}

bool LineReader::next(Line& line, unsigned want, PassOver* pass_over) {
    line.passed_over = false;
    line.too_long = false;
    Utf8Check utf8;
    unsigned found = 0;
    // Marks with a line feed are never in a line; the rest are looked for
    // until found.
    unsigned asked = 0;
    for (size_t k = 0; k < mark_count_; ++k)
        if ((want & (1u << k)) && marks_[k].mark.find('\n') == std::string_view::npos) asked |= 1u << k;
    auto hand_out = [&](std::string_view text) {
        line.text = without_cr(text);
        line.valid_utf8 = !utf8.bad;
        line.marks = found;
        return true;
    };
    bool spilled = false;
    while (true) {
        if (!refill()) {
            if (failed_) return false;
            break;
        }
        const char* start = buf_.get() + pos_;
        const Scan sc = scan_piece(start, len_ - pos_, marks_.data(), mark_count_, asked & ~found);
        found |= sc.found;
        if (sc.newline && !spilled) {
            pos_ += sc.take + 1;
            utf8.feed({start, sc.take}, true);
            return hand_out({start, sc.take});
        }
        if (!spilled) {
            spill_.clear();
            line_at_ = buf_at_ + pos_;
        }
        spilled = true;
        const size_t from = spill_.size();
        if (sc.take > kLineCap - from) {
            // Past the cap: the head up to it is kept, the rest passed over.
            const size_t head = kLineCap - from;
            spill_room(kLineCap);
            spill_.append(start, head);
            pos_ += head;
            utf8.feed(spill_, false);
            return pass_over_rest(line, utf8.valid_to, found, asked, nullptr);
        }
        spill_room(from + sc.take);
        spill_.append(start, sc.take);
        pos_ += sc.newline ? sc.take + 1 : sc.take;
        utf8.feed(spill_, sc.newline);
        // A mark across the edge between the pieces: the bytes around it.
        for (unsigned rest = asked & ~found; rest && from > 0;) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(rest));
            rest &= rest - 1;
            const std::string_view m = marks_[k].mark;
            if (m.size() < 2) continue;
            const size_t lo = from >= m.size() - 1 ? from - (m.size() - 1) : 0;
            const size_t hi = std::min(spill_.size(), from + m.size() - 1);
            if (std::string_view(spill_).substr(lo, hi - lo).find(m) != std::string_view::npos) found |= 1u << k;
        }
        if (sc.newline) return hand_out(spill_);
        if (pass_over && from < kHeadBound && !utf8.bad && pass_over->from_head(spill_, found))
            return pass_over_rest(line, utf8.valid_to, found, asked, pass_over);
    }
    // The end of the file: a last line without "\n", if any bytes are left
    // (a line the bound cuts is no line).
    if (!spilled || bounded_) return false;
    utf8.feed(spill_, true);
    return hand_out(spill_);
}

}  // namespace quorvane::aidoku
