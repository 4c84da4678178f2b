#include "platform/web_reply.h"

#include <cassert>

namespace quorvane::platform {

namespace {

// The script context the replies' values are made in: made once, on the window's thread, and
// used there only. A reply that kept the context of the message it answers would hold it (and
// the engine under it, which WebKit lets go of once the page has been quiet a while) for as
// long as its command runs, minutes for a large business, and make its value there afterwards.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

}  // namespace

std::string message_text(JSCValue* value) {
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    return text;
}

void return_text(WebKitScriptMessageReply* reply, const std::string& text) {
    assert(g_main_context_is_owner(g_main_context_default()) && "script values are made on the window's thread");
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* v = jsc_value_new_string_from_bytes(reply_context(), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
}

}  // namespace quorvane::platform
