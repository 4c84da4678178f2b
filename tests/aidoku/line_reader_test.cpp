#include "aidoku/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/user_files.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::aidoku::Line;
using quorvane::aidoku::LineReader;
using quorvane::testing::TempHome;
using quorvane::testing::write_file;

namespace {

struct Expected {
    std::string text;
    bool valid;
    unsigned marks;
};

// The lines of `body` as a plain split on "\n" gives them, checked afterwards.
std::vector<Expected> split(const std::string& body, const std::vector<std::string>& marks, unsigned want) {
    std::vector<Expected> out;
    size_t at = 0;
    while (at < body.size()) {
        size_t nl = body.find('\n', at);
        std::string line = body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? body.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        unsigned found = 0;
        for (size_t k = 0; k < marks.size(); ++k)
            if ((want & (1u << k)) && line.find(marks[k]) != std::string::npos) found |= 1u << k;
        out.push_back({line, is_valid_utf8(line), found});
    }
    return out;
}

const char* written(const std::filesystem::path& path, const std::string& body) {
    write_file(path, body);
    return path.c_str();
}

// A log of that body and a reader on it.
struct LogReader {
    RegularFile file;
    std::string spill;
    LineReader reader;
    LogReader(const std::filesystem::path& path, const std::string& body, std::initializer_list<std::string_view> marks)
        : file(written(path, body), false), reader(file.fd(), spill, marks) {}
};

}  // namespace

// Lines longer than the read buffer are put together from several reads and
// checked as they arrive; what the reader says of each line must be what a
// look at the whole line says, wherever the buffer's edges fall.
TEST(AidokuLineReader, LongLinesAreCheckedAcrossTheBufferEdges) {
    const size_t edge = LineReader::kBufferSize;
    const std::string kanji = "\xe5\xb1\xb1";  // 山
    const std::string mark_a = "\"custom-title\"", mark_b = "\"type\":\"user\"";
    auto at_edge = [&](size_t before, const std::string& piece, size_t after) {
        return std::string(before, 'x') + piece + std::string(after, 'y');
    };
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"short lines, CRLF, an empty line and no final line feed", "a\r\n\nb\"type\":\"user\"\nlast"},
        {"a character split by the buffer edge", at_edge(edge - 1, kanji, 10) + "\nnext\n"},
        {"a character split two bytes in", at_edge(edge - 2, kanji, 10) + "\n"},
        {"a mark split by the edge", at_edge(edge - 5, mark_a, 100) + "\n" + mark_b + "\n"},
        {"a mark right after the edge", at_edge(edge, mark_b, 3) + "\n"},
        {"a mark at the start of a long line", mark_a + std::string(3 * edge, 'z') + "\n"},
        {"a bad byte deep in a long line", at_edge(150000, "\xff", 20000) + "\nafter\n"},
        {"a bad byte four before the edge", at_edge(edge - 4, "\x80", 70000) + "\n"},
        {"a cut character at the end of a long line", std::string(edge + 10, 'q') + "\xe5\xb1" + "\nok\n"},
        {"a cut character at the end of the file", std::string(edge + 10, 'q') + "\xe5\xb1"},
        {"a line of exactly the buffer", std::string(edge, 'w') + "\n" + std::string(edge - 1, 'v') + "\n"},
        {"CRLF split by the edge", std::string(edge - 1, 'c') + "\r\n" + "tail\r\n"},
    };
    const std::vector<std::string> marks = {mark_a, mark_b};
    TempHome home;
    for (const auto& c : cases) {
        for (unsigned want : {3u, 1u, 0u}) {
            const auto path = home.root() / "log.jsonl";
            write_file(path, c.body);
            RegularFile f(path.c_str(), false);
            ASSERT_TRUE(f) << c.what;
            std::string spill;
            LineReader reader(f.fd(), spill, {mark_a, mark_b});
            const auto expected = split(c.body, marks, want);
            Line line;
            size_t n = 0;
            while (reader.next(line, want)) {
                ASSERT_LT(n, expected.size()) << c.what;
                EXPECT_EQ(line.text.size(), expected[n].text.size()) << c.what << " line " << n;
                EXPECT_TRUE(line.text == expected[n].text) << c.what << " line " << n;
                EXPECT_EQ(line.valid_utf8, expected[n].valid) << c.what << " line " << n;
                EXPECT_EQ(line.marks, expected[n].marks) << c.what << " line " << n << " want " << want;
                ++n;
            }
            EXPECT_FALSE(reader.failed());
            EXPECT_EQ(n, expected.size()) << c.what;
        }
    }
}

