// Long answers reach the page beside the message reply. The reply of a script message is
// copied whole on the window's thread as it is handed over (seconds for ten megabytes), so a
// long answer's text is kept under a one-time ticket instead, the reply names the ticket, and
// the page fetches the text from the app scheme. The text comes in pieces that the page reads
// one at a time between its frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/command.h"

namespace quorvane::platform {

// Answers whose text is longer than this go by ticket; shorter ones in the reply itself.
inline constexpr size_t kHandOverBound = 256 * 1024;

// Where the page fetches a kept answer: kAnswerPath followed by its ticket.
inline constexpr std::string_view kAnswerPath = "/_answer/";

// Whether the answer's text is longer than kHandOverBound (told without writing it out).
bool goes_by_ticket(const Answer& a);

// The text of an answer in pieces, one compact JSON text a line. The first line is the
// reply {"ok", "value"} with every long array left empty; each further line is
// [where, items]: `where` the keys and indices from the reply to one of those arrays,
// `items` its next elements, to be appended. An element that is itself long comes as its
// own first piece inside `items`, filled by lines after that one. Lines stay near `piece`
// bytes, save where one string is longer.
std::string answer_in_pieces(const Answer& a, size_t piece = 64 * 1024);

// The reply that tells the page where its answer waits and in how many parts:
// {"ticket": "…", "parts": n}.
std::string ticket_reply(std::string_view ticket, size_t parts);

// The ticket and the part's number in the rest of a fetched path after kAnswerPath
// ("<ticket>/<part>"); nothing for any other text.
std::optional<std::pair<std::string_view, size_t>> answer_part_of(std::string_view rest);

// Answers waiting to be fetched, each under a random 128-bit ticket, in parts of at most
// `part_bytes` (the window's thread hands each fetched text to the page at one go: in parts,
// it gets its turn between them). Each part is good for one fetch, in order; those not
// fetched in time, and the oldest ones once more than `max_bytes` are held, are let go.
// Used from one thread.
class KeptAnswers {
public:
    using Clock = std::chrono::steady_clock;

    explicit KeptAnswers(size_t part_bytes = 1024 * 1024, size_t max_bytes = 512u * 1024 * 1024,
                         Clock::duration keep_for = std::chrono::minutes(2))
        : part_bytes_(part_bytes == 0 ? 1 : part_bytes), max_bytes_(max_bytes), keep_for_(keep_for) {}

    // Keeps the text and answers its ticket.
    std::string keep(std::string text, Clock::time_point now = Clock::now());
    // How many parts a text of `size` bytes is fetched in (at least one).
    size_t parts_of(size_t size) const { return size == 0 ? 1 : (size + part_bytes_ - 1) / part_bytes_; }
    // The next part of the text under the ticket, once; nothing for a ticket unknown or let
    // go, or a part other than the next. After the last part the text is let go.
    std::optional<std::string> take(std::string_view ticket, size_t part, Clock::time_point now = Clock::now());
    // Lets go of the texts kept too long.
    void drop_stale(Clock::time_point now = Clock::now());

    size_t bytes() const { return bytes_; }
    Clock::duration keep_for() const { return keep_for_; }

private:
    struct Kept {
        std::string ticket;
        std::string text;
        Clock::time_point at;
        size_t next = 0;  // the part to be fetched next
    };
    std::deque<Kept> kept_;  // oldest first
    size_t bytes_ = 0;
    size_t part_bytes_;
    size_t max_bytes_;
    Clock::duration keep_for_;
};

}  // namespace quorvane::platform
