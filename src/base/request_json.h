// Reading the JSON text of one request: the page's message, or a request line
// of the headless test driver.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane {

// Reads a request's JSON text as nlohmann::json::parse(text, nullptr, false)
// does (a text that is not JSON gives a discarded value), with one saving: in
// the top-level object, and in the object under the member `args_key` when
// one is named, a member "bytes" holding a plain array of integers 0 to 255
// (the page sends a file that way) is read straight into a binary value,
// without a JSON value per element. Any other shape of it is read as usual.
// `raw_key`, when named, is a member of the top-level object read the same
// way (the page's message carries a raw body of bytes under it).
nlohmann::json parse_request_json(std::string_view text, std::string_view args_key = {},
                                  std::string_view raw_key = {});

}  // namespace quorvane
