// The window's long-answer channel: an answer too long for the reply of the page's message is
// kept under a ticket (handover.h), the reply names it, and the application scheme hands the
// text's parts to the window's own page as its bridge fetches them. Texts let go are freed off
// the window's thread, and the memory of those never fetched is given back to the system once
// the page has been quiet for a while. On the window's thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/handover.h"
#include "platform/page_calls.h"

namespace quorvane::platform {

class AnswerChannel {
public:
    // `calls` runs the freeing off the window's thread; it outlives the channel and every
    // task it was given.
    explicit AnswerChannel(PageCalls& calls) : calls_(calls) {}
    AnswerChannel(const AnswerChannel&) = delete;
    AnswerChannel& operator=(const AnswerChannel&) = delete;

    // Before the page exists: draws the window's answer key, and from then on frees the texts
    // let go off the window's thread.
    void start();
    // The key the bridge script sends with each fetch of a part (kAnswerKeyHeader).
    const std::string& key() const { return key_; }

    // Where a kept text waits.
    struct Ticket {
        std::string ticket;
        size_t parts = 0;
    };
    // Keeps the text for the page to fetch.
    Ticket keep(std::string text);
    // Keeps a long answer's text and answers the reply that names its ticket (ticket_reply);
    // a text not fetched in time is let go a while later.
    std::string hand_over(std::string text);

    // Answers a request of the app scheme under kAnswerPath (`rest`: the path after it): the
    // next part of a kept text, handed over where it lies, when this window's own page asks
    // for it (answer_fetch_allowed); "not found" for any other.
    void serve_part(WebKitURISchemeRequest* request, std::string_view rest, WebKitWebView* view);

private:
    friend struct AnswerChannelCallbacks;

    PageCalls& calls_;
    std::string key_;
    KeptAnswers kept_;                   // long answers waiting for the page to fetch them
    size_t freed_since_given_back_ = 0;  // bytes of answers freed since memory was last given back
    guint give_back_source_ = 0;         // the wait for a quiet page before it is given back
};

}  // namespace quorvane::platform
