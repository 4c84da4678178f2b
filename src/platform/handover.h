// Long answers reach the page beside the message reply. The reply of a script message is
// copied whole on the window's thread as it is handed over (seconds for ten megabytes), so a
// long answer's text is kept under a one-time ticket instead, the reply names the ticket, and
// the page fetches the text from the app scheme. The text comes in pieces that the page reads
// one at a time between its frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/page_calls.h"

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
// bytes, save where one string is longer. An array the answer holds written already
// (Answer::arrays) comes in the chunks it was written in, after every other line.
std::string answer_in_pieces(const Answer& a, size_t piece = 64 * 1024);

// The reply the bridge script reads of an answer that is not long: {"ok": bool, "value": …}, with
// "damaged_db" after them when the answer carries it.
std::string encode_answer(const Answer& a);

// The reply that tells the page where its answer waits and in how many parts:
// {"ticket": "…", "parts": n}.
std::string ticket_reply(std::string_view ticket, size_t parts);

// The ticket and the part's number in the rest of a fetched path after kAnswerPath
// ("<ticket>/<part>"); nothing for any other text.
std::optional<std::pair<std::string_view, size_t>> answer_part_of(std::string_view rest);

// The header under which the bridge script sends its window's answer key with each fetch of
// a part. Only the script of the window's own page holds the key: a frame of another origin
// has none.
inline constexpr std::string_view kAnswerKeyHeader = "X-Quorvane-Answer";

// What the window knows of a request for a part of a kept answer.
struct AnswerFetch {
    bool from_window_view = false;           // made by this window's web view
    std::string_view method;                 // its HTTP method
    std::optional<std::string_view> origin;  // its Origin header, when it has one
    std::optional<std::string_view> key;     // its kAnswerKeyHeader, when it has one
};

// Only the window's own document takes a part: a GET of this window's view carrying its
// answer key, from no other origin than the application's ("null" for a sandboxed frame).
bool answer_fetch_allowed(const AnswerFetch& f, std::string_view answer_key);

// One fetched part of a kept text: a view into the text, which it keeps alive (the part is
// handed to the page without a copy).
struct KeptPart {
    std::shared_ptr<const std::string> text;
    size_t at = 0;
    size_t size = 0;

    std::string_view view() const { return std::string_view(*text).substr(at, size); }
};

// Texts let go of, for their memory to be freed.
using LetGo = std::vector<std::shared_ptr<const std::string>>;

// Frees what the texts hold unless another holder keeps them; answers the bytes freed.
size_t free_texts(LetGo texts);

// Gives the memory freed back to the system. The allocator keeps freed memory of answers built
// and dropped among other allocations (hundreds of megabytes over a while) though none of it
// may be used again; this goes through all of it, so it is done once at least
// kTrimAfterBytes were freed, not for every answer.
inline constexpr size_t kTrimAfterBytes = 32u * 1024 * 1024;
void give_back_memory();

// free_texts, and give_back_memory once kTrimAfterBytes were freed since it last ran.
void free_and_give_back(LetGo texts);

// Answers waiting to be fetched, each under a random 128-bit ticket, in parts of at most
// `part_bytes` (the window's thread hands each fetched text to the page at one go: in parts,
// it gets its turn between them). Each part is good for one fetch, in order; those not
// fetched in time, and the oldest ones once more than `max_bytes` are held, are let go:
// handed to `let_go` (free_and_give_back when none is given), which may free them elsewhere.
// Used from one thread.
class KeptAnswers {
public:
    using Clock = std::chrono::steady_clock;
    using Release = std::function<void(LetGo)>;

    explicit KeptAnswers(size_t part_bytes = 1024 * 1024, size_t max_bytes = 512u * 1024 * 1024,
                         Clock::duration keep_for = std::chrono::minutes(2), Release let_go = {})
        : part_bytes_(part_bytes == 0 ? 1 : part_bytes),
          max_bytes_(max_bytes),
          keep_for_(keep_for),
          let_go_(let_go ? std::move(let_go) : Release(free_and_give_back)) {}

    // Keeps the text and answers its ticket.
    std::string keep(std::string text, Clock::time_point now = Clock::now());
    // How many parts a text of `size` bytes is fetched in (at least one).
    size_t parts_of(size_t size) const { return size == 0 ? 1 : (size + part_bytes_ - 1) / part_bytes_; }
    // The next part of the text under the ticket, once; nothing for a ticket unknown or let
    // go, or a part other than the next. After the last part the text is let go.
    std::optional<std::string> take(std::string_view ticket, size_t part, Clock::time_point now = Clock::now());
    // The same as take, without copying the part out of the text.
    std::optional<KeptPart> take_part(std::string_view ticket, size_t part, Clock::time_point now = Clock::now());
    // Lets go of the texts kept too long.
    void drop_stale(Clock::time_point now = Clock::now());

    // Where texts let go of go from now on.
    void let_go_with(Release let_go) { let_go_ = let_go ? std::move(let_go) : Release(free_and_give_back); }

    size_t bytes() const { return bytes_; }
    Clock::duration keep_for() const { return keep_for_; }

private:
    struct Kept {
        std::string ticket;
        std::shared_ptr<const std::string> text;
        Clock::time_point at;
        size_t next = 0;  // the part to be fetched next
    };
    // Moves the stale texts to `out`.
    void drop_stale_into(Clock::time_point now, LetGo& out);
    void release(LetGo texts);

    std::deque<Kept> kept_;  // oldest first
    size_t bytes_ = 0;
    size_t part_bytes_;
    size_t max_bytes_;
    Clock::duration keep_for_;
    Release let_go_;
};

}  // namespace quorvane::platform
