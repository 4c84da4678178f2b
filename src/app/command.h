// How one command reads its arguments and answers.
//
// A row of the registry is a name, a mode and a handler. The handler reads
// its arguments from a Call, in declared order; the first argument that
// fails decides the rejection text and the operation is not called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "commands/result.h"

namespace quorvane {

using ordered_json = nlohmann::ordered_json;

// One answer: resolved with a value, or rejected with an error text.
struct Answer {
    bool ok = true;
    ordered_json value;  // the result, or the error text as a JSON string

    static Answer resolve(ordered_json v) { return {true, std::move(v)}; }
    static Answer reject(std::string text) { return {false, ordered_json(std::move(text))}; }
};

enum class Mode { Sync, Async };

class Call {
public:
    Call(std::string name, nlohmann::json args, const AppState* state, AppHandle* app)
        : name_(std::move(name)), args_(std::move(args)), state_(state), app_(app) {}

    const std::string& name() const { return name_; }

    // The registered application state; a rejection when none is registered.
    const AppState& state();
    AppHandle& app() { return *app_; }

    // Argument readers, by camelCase key. A failure is recorded once.
    std::optional<std::string> text(const char* key);
    std::optional<std::string> opt_text(const char* key);  // absent / null → no value
    std::optional<int64_t> i64(const char* key);
    std::optional<int64_t> opt_i64(const char* key);
    std::optional<bool> boolean(const char* key);
    std::optional<std::vector<uint8_t>> bytes(const char* key);
    // A JSON array of objects decoded with nlohmann's from_json for T.
    template <class T>
    std::optional<std::vector<T>> records(const char* key);
    // Any JSON value (for commands that take a whole object).
    std::optional<nlohmann::json> raw(const char* key);

    bool failed() const { return failure_.has_value(); }

    // Runs the operation unless an argument failed, and turns what it gives
    // into an answer: a value resolves, an error text rejects, nothing is null.
    template <class F>
    Answer done(F&& op);

private:
    const nlohmann::json* lookup(const char* key);
    void fail(const char* key, const std::string& detail);

    std::string name_;
    nlohmann::json args_;
    const AppState* state_;
    AppHandle* app_;
    std::optional<std::string> failure_;
    AppState empty_state_;
};

// ---- turning results into answers ----------------------------------------

template <class T>
Answer to_answer(T&& v);

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};
}  // namespace detail

template <class T>
Answer to_answer(T&& v) {
    using D = std::decay_t<T>;
    if constexpr (detail::is_result<D>::value) {
        if (!v.ok()) return Answer::reject(std::string(v.error()));
        if constexpr (std::is_same_v<decltype(v.value()), void>) {
            return Answer::resolve(nullptr);
        } else {
            return to_answer(std::move(v).value());
        }
    } else if constexpr (std::is_same_v<D, Unit>) {
        return Answer::resolve(nullptr);
    } else {
        return Answer::resolve(ordered_json(std::forward<T>(v)));
    }
}

// Result<void, std::string> has no value(): handled here.
inline Answer to_answer(Result<void, std::string>&& r) {
    if (!r.ok()) return Answer::reject(r.error());
    return Answer::resolve(nullptr);
}

template <class F>
Answer Call::done(F&& op) {
    if (failure_) return Answer::reject(*failure_);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        op();
        return Answer::resolve(nullptr);
    } else {
        return to_answer(op());
    }
}

template <class T>
std::optional<std::vector<T>> Call::records(const char* key) {
    if (failure_) return std::nullopt;
    const nlohmann::json* v = lookup(key);
    if (!v) return std::nullopt;
    try {
        if (!v->is_array()) {
            fail(key, "invalid type: " + std::string(v->type_name()) + ", expected a sequence");
            return std::nullopt;
        }
        std::vector<T> out;
        for (const auto& e : *v) out.push_back(e.template get<T>());
        return out;
    } catch (const nlohmann::json::exception& e) {
        fail(key, e.what());
        return std::nullopt;
    }
}

using Handler = std::function<Answer(Call&)>;

struct CommandRow {
    const char* name;
    Mode mode;
    Handler handler;
};

}  // namespace quorvane
