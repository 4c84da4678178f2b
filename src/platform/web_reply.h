// How the window answers its page, in WebKit's terms: the reply of a script message, and the
// response to a request of the application scheme. The window host and the seams beside it
// (the long answers, the test hooks) answer through these.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quorvane::platform {

// The text a script message carries; empty when its value is no string.
std::string message_text(JSCValue* value);

// Answers a page message with a text and lets go of the reply. On the window's thread only; the
// text is short (a long answer goes by ticket, handover.h): its value is made in the window's
// own script context, not in that of the message, which the reply does not keep.
void return_text(WebKitScriptMessageReply* reply, const std::string& text);

// Answers a request of the app scheme with the bytes, taking over their reference.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type);

// Answers a request of the app scheme with "not found".
void finish_not_found(WebKitURISchemeRequest* request);

}  // namespace quorvane::platform
