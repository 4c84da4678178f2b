// How one command reads its arguments and answers.
//
// A row of the registry is a name, a mode and a handler. The handler reads
// its arguments from a Call, in declared order; the first argument that
// fails decides the rejection text, the readers after it read nothing, and
// the operation is not called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/app_state.h"
#include "base/error_text.h"
#include "base/json_error.h"
#include "base/result.h"
#include "platform/page_calls.h"

namespace quorvane {

using ordered_json = nlohmann::ordered_json;

// A command's answer and its text, as the page's bridge carries them.
using platform::Answer;
using platform::answer_text;

enum class Mode { Sync, Async };

class Call {
public:
    // `args` is the call's arguments object (a binary value when the page
    // sent a raw body). `state` is null until the setup step registered it.
    Call(std::string name, nlohmann::json args, const AppState* state, AppHandle* app)
        : name_(std::move(name)), args_(std::move(args)), state_(state), app_(app) {}

    const std::string& name() const { return name_; }

    // The registered application state; a rejection when none is registered.
    const AppState& state();
    AppHandle& app() { return *app_; }

    // Argument readers, by camelCase key. A failure is recorded once; after
    // it every reader answers no value without looking.
    std::optional<std::string> text(const char* key);
    std::optional<std::string> opt_text(const char* key);  // absent / null → no value
    std::optional<int64_t> i64(const char* key);
    std::optional<int64_t> opt_i64(const char* key);
    std::optional<bool> boolean(const char* key);
    // Absent or null → no value; otherwise `true` or `false`.
    std::optional<bool> opt_boolean(const char* key);
    // A real number; an integer-valued JSON number is accepted.
    std::optional<double> f64(const char* key);
    std::optional<double> opt_f64(const char* key);
    // An unsigned machine word (a negative number is rejected), and a small
    // unsigned integer from 0 to 255.
    std::optional<uint64_t> u64(const char* key);
    std::optional<uint64_t> opt_u64(const char* key);
    std::optional<uint8_t> u8(const char* key);
    // A text that names a place in the file system (a path, or a file name
    // that becomes one): refused with its own text when it holds a NUL,
    // where the system would end it and act on another place.
    std::optional<std::string> path(const char* key);
    std::optional<std::string> opt_path(const char* key);
    std::optional<std::vector<std::string>> opt_paths(const char* key);
    // A JSON array of strings.
    std::optional<std::vector<std::string>> texts(const char* key);
    std::optional<std::vector<std::string>> opt_texts(const char* key);
    std::optional<std::vector<uint8_t>> bytes(const char* key);
    // A JSON array of objects, each decoded with nlohmann's from_json for T.
    template <class T>
    std::optional<std::vector<T>> records(const char* key);
    // Any JSON value, null included (for commands that take a whole object).
    std::optional<nlohmann::json> raw(const char* key);

    bool failed() const { return failure_.has_value(); }
    const std::optional<std::string>& failure() const { return failure_; }

    // Runs the operation unless an argument failed, and turns what it gives
    // into an answer: a value resolves, an error text rejects, nothing is null.
    template <class F>
    Answer done(F&& op);

private:
    enum class Need { Required, Optional };
    // The value under `key`, or null: absent (recorded as a failure when
    // required), or a failure recorded before.
    const nlohmann::json* lookup(const char* key, Need need);
    void fail(const char* key, const std::string& detail);
    std::optional<std::string> as_text(const char* key, const nlohmann::json* v);
    std::optional<int64_t> as_i64(const char* key, const nlohmann::json* v);
    std::optional<double> as_f64(const char* key, const nlohmann::json* v);
    std::optional<bool> as_bool(const char* key, const nlohmann::json* v);
    std::optional<uint64_t> as_u64(const char* key, const nlohmann::json* v);
    std::optional<std::vector<std::string>> as_texts(const char* key, const nlohmann::json* v);
    // Refuses a value that holds a NUL (see path()).
    template <class T>
    std::optional<T> no_nul(const char* key, std::optional<T> v);

    std::string name_;
    nlohmann::json args_;
    const AppState* state_;
    AppHandle* app_;
    std::optional<std::string> failure_;
    AppState empty_state_;
};

// ---- turning results into answers ----------------------------------------

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {
    using value_type = T;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// An error as a rejection: its text through the err_to_string of its type,
// and the damaged database file it met, for an error type that carries one.
template <class E>
Answer reject_answer(E e) {
    std::string damaged;
    if constexpr (requires { e.damaged_file; }) damaged = e.damaged_file;
    Answer a = Answer::reject(err_to_string(std::move(e)));
    a.damaged_file = std::move(damaged);
    return a;
}

template <class T>
Answer to_answer(T&& v) {
    using D = std::decay_t<T>;
    if constexpr (detail::is_result<D>::value) {
        if (!v.ok()) return reject_answer(std::move(v).error());
        if constexpr (std::is_void_v<typename detail::is_result<D>::value_type>) {
            return Answer::resolve(nullptr);
        } else {
            return to_answer(std::move(v).value());
        }
    } else if constexpr (detail::is_optional<D>::value) {
        if (!v) return Answer::resolve(nullptr);
        return to_answer(std::move(*v));
    } else if constexpr (std::is_same_v<D, Unit> || std::is_same_v<D, std::nullptr_t>) {
        return Answer::resolve(nullptr);
    } else if constexpr (requires(const D& d) { written_json(d); }) {
        // a long answer written straight as text, without a JSON value per entry
        return Answer::resolve_written(written_json(v));
    } else {
        return Answer::resolve(ordered_json(std::forward<T>(v)));
    }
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
    const nlohmann::json* v = lookup(key, Need::Required);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
        fail(key, invalid_type(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(v->size());
    try {
        for (const auto& e : *v) out.push_back(e.template get<T>());
    } catch (const nlohmann::json::exception& e) {
        fail(key, json_error_detail(e));
        return std::nullopt;
    }
    return out;
}

using Handler = std::function<Answer(Call&)>;

// Where a sync row runs in a host that keeps its own thread free (the
// window): on the sync lane; on the host's thread, for a command that must
// act there; or as a task of the shared pool, out of the lane's order, for a
// command that waits on a program outside (an opener waits for the opener
// program's answer), so that neither the host's thread nor the lane waits; or,
// for a read of the database that takes seconds on a large business (the
// customers screen's classification), beside the reads queued next to it on
// the lane, answering in their order, while any other row waits for them.
enum class Runs { OnLane, OnHostThread, AsTask, BesideReads };

struct CommandRow {
    const char* name;
    Mode mode;
    Handler handler;
    Runs runs = Runs::OnLane;
};

}  // namespace quorvane
