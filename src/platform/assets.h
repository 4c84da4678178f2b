// Serving the embedded page: finding the file for a request path of the
// application scheme, with its content type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

// The decompressed bytes of the file with this key ("/mihon.js"), or nothing
// when there is no such file or it cannot be decompressed. Decompresses anew
// on every call.
std::optional<std::string> asset_bytes(std::string_view key);

// Percent-decodes a request path; a sequence that is not valid UTF-8 is
// replaced with U+FFFD, not refused.
std::string request_path_text(std::string_view path);

// "text/html" for .html, "text/javascript" for .js, "image/png" for .png.
std::string_view content_type_for(std::string_view key);

struct Served {
    std::string key;           // the table key that answered
    std::string content_type;
    std::string bytes;
};

// The file for a request path: one trailing "/" dropped, percent-decoded,
// then the path itself, the path + ".html", the path + "/index.html" and
// finally "/index.html" are tried in that order.
std::optional<Served> serve_path(std::string_view request_path);

}  // namespace quorvane::platform
