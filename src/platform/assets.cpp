/*
 * Turns a request path into table keys and unpacks the first embedded file that answers. A file
 * that fails to unpack counts as absent, so the search moves on to the next key.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include "base/text.h"
#include "platform/asset_table.h"

namespace quorvane::platform {

std::string request_path_text(std::string_view path) { return lossy_utf8(percent_decode(path)); }

std::optional<std::string> asset_bytes(std::string_view key) {
    for (const AssetEntry& e : asset_entries()) {
        if (key != e.key) continue;
        std::string out(e.size, '\0');
        size_t size = e.size;
        // `size` goes in as the room in `out` and comes back as the bytes written; a stream
        // shorter than the table says is refused too.
        if (BrotliDecoderDecompress(e.packed_size, e.packed, &size, reinterpret_cast<uint8_t*>(out.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
            size != e.size)
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
    auto ends = [&](std::string_view ext) {
        return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

std::optional<Served> serve_path(std::string_view request_path) {
    // Dropped before decoding, so a final "%2F" is kept.
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = request_path_text(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path[0] == '/') {
        path.erase(0, 1);
    }
    // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". An unknown
    // "/img/x.png" thus gets the index page, typed "text/html" after the key that answered.
    const std::string tries[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const std::string& t : tries) {
        std::string key = "/" + t;
        if (auto bytes = asset_bytes(key))
            return Served{key, std::string(content_type_for(key)), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace quorvane::platform
