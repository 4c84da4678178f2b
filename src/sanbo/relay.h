// The chat relay: one round trip of a question to the chat app that a
// route id names, through the relay in front of the chat service. The route
// id is only a path segment and admits to a paid app, so it never appears
// in an answer, an error text or a diagnostic line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/result.h"

namespace quorvane::sanbo {

// The relay's production origin; the installation setting
// QUORVANE_RELAY_URL replaces it (one trailing "/" dropped).
inline constexpr const char* kDefaultRelayUrl = "https://relay.quorvane.app";

std::string relay_base();

// The exchange's one total time limit: 120 s, or QUORVANE_RELAY_TIMEOUT_S
// seconds (tests) when that is a positive whole number.
std::chrono::milliseconds relay_timeout();

struct ChatInputs {
    std::optional<std::string> prev_summary;
    std::optional<std::string> next_topic;
    std::optional<std::string> call_name;
};

struct SanboReply {
    std::string answer;
    std::optional<std::string> conversation_id;
    std::optional<std::string> message_id;  // `message_id`, else `id`
};

// "quorvane-" and 16 hex digits of a digest of a fixed prefix, the host
// name, "|" and the user name. Never fails.
std::string stable_user_id();

// The text itself up to 240 bytes; longer, its longest prefix of at most 240
// bytes that ends on a character boundary, followed by "…".
std::string head_for_log(std::string_view text);

// The request body: inputs, query, response_mode, user and, when given and
// not empty, conversation_id, in this order.
std::string chat_request_body(const std::string& query, const ChatInputs& inputs,
                              const std::optional<std::string>& conversation_id);

// Reads a 2xx body: one JSON object whose `answer` is a text and whose
// `conversation_id`, `message_id` and `id` are texts or null, none given
// twice; other members are ignored. Error: the other-error text with the
// reader's message and the start of the body. Every route id the
// installation knows, and `route`, is masked in the answer and the error
// text, however they write it (also escaped); the ids stay as sent.
Result<SanboReply, AppError> read_chat_reply(std::string_view body, std::string_view route = {});

// The failures of the exchange name the relay, the service that failed:
// one that could not be reached or read (with the HTTP client's words), and
// one that answered an error status (with the status and the body's words;
// an HTML page as its title or first words, never markup).
inline constexpr std::string_view kRelayUnreachable = "AI-Orin の中継サーバーにつながりませんでした: ";
inline constexpr std::string_view kRelayRefused = "AI-Orin の中継サーバーがエラーを返しました: HTTP ";

// POSTs the question to {base}/dify/{route}/v1/chat-messages.
Result<SanboReply, AppError> call_dify(const std::string& route, const std::string& query, const ChatInputs& inputs,
                                      const std::optional<std::string>& conversation_id);

}  // namespace quorvane::sanbo
