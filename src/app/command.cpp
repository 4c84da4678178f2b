/*
 * Turns the JSON arguments of one call into typed C++ values and keeps the first failure as the
 * call's rejection text. Each reader finds its value through lookup, then a converter checks the
 * JSON type and range and either returns the value or records why it cannot. Readers share
 * failure_: once it is set, lookup returns null and the converters pass that on as no value. A
 * handler can therefore read all its arguments in a row without testing each, because done checks
 * failure_ before it runs the operation.
 */
#include "app/command.h"

#include <limits>

#include "base/user_files.h"

namespace quorvane {

namespace {

// An integer of the JSON value that lies in [lo, hi], or the reader's text.
Result<int64_t, std::string> integer_in(const nlohmann::json& v, int64_t lo, int64_t hi, const char* expected) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values,
    // and 18446744073709551615 read as int64_t would turn into -1. This branch skips lo, since the
    // ranges used here start at 0 or below. For 0 to 255, 256 and -1 are invalid values, while 1.0
    // is an invalid type.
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

}  // namespace

void Call::fail(const char* key, const std::string& detail) {
    if (failure_) return;
    failure_ = "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + detail;
}

const AppState& Call::state() {
    if (state_) return *state_;
    if (!failure_)
        failure_ = "state not managed for field `state` on command `" + name_ +
                   "`. You must call `.manage()` before using this command";
    // The caller needs a reference even without a registered state, so it gets an empty one; the
    // failure recorded above keeps done from running the operation on it.
    return empty_state_;
}

const nlohmann::json* Call::lookup(const char* key, Need need) {
    if (failure_) return nullptr;
    // A raw body has no keys, so even an optional reader fails here instead of answering that the
    // value is absent.
    if (args_.is_binary()) {
        fail(key, "command " + name_ + " expected a value for key " + key + " but the IPC call used a bytes payload");
        return nullptr;
    }
    const nlohmann::json* found = nullptr;
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end()) found = &*it;
    }
    // Null counts as absent only for an optional key. A required key holding null is returned as
    // found, so text rejects it by type while raw passes it on. The pointer leads into args_ and
    // is valid only while that stays unchanged.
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
// No value from an optional reader means either absent or failed; only failed() or failure() tells
// the two apart.
std::optional<std::string> Call::opt_text(const char* key) { return as_text(key, lookup(key, Need::Optional)); }
std::optional<int64_t> Call::i64(const char* key) { return as_i64(key, lookup(key, Need::Required)); }
std::optional<int64_t> Call::opt_i64(const char* key) { return as_i64(key, lookup(key, Need::Optional)); }

std::optional<double> Call::as_f64(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    // Integers pass too, but beyond 2^53 they may be rounded: 9007199254740993 reads as
    // 9007199254740992.
    if (!v->is_number()) {
        fail(key, invalid_type(*v, "f64"));
        return std::nullopt;
    }
    return v->get<double>();
}

std::optional<uint64_t> Call::as_u64(const char* key, const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    // The parser stores non-negative integers as unsigned, so an integer from parsed text that
    // gets this far is negative. It is reported as a bad value, whereas 1.5 or a string is a bad
    // type.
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
        // One wrong element rejects the whole list, and the text describes that element, not the
        // array.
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

// Serves both a single text and a list of texts, where one NUL in any entry refuses the whole
// list. An empty optional passes through untouched, whether the key was absent or its reader
// failed. The refusal is stored directly instead of through fail, so it lacks the "invalid args"
// wording.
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
    // Bytes arrive either as a binary value under the key or as an array of numbers. In the array
    // each element must be an integer from 0 to 255, so [0, 255] gives two bytes and [1, 256]
    // rejects the argument.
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