// Log text of every kind in lines of every length, the buffer's edges falling
// anywhere: marks whole and cut, marks many times over, quotes and escapes
// around them, characters of several bytes and bytes that are not UTF-8. The
// reader must say of each line what a look at the whole line says.
TEST(AidokuLineReader, ManyShapesOfLinesReadAsTheWholeLineSays) {
    const std::vector<std::string> marks = {"\"custom-title\"", "\"type\":\"user\"", "\\u",
                                            "\"a mark longer than one block of the scan, 44\""};
    const std::vector<std::string> pieces = {
        "\"custom-title\"", "\"custom-titl", "ustom-title\"", "\"type\":\"user\"", "\"type\":\"use", "\\u",
        "\\", "u", "\"", "\\\"", "m-", "yp", "\"a mark longer than one block of the scan, 44\"",
        "\"a mark longer than one block", "\xe5\xb1\xb1", "\xe5\xb1", "\xff", "\r", "\r\n", "\n", "\n\n",
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"tool_use_id\":\"t\"}]}}"};
    std::mt19937 rng(541);
    TempHome home;
    for (int round = 0; round < 60; ++round) {
        std::string body;
        const size_t size = rng() % 3 == 0 ? rng() % 300000 : rng() % 2000;
        while (body.size() < size) {
            if (rng() % 4 == 0) {
                body.append(rng() % 8 == 0 ? rng() % 70000 : rng() % 64, "xq "[rng() % 3]);
            } else {
                body += pieces[rng() % pieces.size()];
            }
        }
        const unsigned want = round % 3 == 0 ? 15u : rng() % 16;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(body.size()) + " bytes");
        LogReader log(home.root() / "log.jsonl", body, {marks[0], marks[1], marks[2], marks[3]});
        ASSERT_TRUE(log.file);
        LineReader& reader = log.reader;
        const auto expected = split(body, marks, want);
        Line line;
        size_t n = 0;
        while (reader.next(line, want)) {
            ASSERT_LT(n, expected.size());
            EXPECT_TRUE(line.text == expected[n].text) << "line " << n;
            EXPECT_EQ(line.valid_utf8, expected[n].valid) << "line " << n;
            EXPECT_EQ(line.marks, expected[n].marks) << "line " << n << " want " << want;
            ++n;
        }
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(n, expected.size());
    }
}

// A caller's PassOver in a small shape: a long line whose head starts with
// "P" is passed over, unless its rest holds a "B", when it is read whole after
// all. Whatever the reader does with a line, its UTF-8 verdict is that of the
// whole line, and a line read whole is the line as it stands.
TEST(AidokuLineReader, PassedOverLinesKeepTheirVerdictAndTheLinesAfterThem) {
    struct Shape final : aidoku::PassOver {
        bool from_head(std::string_view head, unsigned) override { return !head.empty() && head[0] == 'P'; }
        bool rest(std::string_view piece) override { return piece.find('B') == std::string_view::npos; }
    } shape;
    const std::vector<std::string> marks = {"\"custom-title\"", "\"type\":\"user\""};
    const std::vector<std::string> pieces = {"\xe5\xb1\xb1", "\xe5\xb1", "\xb1", "\xf0\x9f\x98\x80", "\xf0\x9f", "\xff",
                                             "\"custom-title\"", "\"type\":\"user\"", "B", "\r", "\n", "\nP"};
    std::mt19937 rng(542);
    TempHome home;
    for (int round = 0; round < 60; ++round) {
        std::string body = rng() % 2 ? "P" : "";
        const size_t size = 1000 + rng() % 400000;
        while (body.size() < size) {
            if (rng() % 3 == 0) {
                body.append(rng() % 4 == 0 ? rng() % 90000 : rng() % 100, "xP"[rng() % 2]);
            } else {
                body += pieces[rng() % pieces.size()];
            }
        }
        if (rng() % 2) body += "\n";
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(body.size()) + " bytes");
        LogReader log(home.root() / "log.jsonl", body, {marks[0], marks[1]});
        ASSERT_TRUE(log.file);
        LineReader& reader = log.reader;
        const auto expected = split(body, marks, 3u);
        Line line;
        size_t n = 0;
        while (reader.next(line, 3u, &shape)) {
            ASSERT_LT(n, expected.size());
            const Expected& e = expected[n];
            EXPECT_EQ(line.valid_utf8, e.valid) << "line " << n;
            if (line.passed_over) {
                EXPECT_EQ(e.text[0], 'P') << "line " << n;
                EXPECT_GE(e.text.size(), line.text.size()) << "line " << n;
                EXPECT_TRUE(e.text.compare(0, line.text.size(), line.text) == 0) << "line " << n;
            } else {
                EXPECT_TRUE(line.text == e.text) << "line " << n;
                EXPECT_EQ(line.marks, e.marks) << "line " << n;
            }
            ++n;
        }
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(n, expected.size());
    }
}

