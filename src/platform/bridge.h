// The page's bridge to the backend, apart from the web view itself: the
// script that defines window.__QUORVANE__, the messages it sends, who may
// send them, and where a call goes (the plugin layer, or whoever answers the
// page's calls of commands).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/handover.h"  // encode_answer, the reply the bridge script reads
#include "platform/page_calls.h"

namespace quorvane::platform {

// The name under which the web view exposes the message handler.
inline constexpr const char* kBridgeHandler = "quorvane";

// The script injected at document start into the top frame. It defines
// window.__QUORVANE__ (core.invoke, event.listen) only in a document of the
// application's origin, signs every message with `token`, and sends
// `answer_key` with every fetch of a long answer's part.
std::string bridge_script(std::string_view token, std::string_view answer_key = {});

// A fresh random token (hex text) for one web view.
std::string new_bridge_token();

// One call as the bridge script sends it.
struct BridgeRequest {
    std::string token;
    std::string name;
    nlohmann::json args;  // an object, or a binary value for a bytes payload
    // The message could only be read with broken characters (a lone surrogate, bytes
    // that are not UTF-8) set aside: token and name are known, the arguments are not.
    bool args_unreadable = false;
};

// Nothing when the text is not a message of the bridge script at all.
std::optional<BridgeRequest> decode_request(std::string_view text);

// Who sent a call: the label of the window, the address of the document in
// its main frame, and whether the message carried the main frame's token.
struct Sender {
    std::string_view window_label;
    std::string_view document_uri;
    bool token_matches = false;
};

// Only the main frame of the window "main" with a document of the
// application's origin may call.
bool sender_allowed(const Sender& s);

// The text a refused sender's call is rejected with.
std::string sender_refused_text();

// The text an accepted sender's call is rejected with when its arguments could not be read.
std::string args_unreadable_text();

// The function the host calls to deliver an event to the page's listeners;
// its arguments are the event name and the payload as JSON text.
inline constexpr const char* kDeliverEventBody =
    "if (typeof window.__QUORVANE_DELIVER__ === 'function') window.__QUORVANE_DELIVER__(e, p);";

// Routes one accepted call. A plugin call is checked against the allow-list
// and answered by the platform layer (the opener's from a task of `calls`,
// once the opener has answered); any other name goes to `calls` to be run
// now, and an unknown one is rejected with "Command {} not found".
void route_call(PageCalls& calls, const std::string& name, nlohmann::json args, std::string_view window_label,
                const AppState* state, AppHandle* app, Reply reply);

// Routes one accepted call as the window does: a plugin call as route_call
// does, a command with PageCalls::call_in_order, so that sync commands run
// off the window's thread, one after the other in the order they came, and
// only those that must act there run on the window's thread through
// `host_thread`.
void route_call_in_order(PageCalls& calls, const std::string& name, nlohmann::json args,
                         std::string_view window_label, const AppState* state, AppHandle* app, Reply reply,
                         HostThread host_thread);

// Where a message came from, as the window knows it when the message arrives.
struct MessageSource {
    std::string window_label;
    std::string document_uri;  // the document in the window's main frame
    std::string token;         // the token of the window's bridge script
};

// A message longer than this (a file the page sends as bytes is megabytes of text) is read on
// the sync lane, so that the window paints and takes input while it is read; a shorter one
// is read at once, and an async call in it starts without waiting for the lane.
inline constexpr size_t kReadOnLaneBound = 64 * 1024;

// Sees an accepted call before it is routed (the window's call log in test runs).
using AcceptedCall = std::function<void(const std::string& name, const nlohmann::json& args)>;

// Reads one message of the page and answers or routes its call: a message that is not the
// bridge's or comes from a sender not allowed is rejected with sender_refused_text(), one
// whose arguments could not be read with args_unreadable_text(), and an accepted call goes
// on as route_call_in_order sends it. A message up to kReadOnLaneBound is read on the calling
// thread; a longer one in its turn on the sync lane of `calls`, after every sync call before
// it, where its call then runs as in that turn (a plugin call on the host's thread).
void take_message(PageCalls& calls, std::string text, MessageSource from, const AppState* state, AppHandle* app,
                  Reply reply, HostThread host_thread, AcceptedCall accepted = {});

}  // namespace quorvane::platform
