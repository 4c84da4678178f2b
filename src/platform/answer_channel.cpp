#include "platform/answer_channel.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/bridge.h"
#include "platform/web_reply.h"

namespace quorvane::platform {

namespace {

// The memory of answers let go unfetched is given back to the system once no part has been
// handed to the page for this long: giving it back goes through the whole heap, which would
// hold up the threads that build and hand over the answers of a screen still loading.
constexpr guint kQuietBeforeGivingBackSeconds = 3;

// A part handed to the page: the text it lies in, held until the page has read it.
struct HeldPart {
    AnswerChannel* channel;
    std::shared_ptr<const std::string> text;
};

// What the window knows of a request for a kept answer's part.
AnswerFetch answer_fetch_of(WebKitURISchemeRequest* request, WebKitWebView* view) {
    AnswerFetch f;
    f.from_window_view = view && webkit_uri_scheme_request_get_web_view(request) == view;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    f.method = method ? method : "";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (origin) f.origin = origin;
    const std::string key_header(kAnswerKeyHeader);
    const char* key = headers ? soup_message_headers_get_one(headers, key_header.c_str()) : nullptr;
    if (key) f.key = key;
    return f;
}

}  // namespace

// The C callbacks of the channel. None of them lets an exception out.
struct AnswerChannelCallbacks {
    // Texts let go are freed on a worker, not on the window's thread (freeing megabytes takes
    // the process's memory-map lock, which the window's thread waits for in its turn). The
    // memory of those let go unfetched (`give_back`) is given back to the system once the page
    // has been quiet for a while; that of answers the page read is used again by the next.
    static void let_go_elsewhere(AnswerChannel* c, LetGo texts, bool give_back) {
        c->calls_.spawn_task([c, texts = std::move(texts), give_back]() mutable {
            const size_t bytes = free_texts(std::move(texts));
            if (bytes && give_back) g_idle_add(note_freed, new std::pair<AnswerChannel*, size_t>(c, bytes));
        });
    }

    static gboolean note_freed(gpointer data) {
        auto* n = static_cast<std::pair<AnswerChannel*, size_t>*>(data);
        AnswerChannel* c = n->first;
        c->freed_since_given_back_ += n->second;
        delete n;
        if (c->freed_since_given_back_ >= kTrimAfterBytes) give_back_when_quiet(c);
        return G_SOURCE_REMOVE;
    }

    // (Re)starts the wait for a quiet page before the memory is given back.
    static void give_back_when_quiet(AnswerChannel* c) {
        if (c->give_back_source_) g_source_remove(c->give_back_source_);
        c->give_back_source_ = g_timeout_add_seconds(kQuietBeforeGivingBackSeconds, give_back, c);
    }

    static gboolean give_back(gpointer self) {
        auto* c = static_cast<AnswerChannel*>(self);
        c->give_back_source_ = 0;
        c->freed_since_given_back_ = 0;
        c->calls_.spawn_task(give_back_memory);
        return G_SOURCE_REMOVE;
    }

    // Answers a request of the app scheme with a part of a kept answer, handed over where it
    // lies (the stream holds the text until it has been read).
    static void finish_with_part(AnswerChannel* c, WebKitURISchemeRequest* request, KeptPart part) {
        if (c->give_back_source_) give_back_when_quiet(c);
        const std::string_view view = part.view();
        auto* held = new HeldPart{c, std::move(part.text)};
        GBytes* bytes = g_bytes_new_with_free_func(
            view.data(), view.size(),
            [](gpointer p) {
                auto* held = static_cast<HeldPart*>(p);
                let_go_elsewhere(held->channel, {std::move(held->text)}, false);
                delete held;
            },
            held);
        finish_with_bytes(request, bytes, "text/plain; charset=utf-8");
    }

    static gboolean drop_stale_answers(gpointer self) {
        static_cast<AnswerChannel*>(self)->kept_.drop_stale();
        return G_SOURCE_REMOVE;
    }
};

void AnswerChannel::start() {
    key_ = new_bridge_token();
    // a text whose last part the page still reads is freed once read, through that part
    kept_.let_go_with([this](LetGo texts) {
        std::erase_if(texts, [](const auto& t) { return t.use_count() > 1; });
        if (!texts.empty()) AnswerChannelCallbacks::let_go_elsewhere(this, std::move(texts), true);
    });
}

AnswerChannel::Ticket AnswerChannel::keep(std::string text) {
    const size_t parts = kept_.parts_of(text.size());
    return {kept_.keep(std::move(text)), parts};
}

// A long answer is kept for the page to fetch, and the reply names its ticket; texts not
// fetched are let go a while later.
std::string AnswerChannel::hand_over(std::string text) {
    Ticket kept = keep(std::move(text));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kept_.keep_for()).count();
    g_timeout_add_seconds(static_cast<guint>(seconds) + 1, AnswerChannelCallbacks::drop_stale_answers, this);
    return ticket_reply(kept.ticket, kept.parts);
}

void AnswerChannel::serve_part(WebKitURISchemeRequest* request, std::string_view rest, WebKitWebView* view) {
    std::optional<KeptPart> text;
    auto part = answer_part_of(rest);
    if (part && answer_fetch_allowed(answer_fetch_of(request, view), key_))
        text = kept_.take_part(part->first, part->second);
    if (!text) return finish_not_found(request);
    AnswerChannelCallbacks::finish_with_part(this, request, std::move(*text));
}

}  // namespace quorvane::platform
