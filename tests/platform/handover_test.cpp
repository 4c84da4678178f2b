/*
 * Checks how long answers are handed to the page: cut into lines that can be put together again,
 * kept under a ticket, and fetched part by part. The cutting tests read the pieces back with a
 * small reader and compare the result with the whole reply. The tests of the kept texts pass the
 * time in by hand, so expiry needs no waiting, and they follow a text until its last part is
 * taken, it grows too old, or newer ones push it out. The last test measures the memory of the
 * process itself.
 */
#include "platform/handover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::platform {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Reads the pieces as the page's bridge does: the first line, then each [where, items] line
// appends its items to the array at `where`.
ordered_json read_pieces(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    ordered_json answer = ordered_json::parse(line);
    // Lines have to be applied in order, since a later one may name a place that an earlier one
    // created. The line [["value","rows"],[7,8]] appends 7 and 8 to rows inside value.
    while (std::getline(in, line)) {
        ordered_json piece = ordered_json::parse(line);
        ordered_json* into = &answer;
        // A string step goes into an object and any other step is an index into an array. at()
        // throws when the place does not exist, so a piece that comes too early fails the test.
        for (const ordered_json& step : piece.at(0))
            into = step.is_string() ? &into->at(step.get<std::string>()) : &into->at(step.get<size_t>());
        for (ordered_json& item : piece.at(1)) into->push_back(std::move(item));
    }
    return answer;
}

ordered_json customers(int n, const std::string& name) {
    ordered_json list = ordered_json::array();
    // The ids count from 0 and class runs through 1 to 5, so neighbouring elements differ and a
    // lost or swapped one shows in the comparison.
    for (int i = 0; i < n; ++i) list.push_back({{"id", i}, {"name", name + std::to_string(i)}, {"class", i % 5 + 1}});
    return list;
}

TEST(AnswerPieces, ReadBackAsTheWholeReplyWithEveryLineNearThePiece) {
    const size_t piece = 4096;
    ordered_json nested = ordered_json::array();
    // 30 lists of 120 customers, so long arrays sit inside the elements of another long array.
    for (int i = 0; i < 30; ++i) nested.push_back({{"month", i}, {"customers", customers(120, "入れ子")}});
    struct Case {
        const char* what;
        Answer answer;
        // A lower limit only: it proves that a long answer was really split, without fixing where
        // the cuts fall.
        size_t lines_at_least;
    };
    const std::vector<Case> cases = {
        {"a short answer is one line", Answer::resolve({{"has_data", true}, {"rows", customers(3, "a")}}), 1},
        {"a long list inside the answer, the keys in their order",
         Answer::resolve({{"has_data", true}, {"customers", customers(2000, "山田 ")}, {"as_of", "2026-09-15"}}), 10},
        {"the answer itself a long list", Answer::resolve(customers(2000, "b")), 10},
        {"long lists inside the elements of a long list", Answer::resolve({{"months", nested}}), 30},
        {"a long list of lists", Answer::resolve(ordered_json::array({customers(500, "c"), ordered_json::array(), customers(500, "d")})), 4},
        {"a refusal with a long text", Answer::reject(std::string(300000, 'x')), 1},
        {"a long list of short values", Answer::resolve(ordered_json(std::vector<int>(20000, 7))), 10},
    };
    for (const Case& c : cases) {
        std::string text = answer_in_pieces(c.answer, piece);
        ordered_json whole = {{"ok", c.answer.ok}, {"value", c.answer.value}};
        EXPECT_EQ(read_pieces(text), whole) << c.what;
        // The text is compared too, which holds the keys to the order they had in the answer.
        EXPECT_EQ(read_pieces(text).dump(), whole.dump()) << c.what << ": keys in the answer's order";
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_GE(lines.size(), c.lines_at_least) << c.what;
        // Starts at the second line because the first has no such limit: the refusal of 300000
        // characters stays on one line, while each later line must be under 8192.
        for (size_t i = 1; i < lines.size(); ++i) EXPECT_LT(lines[i].size(), 2 * piece) << c.what << " line " << i;
    }
}