// A line past the cap is passed over from its head: the reader keeps no more
// than the cap of it, still checks all of it for UTF-8, and the lines after
// it read as they stand.
TEST(AidokuLineReader, LinesPastTheCapArePassedOverWithoutTheirCopy) {
    const size_t cap = LineReader::kLineCap;
    const std::string kanji = "\xe5\xb1\xb1";  // 山
    std::string kanji_run;
    while (kanji_run.size() < cap + 100000) kanji_run += kanji;  // the cap falls inside a character
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> after;  // the lines after the long one
        bool valid;                      // the long line's verdict
        bool too_long;
    } cases[] = {
        {"ASCII past the cap", "short\n" + std::string(cap + 1, 'x') + "\n\"custom-title\"\nlast", {"\"custom-title\"", "last"}, true, true},
        {"characters across the cap", "short\n" + kanji_run + "\nnext\n", {"next"}, true, true},
        {"a bad byte past the cap", "short\n" + std::string(cap + 5000, 'x') + "\xff" + "yy\nnext\n", {"next"}, false, true},
        {"a cut character at the end", "short\n" + std::string(cap + 5000, 'x') + "\xe5\xb1" + "\nnext\n", {"next"}, false, true},
        {"the end of the file ends it", "short\n" + std::string(2 * cap + 3, 'x'), {}, true, true},
        {"exactly the cap is kept whole", "short\n" + std::string(cap, 'x') + "\nnext\n", {"next"}, true, false},
    };
    TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogReader log(home.root() / "log.jsonl", c.body, {"\"custom-title\"", "\"type\":\"user\""});
        ASSERT_TRUE(log.file);
        Line line;
        ASSERT_TRUE(log.reader.next(line));
        EXPECT_EQ(line.text, "short");
        ASSERT_TRUE(log.reader.next(line));
        EXPECT_EQ(line.valid_utf8, c.valid);
        EXPECT_EQ(line.too_long, c.too_long);
        EXPECT_EQ(line.passed_over, c.too_long);
        EXPECT_LE(line.text.size(), cap);
        const std::string_view long_line = std::string_view(c.body).substr(6);
        EXPECT_TRUE(long_line.substr(0, line.text.size()) == line.text) << "the head is the line's own";
        if (!c.too_long) {
            EXPECT_EQ(line.text.size(), cap);
        }
        EXPECT_LE(log.spill.capacity(), cap) << "never more than the cap held";
        std::vector<std::string> after;
        while (log.reader.next(line)) after.emplace_back(line.text);
        EXPECT_EQ(after, c.after);
        EXPECT_FALSE(log.reader.failed());
        EXPECT_FALSE(log.reader.cut_at_bound());
    }
    // Through a caller's PassOver that finds the rest matters: still no more
    // than the cap, and the line is passed over.
    struct Watch final : aidoku::PassOver {
        bool from_head(std::string_view, unsigned) override { return true; }
        bool rest(std::string_view) override { return false; }
    } watch;
    LogReader log(home.root() / "log.jsonl", std::string(cap + 70000, 'p') + "\nnext\n", {"\"type\":\"user\""});
    Line line;
    ASSERT_TRUE(log.reader.next(line, ~0u, &watch));
    EXPECT_TRUE(line.too_long);
    EXPECT_LE(log.spill.capacity(), cap);
    ASSERT_TRUE(log.reader.next(line, ~0u, &watch));
    EXPECT_EQ(line.text, "next");
}

// Reading ends at the file bound, whatever lies past it: a hole of
// gigabytes (as a crash leaves) is never read, and the line the bound cuts
// is not handed out. A file that ends at the bound reads to its end.
TEST(AidokuLineReader, ReadingEndsAtTheFileBound) {
    const uint64_t bound = LineReader::kFileBound;
    struct Case {
        const char* what;
        uint64_t size;  // the file: "first\n", "second\n", then NUL bytes up to this size
        bool last_line;  // the NUL run is handed out (passed over, too long)
        bool cut;
    } cases[] = {
        {"two gigabytes of NUL bytes", 2ull << 30, false, true},
        {"one byte past the bound", bound + 1, false, true},
        {"exactly the bound", bound, true, false},
    };
    TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = home.root() / "log.jsonl";
        write_file(path, "first\nsecond\n");
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        RegularFile f(path.c_str(), false);
        ASSERT_TRUE(f);
        std::string spill;
        LineReader reader(f.fd(), spill);
        Line line;
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line.text, "first");
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line.text, "second");
        const bool more = reader.next(line);
        EXPECT_EQ(more, c.last_line);
        if (more) {
            EXPECT_TRUE(line.too_long);
            EXPECT_TRUE(line.valid_utf8);
            EXPECT_FALSE(reader.next(line));
        }
        EXPECT_EQ(reader.cut_at_bound(), c.cut);
        EXPECT_FALSE(reader.failed());
        EXPECT_LE(spill.capacity(), LineReader::kLineCap);
        const off_t at = ::lseek(f.fd(), 0, SEEK_CUR);
        EXPECT_LE(static_cast<uint64_t>(at), bound + 1) << "nothing read past the bound";
    }
}
