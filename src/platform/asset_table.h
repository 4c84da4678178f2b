// The table of the embedded front-end files, generated at build time: each
// entry is one file of the assembled page, Brotli-compressed, keyed by its
// path with a leading "/".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quorvane::platform {

struct AssetEntry {
    const char* key;                // "/index.html", "/img/orin.png", …
    const unsigned char* packed;    // Brotli stream
    std::size_t packed_size;
    std::size_t size;               // bytes after decompression
};

std::span<const AssetEntry> asset_entries();

// "'sha256-…'" for each embedded script file ("/mihon.js").
std::vector<std::string> script_hashes();

}  // namespace quorvane::platform
