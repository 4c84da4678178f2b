#include "app/command.h"

#include <limits>

#include "base/outside_json.h"
#include "base/user_files.h"

namespace quorvane {

namespace {

// An integer of the JSON value that lies in [lo, hi], or the reader's text.
Result<int64_t, std::string> integer_in(const nlohmann::json& v, int64_t lo, int64_t hi, const char* expected) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi)) return err(invalid_value(v, expected));
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < lo || i > hi) return err(invalid_value(v, expected));
        return i;
    }
    return err(invalid_type(v, expected));
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view s, size_t& i) {
    while (i < s.size() && json_space(s[i])) ++i;
}

constexpr size_t kNone = std::string_view::npos;

// The index after the string that opens at s[i], or kNone.
size_t string_end(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return kNone;
}

// The index after the value that starts at s[i], or kNone. Only finds the
// extent; the value itself is checked by whoever reads it.
size_t value_end(std::string_view s, size_t i) {
    if (i >= s.size()) return kNone;
    if (s[i] == '"') return string_end(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') {
                size_t e = string_end(s, i);
                if (e == kNone) return kNone;
                i = e - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return kNone;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !json_space(s[i])) ++i;
    return i;
}

// "[1, 2, 255]" as bytes: decimal integers 0 to 255 without sign, fraction,
// exponent or leading zero. Anything else answers no value, and the caller
// reads the array the usual way (which also words any error as before).
std::optional<std::vector<uint8_t>> plain_byte_array(std::string_view s) {
    std::vector<uint8_t> out;
    out.reserve(s.size() / 3);
    size_t i = 1;
    skip_space(s, i);
    if (i < s.size() && s[i] == ']') return i + 1 == s.size() ? std::optional(std::move(out)) : std::nullopt;
    const char* p = s.data();
    const size_t n = s.size();
    for (;;) {
        if (i >= n || p[i] < '0' || p[i] > '9') return std::nullopt;
        unsigned v = static_cast<unsigned>(p[i++] - '0');
        if (v == 0 && i < n && p[i] >= '0' && p[i] <= '9') return std::nullopt;
        while (i < n && p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + static_cast<unsigned>(p[i++] - '0');
            if (v > 255) return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(v));
        skip_space(s, i);
        if (i >= n) return std::nullopt;
        if (p[i] == ']') return i + 1 == n ? std::optional(std::move(out)) : std::nullopt;
        if (p[i] != ',') return std::nullopt;
        ++i;
        skip_space(s, i);
    }
}

