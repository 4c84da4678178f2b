#include "platform/assets.h"

#include <brotli/decode.h>

#include "platform/asset_table.h"

namespace quorvane::platform {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at s[i], or the length of the maximal
// invalid prefix as a negative number (at least -1).
int utf8_step(const std::string& s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -k;
        unsigned char b = at(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -k;
    }
    return need + 1;
}

}  // namespace

std::string percent_decode(std::string_view path) {
    std::string raw;
    raw.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            int h = hex_value(path[i + 1]), l = hex_value(path[i + 2]);
            if (h >= 0 && l >= 0) {
                raw += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        raw += path[i];
    }
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        int n = utf8_step(raw, i);
        if (n > 0) {
            out.append(raw, i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

std::optional<std::string> asset_bytes(std::string_view key) {
    for (const AssetEntry& e : asset_entries()) {
        if (key != e.key) continue;
        std::string out(e.size, '\0');
        size_t size = e.size;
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
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path[0] == '/') {
        path.erase(0, 1);
    }
    const std::string tries[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const std::string& t : tries) {
        std::string key = "/" + t;
        if (auto bytes = asset_bytes(key))
            return Served{key, std::string(content_type_for(key)), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace quorvane::platform
