#include "aidoku/line_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands/text.h"
#include "commands/user_files.h"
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