// An answer whose long arrays were written already: its pieces, its reply and its text read back
// as the value it was written from; a short one goes in the reply itself.
TEST(AnswerPieces, WrittenArraysReadBackAsTheValueTheyStandFor) {
    auto written = [](int n) {
        // The value as it is sent, with both arrays empty. The copy in want gets the elements, and
        // the writers get the same ones as text.
        ordered_json value = {{"as_of", "2026-09-15"},
                              {"customers", {{"id", ordered_json::array()}, {"name", ordered_json::array()}}},
                              {"has_data", n > 0}};
        ordered_json want = value;
        // The path starts inside the value, and 1000 is the size at which this writer cuts its
        // pieces.
        ArrayWriter ids(ordered_json::array({"customers", "id"}), 1000);
        ArrayWriter names(ordered_json::array({"customers", "name"}), 1000);
        for (int i = 0; i < n; ++i) {
            ids.integer(i);
            // The tab has to be escaped in JSON, so this checks the writer's escaping along with
            // its UTF-8 text.
            names.text("山田\t" + std::to_string(i));
            want["customers"]["id"].push_back(i);
            want["customers"]["name"].push_back("山田\t" + std::to_string(i));
        }
        Answer a = Answer::resolve_written(WrittenJson{value, {}});
        // done() is called on a moved writer, which is used up by it; nothing may be added
        // afterwards.
        a.arrays.push_back(std::move(ids).done());
        a.arrays.push_back(std::move(names).done());
        return std::pair{std::move(a), ordered_json{{"ok", true}, {"value", want}}};
    };
    // Empty arrays, arrays short enough for the reply itself, and arrays long enough for a ticket.
    for (int n : {0, 3, 30000}) {
        auto [a, whole] = written(n);
        EXPECT_EQ(answer_text(a), whole["value"].dump()) << n;
        EXPECT_EQ(encode_answer(a), whole.dump()) << n;
        const std::string text = answer_in_pieces(a, 4096);
        EXPECT_EQ(read_pieces(text).dump(), whole.dump()) << n;
        EXPECT_EQ(goes_by_ticket(a), n == 30000) << n;
        std::istringstream in(text);
        // The limit follows the writers' 1000 and not the 4096 passed above: twice that size, and
        // 100 more for the path and brackets.
        for (std::string l; std::getline(in, l);) EXPECT_LT(l.size(), 2000u + 100u) << n;
    }
    // the bound counts the written arrays with the rest of the value
    auto [a, whole] = written(3);
    // The three elements are far too short for a ticket, so it is the note that takes the answer
    // over the bound.
    a.value["note"] = std::string(kHandOverBound, 'x');
    EXPECT_TRUE(goes_by_ticket(a));
    // The comma expression first adds the note to the expected reply and then gives that reply.
    // The note is the last key on both sides, so the texts can be equal.
    EXPECT_EQ(read_pieces(answer_in_pieces(a)).dump(), (whole["value"]["note"] = a.value["note"], whole).dump());
}

TEST(AnswerPieces, TheBoundSendsOnlyLongAnswersByTicket) {
    EXPECT_FALSE(goes_by_ticket(Answer::resolve(customers(10, "a"))));
    EXPECT_FALSE(goes_by_ticket(Answer::reject("Command nope not found")));
    EXPECT_TRUE(goes_by_ticket(Answer::resolve(customers(20000, "a"))));
    EXPECT_TRUE(goes_by_ticket(Answer::resolve(std::string(kHandOverBound + 1, 'x'))));
    EXPECT_EQ(ticket_reply("0123abcd", 3), R"({"ticket":"0123abcd","parts":3})");
}

TEST(KeptAnswers, EachPartServesOnceInOrderUntilTheTextIsLetGo) {
    // Parts of 4 bytes, at most 100 bytes kept in all, and 10 seconds to fetch them.
    KeptAnswers kept(4, 100, 10s);
    // A made-up time, an hour past the clock's zero, from which the later times are counted.
    const auto t0 = KeptAnswers::Clock::time_point{} + 1h;
    std::string a = kept.keep("first", t0);
    std::string b = kept.keep("second", t0);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
    EXPECT_NE(a, b);
    // The length divided by 4 and rounded up: 6 and 8 give 2, 9 gives 3. An empty text still
    // counts as one part.
    EXPECT_EQ(kept.parts_of(6), 2u);
    EXPECT_EQ(kept.parts_of(8), 2u);
    EXPECT_EQ(kept.parts_of(9), 3u);
    EXPECT_EQ(kept.parts_of(0), 1u);
    EXPECT_EQ(kept.take("", 0, t0), std::nullopt);
    EXPECT_EQ(kept.take(a.substr(0, 31), 0, t0), std::nullopt) << "only the whole ticket";
    // Asking for part 1 too early is refused but does no damage, as part 0 can still be taken
    // next.
    EXPECT_EQ(kept.take(b, 1, t0), std::nullopt) << "the parts in order";
    EXPECT_EQ(kept.take(b, 0, t0), "seco");
    EXPECT_EQ(kept.take(b, 0, t0), std::nullopt) << "each part once";
    EXPECT_EQ(kept.take(b, 1, t0), "nd");
    EXPECT_EQ(kept.take(b, 2, t0), std::nullopt) << "let go after its last part";
    // Only "first" is left, with its 5 bytes.
    EXPECT_EQ(kept.bytes(), 5u);

    // not fetched in time: let go
    EXPECT_EQ(kept.take(a, 0, t0 + 10s), std::nullopt);
    EXPECT_EQ(kept.bytes(), 0u);
    std::string c = kept.keep("third", t0 + 20s);
    // Kept at 20 seconds, so at 29 it is 9 seconds old and stays, and at 30 it goes.
    kept.drop_stale(t0 + 29s);
    EXPECT_EQ(kept.bytes(), 5u);
    kept.drop_stale(t0 + 30s);
    EXPECT_EQ(kept.bytes(), 0u);
    EXPECT_EQ(kept.take(c, 0, t0 + 30s), std::nullopt);

    // more than the bound: the oldest go first, the newest stays even alone over it
    std::string d = kept.keep(std::string(60, 'd'), t0);
    std::string e = kept.keep(std::string(30, 'e'), t0);
    // 60 and 30 fit into 100, but 50 more make 140. Dropping the oldest leaves 80.
    std::string f = kept.keep(std::string(50, 'f'), t0);
    EXPECT_EQ(kept.take(d, 0, t0), std::nullopt);
    EXPECT_EQ(kept.bytes(), 80u);
    std::string g = kept.keep(std::string(150, 'g'), t0);
    EXPECT_EQ(kept.take(e, 0, t0), std::nullopt);
    EXPECT_EQ(kept.take(f, 0, t0), std::nullopt);
    std::string whole;
    // 150 bytes make 37 parts of 4 and one of 2. A part that is refused would put a "?" into the
    // text and fail the comparison.
    for (size_t n = 0; n < kept.parts_of(150); ++n) whole += kept.take(g, n, t0).value_or("?");
    EXPECT_EQ(whole, std::string(150, 'g'));
    EXPECT_EQ(kept.bytes(), 0u);
}