// One object, member by member; no value when the text is not a plain
// object as expected (the caller then parses it the usual way).
std::optional<nlohmann::json> read_request_object(std::string_view s, std::string_view args_key,
                                                  std::string_view raw_key) {
    size_t i = 0;
    skip_space(s, i);
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    ++i;
    nlohmann::json obj = nlohmann::json::object();
    skip_space(s, i);
    if (i < s.size() && s[i] == '}') {
        ++i;
    } else {
        for (;;) {
            if (i >= s.size() || s[i] != '"') return std::nullopt;
            size_t key_end = string_end(s, i);
            if (key_end == kNone) return std::nullopt;
            nlohmann::json key = nlohmann::json::parse(s.substr(i, key_end - i), nullptr, false);
            if (!key.is_string()) return std::nullopt;
            i = key_end;
            skip_space(s, i);
            if (i >= s.size() || s[i] != ':') return std::nullopt;
            ++i;
            skip_space(s, i);
            size_t end = value_end(s, i);
            if (end == kNone) return std::nullopt;
            std::string_view slice = s.substr(i, end - i);
            const std::string& name = key.get_ref<const std::string&>();
            std::optional<nlohmann::json> value;
            if ((name == "bytes" || (!raw_key.empty() && name == raw_key)) && slice.front() == '[') {
                if (auto b = plain_byte_array(slice)) value = nlohmann::json::binary(std::move(*b));
            } else if (!args_key.empty() && name == args_key && slice.front() == '{') {
                value = read_request_object(slice, {}, {});
                if (!value) return std::nullopt;
            }
            if (!value) {
                value = nlohmann::json::parse(slice, nullptr, false);
                if (value->is_discarded()) return std::nullopt;
            }
            obj[name] = std::move(*value);
            i = end;
            skip_space(s, i);
            if (i < s.size() && s[i] == ',') {
                ++i;
                skip_space(s, i);
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip_space(s, i);
    if (i != s.size()) return std::nullopt;
    return obj;
}

}  // namespace

nlohmann::json parse_request_json(std::string_view text, std::string_view args_key, std::string_view raw_key) {
    // No screen sends arguments nested more than a few levels; deeper would
    // run the stack out when a command copies or writes them back.
    if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    if (auto obj = read_request_object(text, args_key, raw_key)) return std::move(*obj);
    return nlohmann::json::parse(text, nullptr, false);
}

std::string answer_text(const Answer& a) {
    return a.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Call::fail(const char* key, const std::string& detail) {
    if (failure_) return;
    failure_ = "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + detail;
}

const AppState& Call::state() {
    if (state_) return *state_;
    if (!failure_)
        failure_ = "state not managed for field `state` on command `" + name_ +
                   "`. You must call `.manage()` before using this command";
    return empty_state_;
}

const nlohmann::json* Call::lookup(const char* key, Need need) {
    if (failure_) return nullptr;
    if (args_.is_binary()) {
        fail(key, "command " + name_ + " expected a value for key " + key + " but the IPC call used a bytes payload");
        return nullptr;
    }
    const nlohmann::json* found = nullptr;
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end()) found = &*it;
    }
    if (need == Need::Optional) return found && !found->is_null() ? found : nullptr;
    if (!found) fail(key, "command " + name_ + " missing required key " + key);
    return found;
}

std::optional<std::string> Call::as_text(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        fail(key, invalid_type(*v, "a string"));
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<int64_t> Call::as_i64(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    auto n = integer_in(*v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64");
    if (!n) {
        fail(key, n.error());
        return std::nullopt;
    }
    return *n;
}

std::optional<std::string> Call::text(const char* key) { return as_text(key, lookup(key, Need::Required)); }
std::optional<std::string> Call::opt_text(const char* key) { return as_text(key, lookup(key, Need::Optional)); }
std::optional<int64_t> Call::i64(const char* key) { return as_i64(key, lookup(key, Need::Required)); }
std::optional<int64_t> Call::opt_i64(const char* key) { return as_i64(key, lookup(key, Need::Optional)); }

std::optional<double> Call::as_f64(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (!v->is_number()) {
        fail(key, invalid_type(*v, "f64"));
        return std::nullopt;
    }
    return v->get<double>();
}

std::optional<uint64_t> Call::as_u64(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) {
        fail(key, invalid_value(*v, "u64"));
        return std::nullopt;
    }
    fail(key, invalid_type(*v, "u64"));
    return std::nullopt;
}

std::optional<std::vector<std::string>> Call::as_texts(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (!v->is_array()) {
        fail(key, invalid_type(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_string()) {
            fail(key, invalid_type(e, "a string"));
            return std::nullopt;
        }
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<double> Call::f64(const char* key) { return as_f64(key, lookup(key, Need::Required)); }
std::optional<double> Call::opt_f64(const char* key) { return as_f64(key, lookup(key, Need::Optional)); }
std::optional<uint64_t> Call::u64(const char* key) { return as_u64(key, lookup(key, Need::Required)); }
std::optional<uint64_t> Call::opt_u64(const char* key) { return as_u64(key, lookup(key, Need::Optional)); }
std::optional<std::vector<std::string>> Call::texts(const char* key) {
    return as_texts(key, lookup(key, Need::Required));
}
std::optional<std::vector<std::string>> Call::opt_texts(const char* key) {
    return as_texts(key, lookup(key, Need::Optional));
}

template <class T>
std::optional<T> Call::no_nul(const char* key, std::optional<T> v) {
    if (!v) return v;
    bool nul = false;
    if constexpr (std::is_same_v<T, std::string>) {
        nul = holds_nul(*v);
    } else {
        for (const auto& s : *v) nul = nul || holds_nul(s);
    }
    if (!nul) return v;
    if (!failure_) failure_ = nul_in_path_text(key);
    return std::nullopt;
}

std::optional<std::string> Call::path(const char* key) { return no_nul(key, text(key)); }
std::optional<std::string> Call::opt_path(const char* key) { return no_nul(key, opt_text(key)); }
std::optional<std::vector<std::string>> Call::opt_paths(const char* key) { return no_nul(key, opt_texts(key)); }

std::optional<uint8_t> Call::u8(const char* key) {
    const nlohmann::json* v = lookup(key, Need::Required);
    if (!v) return std::nullopt;
    auto n = integer_in(*v, 0, 255, "u8");
    if (!n) {
        fail(key, n.error());
        return std::nullopt;
    }
    return static_cast<uint8_t>(*n);
}

std::optional<bool> Call::boolean(const char* key) { return as_bool(key, lookup(key, Need::Required)); }
std::optional<bool> Call::opt_boolean(const char* key) { return as_bool(key, lookup(key, Need::Optional)); }

std::optional<bool> Call::as_bool(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        fail(key, invalid_type(*v, "a boolean"));
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::vector<uint8_t>> Call::bytes(const char* key) {
    const nlohmann::json* v = lookup(key, Need::Required);
    if (!v) return std::nullopt;
    if (v->is_binary()) return v->get_binary();
    if (!v->is_array()) {
        fail(key, invalid_type(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto b = integer_in(e, 0, 255, "u8");
        if (!b) {
            fail(key, b.error());
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(*b));
    }
    return out;
}

std::optional<nlohmann::json> Call::raw(const char* key) {
    const nlohmann::json* v = lookup(key, Need::Required);
    if (!v) return std::nullopt;
    return *v;
}

}  // namespace quorvane
