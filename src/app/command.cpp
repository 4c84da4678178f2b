#include "app/command.h"

namespace quorvane {

namespace {
std::string type_detail(const nlohmann::json& v, const char* expected) {
    return std::string("invalid type: ") + v.type_name() + ", expected " + expected;
}
}  // namespace

void Call::fail(const char* key, const std::string& detail) {
    if (failure_) return;
    failure_ = "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + detail;
}

const AppState& Call::state() {
    if (!state_) {
        if (!failure_)
            failure_ = "state not managed for field `state` on command `" + name_ +
                       "`. You must call `.manage()` before using this command";
        return empty_state_;
    }
    return *state_;
}

const nlohmann::json* Call::lookup(const char* key) {
    if (failure_) return nullptr;
    if (!args_.is_object()) {
        if (args_.is_binary()) {
            fail(key, "command " + name_ + " expected a value for key " + key +
                          " but the IPC call used a bytes payload");
            return nullptr;
        }
        fail(key, "command " + name_ + " missing required key " + key);
        return nullptr;
    }
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) {
        fail(key, "command " + name_ + " missing required key " + key);
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> Call::text(const char* key) {
    const nlohmann::json* v = lookup(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        fail(key, type_detail(*v, "a string"));
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::string> Call::opt_text(const char* key) {
    if (failure_ || !args_.is_object()) return std::nullopt;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    return text(key);
}

std::optional<int64_t> Call::i64(const char* key) {
    const nlohmann::json* v = lookup(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            fail(key, "invalid value: integer `" + v->dump() + "`, expected i64");
            return std::nullopt;
        }
        return v->get<int64_t>();
    }
    if (v->is_number_float()) {
        fail(key, "invalid type: floating point `" + v->dump() + "`, expected i64");
        return std::nullopt;
    }
    fail(key, type_detail(*v, "i64"));
    return std::nullopt;
}

std::optional<int64_t> Call::opt_i64(const char* key) {
    if (failure_ || !args_.is_object()) return std::nullopt;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    return i64(key);
}

std::optional<bool> Call::boolean(const char* key) {
    const nlohmann::json* v = lookup(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        fail(key, type_detail(*v, "a boolean"));
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::vector<uint8_t>> Call::bytes(const char* key) {
    const nlohmann::json* v = lookup(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
        fail(key, type_detail(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_number_integer()) {
            fail(key, e.is_number_float() ? "invalid type: floating point `" + e.dump() + "`, expected u8"
                                          : type_detail(e, "u8"));
            return std::nullopt;
        }
        if (e.is_number_unsigned() ? e.get<uint64_t>() > 255 : (e.get<int64_t>() < 0 || e.get<int64_t>() > 255)) {
            fail(key, "invalid value: integer `" + e.dump() + "`, expected u8");
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(e.get<int64_t>()));
    }
    return out;
}

std::optional<nlohmann::json> Call::raw(const char* key) {
    const nlohmann::json* v = lookup(key);
    if (!v) return std::nullopt;
    return *v;
}

}  // namespace quorvane