TEST(KeptAnswers, AFetchedPathNamesTicketAndPart) {
    struct Case {
        const char* rest;
        bool read;
        const char* ticket;
        size_t part;
    };
    // Both halves must be there and the part must be digits to its end. A sign, a second slash or
    // a number of eleven digits is refused.
    const Case cases[] = {
        {"0123abcd/0", true, "0123abcd", 0}, {"0123abcd/12", true, "0123abcd", 12},
        {"0123abcd", false, "", 0},          {"0123abcd/", false, "", 0},
        {"/3", false, "", 0},                {"0123abcd/1x", false, "", 0},
        {"0123abcd/-1", false, "", 0},       {"0123abcd/1/2", false, "", 0},
        {"0123abcd/12345678901", false, "", 0},
    };
    for (const Case& c : cases) {
        auto got = answer_part_of(c.rest);
        ASSERT_EQ(got.has_value(), c.read) << c.rest;
        if (!got) continue;
        EXPECT_EQ(got->first, c.ticket) << c.rest;
        EXPECT_EQ(got->second, c.part) << c.rest;
    }
}

TEST(KeptAnswers, PartsAreViewsOfTheTextAndEveryTextLetGoIsHandedOn) {
    std::vector<std::string> gone;  // the texts handed on, in the order they went
    // Declared after gone, which its callback writes to, so gone is still there for as long as the
    // callback can run.
    KeptAnswers kept(4, 20, 10s, [&](LetGo texts) {
        for (auto& t : texts) gone.push_back(*t);
    });
    const auto t0 = KeptAnswers::Clock::time_point{} + 1h;
    std::string a = kept.keep("abcdefghij", t0);
    auto p0 = kept.take_part(a, 0, t0);
    auto p1 = kept.take_part(a, 1, t0);
    ASSERT_TRUE(p0 && p1);
    EXPECT_EQ(p0->view(), "abcd");
    EXPECT_EQ(p1->view(), "efgh");
    EXPECT_EQ(p0->text.get(), p1->text.get()) << "one text, no copy per part";
    // The second part starts 4 bytes into the same buffer, which shows that it is a view and not a
    // copy.
    EXPECT_EQ(p1->view().data(), p0->view().data() + 4);
    EXPECT_TRUE(gone.empty());
    auto p2 = kept.take_part(a, 2, t0);
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->view(), "ij");
    // Handed on while the last part is still held, so whoever gets the texts is not their only
    // owner.
    EXPECT_EQ(gone, std::vector<std::string>{"abcdefghij"}) << "let go after its last part";
    EXPECT_EQ(p2->view(), "ij") << "the part keeps its text";

    std::string b = kept.keep(std::string(12, 'b'), t0);
    // 12 and 12 make 24, which is over the 20 allowed.
    kept.keep(std::string(12, 'c'), t0);  // over the bound: b goes
    EXPECT_EQ(gone.back(), std::string(12, 'b'));
    EXPECT_FALSE(kept.take_part(b, 0, t0).has_value());
    kept.drop_stale(t0 + 10s);
    EXPECT_EQ(gone.back(), std::string(12, 'c'));
    // One text for each way out: fully taken, pushed out, too old.
    EXPECT_EQ(gone.size(), 3u);
    EXPECT_EQ(kept.bytes(), 0u);
}

