// Made-up key material for the tests of the credential mask: `n` characters
// of `chars`, the same on every run (a fixed congruential sequence), none of
// them ever a real key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::testing {

inline std::string made_up(std::string_view chars, size_t n, uint32_t seed) {
    std::string out;
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        out.push_back(chars[(x >> 8) % chars.size()]);
    }
    return out;
}

inline constexpr std::string_view kHexChars = "0123456789abcdef";
inline constexpr std::string_view kAlnumChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kB64UrlChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
inline constexpr std::string_view kB64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace quorvane::testing