TEST(KeptAnswers, OnlyTheWindowsOwnDocumentTakesAPart) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        AnswerFetch fetch;
        bool allowed;
    };
    // An origin may be missing, but one that is given has to be the app's own; "null" counts as a
    // foreign one. The wrong key differs from the right one only in its last character.
    const Case cases[] = {
        {"the bridge's fetch", {true, "GET", std::nullopt, key}, true},
        {"the bridge's fetch with its origin told", {true, "GET", "quorvane://localhost", key}, true},
        {"a sandboxed frame's fetch with the key", {true, "GET", "null", key}, false},
        {"a sandboxed frame's request without it", {true, "GET", std::nullopt, std::nullopt}, false},
        {"a wrong key", {true, "GET", std::nullopt, "0123456789abcdef0123456789abcdee"}, false},
        {"an empty key", {true, "GET", std::nullopt, ""}, false},
        {"another origin", {true, "GET", "https://example.invalid", key}, false},
        {"a look-alike origin", {true, "GET", "quorvane://localhost.example.invalid", key}, false},
        {"a preflight", {true, "OPTIONS", "null", std::nullopt}, false},
        {"another view", {false, "GET", std::nullopt, key}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(answer_fetch_allowed(c.fetch, key), c.allowed) << c.what;
    // Both keys are empty and therefore equal, so equality alone must not be enough.
    EXPECT_FALSE(answer_fetch_allowed({true, "GET", std::nullopt, ""}, "")) << "a window without a key takes none";
}

#if defined(__SANITIZE_ADDRESS__)
// Set for builds with a sanitizer, where the memory test is skipped. The check with __has_feature
// is nested because a compiler that does not know it could not parse the expression.
#define QUORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_OWN_ALLOCATOR 1
#endif
#endif

#ifndef QUORVANE_OWN_ALLOCATOR
// The process's resident memory in bytes.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    // The first two numbers of statm are the total and the resident size, both in pages; 500
    // resident pages of 4096 bytes give 2048000.
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// Answers written on another thread among small allocations that stay, as the window's lane
// writes them, kept and then let go unfetched: their memory goes back to the system.
TEST(KeptAnswers, MemoryOfAnswersLetGoGoesBackToTheSystem) {
#ifdef QUORVANE_OWN_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
#else
    constexpr int kAnswers = 40;
    constexpr size_t kAnswerBytes = 6u * 1024 * 1024;
    // The bound of 4 GiB is far above the 240 MiB written below, so only age can let an answer go.
    KeptAnswers kept(1024 * 1024, size_t{1} << 32, 10s);
    const auto t0 = KeptAnswers::Clock::time_point{} + 1h;
    std::vector<std::string> stay;  // small allocations between the answers, as the window makes
    // Reserved before the first measurement, so the vector does not have to grow while the answers
    // are written.
    stay.reserve(kAnswers * 8);
    const size_t before = resident_bytes();
    std::thread lane([&] {
        {
            // as after the window's first long answer: the allocator then keeps the next ones
            // among its other memory instead of mapping each on its own
            std::string first(30u * 1024 * 1024, 'f');
            // The volatile read keeps the big allocation from being optimised away.
            volatile char seen = first[first.size() / 2];
            (void)seen;
        }
        const std::string row(100, 'r');
        for (int i = 0; i < kAnswers; ++i) {
            std::string text;
            for (size_t n = 0; n < kAnswerBytes; n += row.size()) {
                text += row;
                if (n % (kAnswerBytes / 4) == 0) stay.emplace_back(200, 's');
            }
            kept.keep(std::move(text), t0);
            stay.emplace_back(200, 's');
        }
    });
    lane.join();
    const size_t held = resident_bytes();
    // At least half of the 240 MiB must show up as resident. Otherwise the last check could pass
    // without anything having been held.
    ASSERT_GT(held, before + kAnswers * kAnswerBytes / 2) << "the answers were held";
    kept.drop_stale(t0 + 10s);
    EXPECT_EQ(kept.bytes(), 0u);
    const size_t after = resident_bytes();
    // A fifth above the starting size is allowed, as the small strings in stay are still alive and
    // some memory always remains with the allocator.
    const size_t allowed = before + before / 5;
    EXPECT_LE(after, allowed) << "before " << before / 1024 << " KiB, holding " << held / 1024 << " KiB, after "
                              << after / 1024 << " KiB";
#endif
}

}  // namespace
}  // namespace quorvane::platform
